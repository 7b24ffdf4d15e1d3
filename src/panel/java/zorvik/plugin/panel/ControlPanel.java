// What the natives rely on in the control panel object: onLoad fills it, onSave reads and
// corrects it. javac checks this declaration at build time, and the test VM's panel is made from
// its members.
package zorvik.plugin.panel;

import java.util.Vector;

public abstract class ControlPanel {
    /** Versions and folders of the installed runtimes, in pairs of Strings. */
    public abstract void setInstalledJREList(Vector<String> versionsAndFolders);

    /** Versions and folders of the installed development kits, in pairs of Strings. */
    public abstract void setInstalledJDKList(Vector<String> versionsAndFolders);

    /** Shows or hides the browser page. */
    public abstract void setShowBrowserPanel(boolean show);

    /** The check boxes: whether the user wants the plug-in to run applets in each browser. */
    public abstract boolean isIExplorerDefault();

    public abstract boolean isNetscape6Default();

    public abstract void setIExplorerDefault(boolean on);

    public abstract void setNetscape6Default(boolean on);

    /** The check box of the system-tray icon. */
    public abstract boolean isSysTrayEnabled();

    public abstract void setShowSysTray(boolean on);
}
