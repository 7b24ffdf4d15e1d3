// onSave against scripted browser and tray operations: every row of its decision tables.
#include "zorvik_plugin_panel_VelunorPlatform.h"

#include "fakejvm.h"
#include "java_calls.h"
#include "standins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fakejvm::FakeJvm;

namespace {

// The events of the log, by what they stand for.
const char kQueryIE[] = "panel.isIExplorerDefault()";
// The names that start with "Is", "Make" or "Unmake" are written to the log by Answer in
// standins.cpp and must match its strings exactly. Those that start with "panel." or
// "BrowserPanel." come from the fake VM. Both kinds go into one vector, so a comparison also
// checks the order between Java calls and machine operations.
const char kStateIE[] = "IsJava2IExplorerDefault";
const char kNewer[] = "IsNewerPluginRegistered";
const char kAlert[] = "BrowserPanel.showAlertDialog()";
const char kMakeIE[] = "MakeJava2IExplorerDefault";
const char kUnmakeIE[] = "UnmakeJava2IExplorerDefault";
const char kQueryNS[] = "panel.isNetscape6Default()";
const char kStateNS[] = "IsJava2Netscape6Default";
const char kMakeNS[] = "MakeJava2Netscape6Default";
const char kUnmakeNS[] = "UnmakeJava2Netscape6Default";
const char kQueryTray[] = "panel.isSysTrayEnabled()";
const char kStateTray[] = "IsSysTrayEnabled";
const char kSuccess[] = "BrowserPanel.showSuccessDialog()";
const char kErrorIE[] = "BrowserPanel.showIExplorerErrorDialog()";
const char kErrorNS[] = "BrowserPanel.showNetscape6ErrorDialog()";

// Runs cordreg::RunOnSave with a fake VM on the Java side and the scripted operations of standins
// on the machine side. A test sets the panel's answers, passes a script to Save, and compares the
// shared event log and the exception that reached the caller. Tests that need a fresh VM for each
// case use a local FakeJvm and call RunOnSave themselves.
class SaveTest : public ::testing::Test {
protected:
    void TearDown() override { standins::Use({}, nullptr); }

    // Runs onSave in a native frame; the holders must leave no reference of theirs behind.
    void Save(const standins::Script& machine) {
        standins::Use(machine, &jvm_.Events());
        FakeJvm::NativeFrame frame(jvm_);
        jobject panel = frame.Panel();
        // Counted after the panel's own reference exists, so that one is in both numbers and a
        // difference can only come from RunOnSave.
        const size_t live = jvm_.LiveLocals();
        cordreg::RunOnSave(frame.Env(), panel, standins::kOperations);
        EXPECT_EQ(live, jvm_.LiveLocals()) << "references left behind";
    }

    // Sets what the panel's check boxes answer. The answer to the take-over question is separate
    // and goes through showAlertDialog.
    void Panel(bool ie, bool ns, bool tray) {
        jvm_.SetAnswer("isIExplorerDefault", ie);
        jvm_.SetAnswer("isNetscape6Default", ns);
        jvm_.SetAnswer("isSysTrayEnabled", tray);
    }

