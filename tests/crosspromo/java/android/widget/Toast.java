// Stand-in toast: records what the helper asks of it.
package android.widget;

public final class Toast {
    private static final StringBuilder calls = new StringBuilder();
    private final String text;

    private Toast(String text) { this.text = text; }

    public static Toast makeText(Object context, CharSequence text, int duration) {
        calls.append("make:").append(text).append(':').append(duration).append(';');
        return new Toast(text.toString());
    }

    public void show() { calls.append("show:").append(text).append(';'); }

    public void cancel() { calls.append("cancel:").append(text).append(';'); }

    public static String Calls() {
        String out = calls.toString();
        calls.setLength(0);
        return out;
    }
}
