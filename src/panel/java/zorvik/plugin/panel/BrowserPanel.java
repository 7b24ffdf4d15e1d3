// The browser page's dialogs as the natives call them after onSave changed a browser. javac
// checks this declaration at build time, and the test VM's dialogs are made from its members.
package zorvik.plugin.panel;

public class BrowserPanel {
    protected BrowserPanel() {}

    /** Asks whether to take Internet Explorer over from a newer plug-in; true to go ahead. */
    public static boolean showAlertDialog() { return false; }

    /** Every change that was asked for was made. */
    public static void showSuccessDialog() {}

    /** Internet Explorer could not be switched; its check box shows what it uses. */
    public static void showIExplorerErrorDialog() {}

    /** Netscape 6 could not be switched; its check box shows what it uses. */
    public static void showNetscape6ErrorDialog() {}
}