    FakeJvm jvm_;
};

// An operation runs only where check box and machine state differ; if it fails, the box is set
// back to the machine's state. Take "IE unmake and Netscape 6 make fail": the IE box is off but
// the state is 1, so unmake runs, answers 0, and setIExplorerDefault(true) follows. The Netscape 6
// box is on with state 0, so make runs, answers 0, and its box goes back to false. Then come both
// error dialogs, IE first. The tray box and state are both off, so ShowSysTray is not called.
TEST_F(SaveTest, FollowsTheTablesInOrder) {
    // The rows also fix the dialog rules. Success is shown when a browser change worked and none
    // failed, so one failure suppresses it even if the other browser was changed. A refused
    // take-over counts as neither: alone it shows nothing, together with a working Netscape 6
    // change it shows success. The tray comes after the dialogs and has no influence on them.
    struct Row {
        const char* name;
        bool ie, ns, tray;        // the panel's check boxes
        bool alert;               // the user's answer to the take-over question
        standins::Script machine; // what the browser and tray operations answer
        std::vector<std::string> events;
    };
    const std::vector<std::string> trayKept = {kQueryTray, kStateTray};
    // clang-format off
    const Row rows[] = {
        // ie, ns, tray: the panel's check boxes; alert: the answer to the take-over question.
        // machine, what the operations answer: Internet Explorer default, newer plug-in, make,
        // unmake; Netscape 6 default, make, unmake; tray enabled, ShowSysTray.
        // name                                           ie     ns     tray   alert   {d, n, m, u,   d, m, u,   e, s}
        {"all off and matching",                          false, false, false, false,  {0, 0, 1, 1,   0, 1, 1,   0, 1},
         {kQueryIE, kStateIE, kQueryNS, kStateNS, kQueryTray, kStateTray}},
        {"all on and matching",                           true,  true,  true,  false,  {1, 1, 1, 1,   1, 1, 1,   1, 1},
         {kQueryIE, kStateIE, kQueryNS, kStateNS, kQueryTray, kStateTray}},
        {"IE made, no newer plug-in",                     true,  false, false, false,  {0, 0, 1, 1,   0, 1, 1,   0, 1},
         {kQueryIE, kStateIE, kNewer, kMakeIE, kQueryNS, kStateNS, kSuccess, kQueryTray, kStateTray}},
        {"IE make fails",                                 true,  false, false, false,  {0, 0, 0, 1,   0, 1, 1,   0, 1},
         {kQueryIE, kStateIE, kNewer, kMakeIE, "panel.setIExplorerDefault(false)", kQueryNS,
          kStateNS, kErrorIE, kQueryTray, kStateTray}},
        {"newer plug-in, take-over accepted",             true,  false, false, true,   {0, 1, 1, 1,   0, 1, 1,   0, 1},
         {kQueryIE, kStateIE, kNewer, kAlert, kMakeIE, kQueryNS, kStateNS, kSuccess, kQueryTray,
          kStateTray}},
        {"newer plug-in, take-over accepted, make fails", true,  false, false, true,   {0, 1, 0, 1,   0, 1, 1,   0, 1},
         {kQueryIE, kStateIE, kNewer, kAlert, kMakeIE, "panel.setIExplorerDefault(false)", kQueryNS,
          kStateNS, kErrorIE, kQueryTray, kStateTray}},
        {"take-over refused, nothing else",               true,  false, false, false,  {0, 1, 1, 1,   0, 1, 1,   0, 1},
         {kQueryIE, kStateIE, kNewer, kAlert, "panel.setIExplorerDefault(false)", kQueryNS,
          kStateNS, kQueryTray, kStateTray}},
        {"take-over refused, Netscape 6 made",            true,  true,  false, false,  {0, 1, 1, 1,   0, 1, 1,   0, 1},
         {kQueryIE, kStateIE, kNewer, kAlert, "panel.setIExplorerDefault(false)", kQueryNS,
          kStateNS, kMakeNS, kSuccess, kQueryTray, kStateTray}},
        {"take-over refused, Netscape 6 make fails",      true,  true,  false, false,  {0, 1, 1, 1,   0, 0, 1,   0, 1},
         {kQueryIE, kStateIE, kNewer, kAlert, "panel.setIExplorerDefault(false)", kQueryNS,
          kStateNS, kMakeNS, "panel.setNetscape6Default(false)", kErrorNS, kQueryTray, kStateTray}},
        {"IE unmade",                                     false, false, false, false,  {1, 1, 1, 1,   0, 1, 1,   0, 1},
         {kQueryIE, kStateIE, kUnmakeIE, kQueryNS, kStateNS, kSuccess, kQueryTray, kStateTray}},
        {"IE unmake and Netscape 6 make fail",            false, true,  false, false,  {1, 0, 1, 0,   0, 0, 1,   0, 1},
         {kQueryIE, kStateIE, kUnmakeIE, "panel.setIExplorerDefault(true)", kQueryNS, kStateNS,
          kMakeNS, "panel.setNetscape6Default(false)", kErrorIE, kErrorNS, kQueryTray, kStateTray}},
        {"IE made, Netscape 6 unmake fails",              true,  false, false, false,  {0, 0, 1, 1,   1, 1, 0,   0, 1},
         {kQueryIE, kStateIE, kNewer, kMakeIE, kQueryNS, kStateNS, kUnmakeNS,
          "panel.setNetscape6Default(true)", kErrorNS, kQueryTray, kStateTray}},
        {"IE unmake fails, Netscape 6 unmade",            false, false, false, false,  {1, 0, 1, 0,   1, 1, 1,   0, 1},
         {kQueryIE, kStateIE, kUnmakeIE, "panel.setIExplorerDefault(true)", kQueryNS, kStateNS,
          kUnmakeNS, kErrorIE, kQueryTray, kStateTray}},
        {"tray shown",                                    false, false, true,  false,  {0, 0, 1, 1,   0, 1, 1,   0, 1},
         {kQueryIE, kStateIE, kQueryNS, kStateNS, kQueryTray, kStateTray, "ShowSysTray(1)"}},
        {"tray hide fails",                               false, false, false, false,  {0, 0, 1, 1,   0, 1, 1,   1, 0},
         {kQueryIE, kStateIE, kQueryNS, kStateNS, kQueryTray, kStateTray, "ShowSysTray(0)",
          "panel.setShowSysTray(true)"}},
        {"tray fails after an IE change",                 true,  false, true,  false,  {0, 0, 1, 1,   0, 1, 1,   0, 0},
         {kQueryIE, kStateIE, kNewer, kMakeIE, kQueryNS, kStateNS, kSuccess, kQueryTray, kStateTray,
          "ShowSysTray(1)", "panel.setShowSysTray(false)"}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share jvm_, so the events of the previous row have to go before this one runs.
        jvm_.Events().clear();
        Panel(row.ie, row.ns, row.tray);
        jvm_.SetAnswer("showAlertDialog", row.alert);
        Save(row.machine);
        // Compares the whole log, so an additional, missing or reordered call fails the row, not
        // just a wrong result.
        EXPECT_EQ(row.events, jvm_.Events());
        EXPECT_EQ("", jvm_.ThrownToCaller());
    }
}

// All three boxes are on, so there would be work to do, yet the log stays empty: the dialog class
// has to be found before the panel is asked its first question.
TEST_F(SaveTest, MissingDialogClassStopsBeforeAnything) {
    jvm_.HideClass("zorvik/plugin/panel/BrowserPanel");
    Panel(true, true, true);
    Save({});
    EXPECT_TRUE(jvm_.Events().empty());
    EXPECT_EQ("java/lang/NoClassDefFoundError", jvm_.ThrownToCaller());
}

// The default script has Internet Explorer not set, no newer plug-in and a make that works, so
// that change is done by the time the missing method is reached. It is not undone, and no success
// dialog reports it, because dialogs come only after both browsers have been handled.
TEST_F(SaveTest, PanelWithoutAMethodStopsThereAndShowsNoDialog) {
    jvm_.RemoveMethod("zorvik/plugin/panel/TestPanel", "isNetscape6Default");
    Panel(true, true, true);
    Save({});
    EXPECT_EQ((std::vector<std::string>{kQueryIE, kStateIE, kNewer, kMakeIE}), jvm_.Events());
    EXPECT_EQ("java/lang/NoSuchMethodError", jvm_.ThrownToCaller());
}

// Each panel and dialog method onSave calls may throw: the events stop there (no operation or
// Java call follows) and the exception reaches onSave's caller. Two machines between them make
// onSave call every one: a failed take-over, a failed Netscape 6 change and a failed tray
// switch; and a take-over that succeeds.
TEST_F(SaveTest, PanelOrDialogMethodThatThrowsEndsOnSaveThere) {
    struct Case {
        const char* name;
        bool ie, ns, tray;
        standins::Script machine;
        // How many different Java methods the undisturbed run has to call; it guards against a
        // script that no longer reaches all of them.
        std::size_t javaMethods;
    };
    // With IE on, Netscape 6 off and the tray on, this script leads to nine Java calls: three box
    // queries, the alert, three setters that put the boxes back, and the two error dialogs.
    standins::Script failing;
    failing.newerPlugin = 1;
    failing.ieMake = 0;
    failing.nsDefault = 1;
    failing.nsUnmake = 0;
    failing.showSysTray = 0;
    // Only the newer plug-in differs from the defaults, so the accepted take-over works and
    // Netscape 6 and the tray already match. That gives five Java calls: three box queries, the
    // alert and the success dialog, which the failing script cannot reach.
    standins::Script succeeding;
    succeeding.newerPlugin = 1;
    const Case cases[] = {{"everything fails", true, false, true, failing, 9},
                          {"the take-over succeeds", true, false, false, succeeding, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the VM as a parameter so that the undisturbed run and the throwing runs get
        // identical answers and differ only in the method that throws.
        const auto run = [&](FakeJvm& jvm) {
            jvm.SetAnswer("isIExplorerDefault", c.ie);
            jvm.SetAnswer("isNetscape6Default", c.ns);
            jvm.SetAnswer("isSysTrayEnabled", c.tray);
            jvm.SetAnswer("showAlertDialog", true);
            standins::Use(c.machine, &jvm.Events());
            FakeJvm::NativeFrame frame(jvm);
            cordreg::RunOnSave(frame.Env(), frame.Panel(), standins::kOperations);
        };
        // This run, in which nothing throws, supplies both the list of methods to try and the full
        // log from which the expected shorter logs are cut.
        FakeJvm all;
        run(all);
        const std::vector<paneltest::JavaCall> calls = paneltest::FirstJavaCalls(all.Events());
        ASSERT_EQ(c.javaMethods, calls.size());
        for (const paneltest::JavaCall& call : calls) {
            SCOPED_TRACE(call.method);
            // A new VM for each method keeps an earlier throwing method, its exception and its
            // events out of this run.
            FakeJvm jvm;
            jvm.ThrowFrom(call.method, "java/lang/IllegalStateException");
            run(jvm);
            // The expected log is the undisturbed one up to this call, with an entry for the
            // exception at its end, so a later operation or dialog would show up as a surplus
            // event.
            EXPECT_EQ(paneltest::EventsUntilItThrows(all.Events(), call,
                                                     "java/lang/IllegalStateException"),
                      jvm.Events());
            EXPECT_EQ("java/lang/IllegalStateException", jvm.ThrownToCaller());
        }
    }
}

// The exception comes when Internet Explorer has been queried but not yet changed. Neither the
// make operation nor the reset of the check box may follow, and Netscape 6, whose box is also on,
// is not even queried.
TEST_F(SaveTest, JavaExceptionFromTheAlertMakesNoChange) {
    jvm_.ThrowFrom("showAlertDialog", "java/awt/HeadlessException");
    Panel(true, true, false);
    standins::Script machine;
    machine.newerPlugin = 1;
    Save(machine);
    EXPECT_EQ((std::vector<std::string>{kQueryIE, kStateIE, kNewer,
                                        "zorvik/plugin/panel/BrowserPanel.showAlertDialog threw "
                                        "java/awt/HeadlessException"}),
              jvm_.Events());
    EXPECT_EQ("java/awt/HeadlessException", jvm_.ThrownToCaller());
}

// The VM may refuse the panel's own reference or a class reference: onSave stops right there,
// makes no further JNI call, and the OutOfMemoryError reaches its caller.
TEST_F(SaveTest, VmOutOfMemoryStopsOnSaveWhereItHappened) {
    // The number is how many calls of that function succeed before one is refused. With 0 the
    // first GetObjectClass fails and nothing is logged. With 1 the lookup for isIExplorerDefault
    // works and the one for isNetscape6Default fails, by which time the Internet Explorer change
    // is already made and stays made.
    const paneltest::RefusedCall rows[] = {
        {"NewLocalRef", 0, "the panel's own reference", {}},
        {"GetObjectClass", 0, "the panel's class, for isIExplorerDefault", {}},
        {"GetObjectClass",
         1,
         "the panel's class, for isNetscape6Default",
         {kQueryIE, kStateIE, kNewer, kMakeIE}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.function) + ": " + row.what);
        FakeJvm jvm;
        jvm.SetAnswer("isIExplorerDefault", true);
        jvm.FailNext({row.function}, row.skip);
        standins::Use({}, &jvm.Events());
        {
            // The native frame is closed before the log and the exception are read, as in Save.
            FakeJvm::NativeFrame frame(jvm);
            cordreg::RunOnSave(frame.Env(), frame.Panel(), standins::kOperations);
        }
        EXPECT_EQ(row.events, jvm.Events());
        EXPECT_EQ("java/lang/OutOfMemoryError", jvm.ThrownToCaller());
    }
}

// A null environment leaves no way to report an error, and a null panel with a valid environment
// must not raise one either: the log stays empty and no exception is pending for the caller.
// RunOnLoad is held to the same rule for null arguments.
TEST_F(SaveTest, NullEnvironmentOrPanelChangesNothing) {
    standins::Use({}, &jvm_.Events());
    cordreg::RunOnSave(nullptr, nullptr, standins::kOperations);
    cordreg::RunOnLoad(nullptr, nullptr, standins::kOperations);
    {
        FakeJvm::NativeFrame frame(jvm_);
        cordreg::RunOnSave(frame.Env(), nullptr, standins::kOperations);
    }
    EXPECT_TRUE(jvm_.Events().empty());
    EXPECT_EQ("", jvm_.ThrownToCaller());
}

} // namespace
