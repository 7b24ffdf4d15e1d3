// Native half of the control panel's browser page; the C side lives in cordreg.dll.
package zorvik.plugin.panel;

public final class VelunorPlatform {
    private VelunorPlatform() {}

    /** Points "user.home" at the user's profile folder; returns the previous value. */
    public static native Object init();

    /** Hands the installed runtimes and the browser and tray state to the panel. */
    public static native void onLoad(Object panel);

    /** Applies the panel's browser and tray settings and reports through its dialogs. */
    public static native void onSave(Object panel);

    /** Opens the URL in a new Internet Explorer window. */
    public static native boolean showURL(String url);
}
