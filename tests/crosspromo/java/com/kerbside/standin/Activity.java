// Stand-in activity: the methods the helper reaches by reflection, with a fixed
// list of installed packages and density, and a UI thread that runs at once.
package com.kerbside.standin;

import java.util.ArrayList;
import java.util.List;

public class Activity {
    public static int uiRuns = 0;

    public static class PackageInfo {
        public String packageName;

        PackageInfo(String name) { packageName = name; }
    }

    public static class PackageManager {
        public List<PackageInfo> getInstalledPackages(int flags) {
            List<PackageInfo> out = new ArrayList<>();
            for (String n : new String[] {"com.lunagrove.racer", "com.android.settings", "com.lunagrove.parking",
                                          "com.kelvan.trucks", "org.other.app"})
                out.add(new PackageInfo(n));
            out.add(null);
            return out;
        }
    }

    public static class DisplayMetrics {
        public int densityDpi = 440;
    }

    public static class Resources {
        public DisplayMetrics getDisplayMetrics() { return new DisplayMetrics(); }
    }

    public PackageManager getPackageManager() { return new PackageManager(); }

    public Resources getResources() { return new Resources(); }

    public void runOnUiThread(Runnable r) {
        ++uiRuns;
        r.run();
    }
}
