// The game's Java helper: lists installed packages by prefix, reads the display
// density and shows or cancels a toast. The game calls it through JNI
// (crosspromo/JarLoader.cpp) with the current activity as the first argument.
//
// It reaches the platform by reflection only (getPackageManager, getResources,
// android.widget.Toast), so it builds with a plain JDK and runs against a real
// activity or a stand-in with the same methods. Every failure gives the harmless
// answer: an empty list, density 0, no toast.
package com.tarn.PackageLister;

import java.lang.reflect.Method;
import java.util.List;

public final class PackageLister {
    private static final int LENGTH_SHORT = 0;
    private static final int LENGTH_LONG = 1;
    private static Object currentToast;

    private PackageLister() {}

    // The installed packages whose names start with searchString, each followed by ",".
    public static String GetPackageList(Object activity, String searchString) {
        if (activity == null || searchString == null) return "";
        try {
            Object manager = call(activity, "getPackageManager");
            Method installed = manager.getClass().getMethod("getInstalledPackages", int.class);
            List<?> packages = (List<?>) installed.invoke(manager, 0);
            StringBuilder out = new StringBuilder();
            if (packages == null) return "";
            for (Object info : packages) {
                if (info == null) continue;
                Object name = info.getClass().getField("packageName").get(info);
                if (name instanceof String && ((String) name).startsWith(searchString)) out.append((String) name).append(',');
            }
            return out.toString();
        } catch (ReflectiveOperationException | RuntimeException e) {
            return "";
        }
    }

    // The display density in dots per inch; 0 when it cannot be read.
    public static int GetDensity(Object activity) {
        if (activity == null) return 0;
        try {
            Object metrics = call(call(activity, "getResources"), "getDisplayMetrics");
            return metrics.getClass().getField("densityDpi").getInt(metrics);
        } catch (ReflectiveOperationException | RuntimeException e) {
            return 0;
        }
    }

    // Shows message as a toast; seconds above 2 give the long toast, else the short one.
    public static void DisplayToast(Object activity, String message, int seconds) {
        if (activity == null || message == null) return;
        final int length = seconds > 2 ? LENGTH_LONG : LENGTH_SHORT;
        Runnable show = () -> {
            try {
                Class<?> toast = Class.forName("android.widget.Toast");
                Method makeText = null;
                for (Method m : toast.getMethods()) {
                    Class<?>[] p = m.getParameterTypes();
                    if (m.getName().equals("makeText") && p.length == 3 && p[2] == int.class
                            && p[1].isAssignableFrom(String.class) && p[0].isInstance(activity)) {
                        makeText = m;
                        break;
                    }
                }
                if (makeText == null) return;
                ForceEndToast();
                Object t = makeText.invoke(null, activity, message, length);
                if (t == null) return;
                t.getClass().getMethod("show").invoke(t);
                currentToast = t;
            } catch (ReflectiveOperationException | RuntimeException e) {
                currentToast = null;
            }
        };
        // Toasts belong to the activity's UI thread.
        try {
            activity.getClass().getMethod("runOnUiThread", Runnable.class).invoke(activity, show);
        } catch (ReflectiveOperationException | RuntimeException e) {
            show.run();
        }
    }

    // Cancels the toast being shown, if any.
    public static void ForceEndToast() {
        Object t = currentToast;
        currentToast = null;
        if (t == null) return;
        try {
            t.getClass().getMethod("cancel").invoke(t);
        } catch (ReflectiveOperationException | RuntimeException e) {
            // nothing left to cancel
        }
    }

    private static Object call(Object target, String method) throws ReflectiveOperationException {
        if (target == null) throw new IllegalArgumentException(method + " on null");
        Object out = target.getClass().getMethod(method).invoke(target);
        if (out == null) throw new IllegalStateException(method + " gave null");
        return out;
    }
}
