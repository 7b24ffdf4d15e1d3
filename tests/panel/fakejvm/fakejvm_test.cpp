// The test VM catches the JNI misuse the panel tests rely on it to catch.
#include "fakejvm.h"

#include <gtest/gtest.h>

#include <functional>

using fakejvm::FakeJvm;

namespace {

// A native call with the panel as its argument, and the panel's class.
class PanelInANativeFrame : public ::testing::Test {
protected:
    // The members initialize in this order and are destroyed in reverse, so the frame opens once
    // the VM exists and closes before the VM goes. panel_ and cls_ are local references of that
    // frame and are valid only while it is open.
    FakeJvm jvm_;
    JNIEnv* env_ = jvm_.Env();
    FakeJvm::NativeFrame frame_{jvm_};
    jobject panel_ = frame_.Panel();
    jclass cls_ = env_->GetObjectClass(panel_);
};

TEST(FakeJvm, UnimplementedSlotsFailAndKeepTheStackWhole) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    FakeJvm::Capture capture(jvm);
    jclass vector = env->FindClass("java/util/Vector");
    for (int i = 0; i < 100; ++i) { // a wrong stack adjustment would crash well before 100
        EXPECT_EQ(nullptr, env->GetFieldID(vector, "elementCount", "I"));
        // Calling through the function table reaches the variadic slot itself. The C++ wrapper
        // env->CallIntMethod would forward to CallIntMethodV and test another slot.
        EXPECT_EQ(0, env->functions->CallIntMethod(env, vector, nullptr, 1, 2, 3));
        EXPECT_EQ(0, env->GetArrayLength(nullptr));
    }
    // Three failing calls in each of 100 rounds give 300, so repeated failures are not merged and
    // the FindClass above added none.
    EXPECT_EQ(300u, capture.Failures().size());
    EXPECT_TRUE(capture.Contains("GetFieldID is not implemented"));
    EXPECT_TRUE(capture.Contains("CallIntMethod is not implemented"));
}

TEST(FakeJvm, LocalReferenceMisuseFails) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    jobject stale;
    {
        FakeJvm::NativeFrame frame(jvm);
        jclass cls = env->FindClass("java/lang/String");
        // This first deletion is legitimate and runs before the capture exists, so a failure
        // reported here would fail the test. The same reference is deleted again below.
        env->DeleteLocalRef(cls);
        FakeJvm::Capture capture(jvm);
        env->DeleteLocalRef(cls);
        EXPECT_TRUE(capture.Contains("deleted before"));
        int notAReference = 0;
        // The address of a local int is non-null but was not returned by any JNI call, which the
        // VM must tell apart from a reference that was once valid.
        env->DeleteLocalRef(reinterpret_cast<jobject>(&notAReference));
        EXPECT_TRUE(capture.Contains("never made"));
        EXPECT_EQ(2u, capture.Failures().size());
        // The reference is copied out of the block on purpose: the frame's end kills it, while the
        // variable keeps the old pointer for the call below.
        stale = frame.Panel();
    }
    FakeJvm::Capture capture(jvm);
    env->GetObjectClass(stale);
    EXPECT_TRUE(capture.Contains("after its native call returned"));
}

TEST(FakeJvm, FailedLookupsLeaveTheirErrorPendingAndOnlyAllowedCallsMayFollow) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    // No capture is alive here, so a well-formed but unknown name must give only the Java
    // exception, not a test failure.
    EXPECT_EQ(nullptr, env->FindClass("zorvik/plugin/panel/Missing"));
    EXPECT_EQ("java/lang/NoClassDefFoundError", jvm.PendingClass());
    {
        FakeJvm::Capture capture(jvm);
        EXPECT_TRUE(env->ExceptionCheck());
        env->DeleteLocalRef(nullptr);
        EXPECT_TRUE(capture.Failures().empty());
        env->FindClass("java/lang/String");
        EXPECT_TRUE(capture.Contains("FindClass called while java/lang/NoClassDefFoundError"));
    }
    // The exception has to go before the next FindClass, which would otherwise be reported like
    // the one above.
    env->ExceptionClear();
    // A declared name with another descriptor is also reported as the caller's mistake.
    jclass vector = env->FindClass("java/util/Vector");
    FakeJvm::Capture capture(jvm);
    // Descriptors are matched exactly. A String could be passed to addElement(Object), but asking
    // for a String parameter finds nothing.
    EXPECT_EQ(nullptr, env->GetMethodID(vector, "addElement", "(Ljava/lang/String;)V"));
    EXPECT_EQ("java/lang/NoSuchMethodError", jvm.PendingClass());
    env->ExceptionClear();
    EXPECT_EQ(nullptr, env->GetMethodID(vector, "<init>", "()Z"));
    env->ExceptionClear();
    // Comparing the whole list also fixes the order and the count: one failure per lookup, and for
    // an overloaded name each declared descriptor in the message.
    EXPECT_EQ((std::vector<std::string>{
                  "GetMethodID: no addElement(Ljava/lang/String;)V in java/util/Vector, whose Java "
                  "declaration has addElement(Ljava/lang/Object;)V",
                  "GetMethodID: no <init>()Z in java/util/Vector, whose Java declaration has "
                  "<init>(II)V, <init>(I)V, <init>()V, <init>(Ljava/util/Collection;)V"}),
              capture.Failures());
}

// As a checked real VM: after a Java call, only the exception functions and DeleteLocalRef
// may come before ExceptionCheck or ExceptionOccurred, whether the call threw or not.
TEST_F(PanelInANativeFrame, JavaCallsMustBeFollowedByAnExceptionCheck) {
    const jmethodID query = env_->GetMethodID(cls_, "isSysTrayEnabled", "()Z");
    const jmethodID set = env_->GetMethodID(cls_, "setShowSysTray", "(Z)V");
    const struct {
        const char* name;
        std::function<void()> between; // runs after the Java call, before the next one
        // The names end in V because the C++ wrappers for variadic calls forward to the va_list
        // functions, so that is the slot the VM sees.
        const char* reported;          // the call reported as unchecked; null: none
    } rows[] = {
        {"nothing", [] {}, "CallVoidMethodV"},
        {"DeleteLocalRef and ExceptionClear",
         [&] {
             env_->DeleteLocalRef(cls_);
             env_->ExceptionClear();
         },
         "CallVoidMethodV"},
        {"a lookup", [&] { env_->GetMethodID(cls_, "isSysTrayEnabled", "()Z"); }, "GetMethodID"},
        {"ExceptionCheck", [&] { env_->ExceptionCheck(); }, nullptr},
        {"ExceptionOccurred", [&] { env_->DeleteLocalRef(env_->ExceptionOccurred()); }, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Fetched anew for each row because the DeleteLocalRef row deletes cls_, and the lookup
        // row after it needs a live class.
        cls_ = env_->GetObjectClass(panel_);
        env_->CallBooleanMethod(panel_, query);
        FakeJvm::Capture capture(jvm_);
        row.between();
        env_->CallVoidMethod(panel_, set, 1);
        if (row.reported == nullptr) {
            // The streamed message is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(capture.Failures().empty()) << capture.Failures().front();
        } else {
            // One failure, not two: in the lookup row GetMethodID is reported and the
            // CallVoidMethod after it is not, so one report settles the unchecked call.
            ASSERT_EQ(1u, capture.Failures().size());
            EXPECT_EQ(std::string(row.reported) +
                          " called after CallBooleanMethodV without ExceptionCheck or "
                          "ExceptionOccurred in between",
                      capture.Failures().front());
        }
        // Answers for the CallVoidMethod above. Without it the GetObjectClass that opens the next
        // row would be reported as unchecked.
        env_->ExceptionCheck();
    }
}

// 16 local references per native frame unless more were asked for; the peak is recorded.
TEST(FakeJvm, NativeFramesHoldSixteenLocalsUnlessAskedForMore) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    const struct {
        const char* name;
        std::function<void()> ask; // runs first in the frame
        int made;                  // FindClass results then made, none deleted
        // The reference over the limit counts too: 17 made in a frame of 16 give a failure and a
        // peak of 17. The frame itself adds none here, since 16 made give 16.
        std::size_t peak;
        bool fails;
    } rows[] = {
        {"sixteen", [] {}, 16, 16, false},
        {"seventeen", [] {}, 17, 17, true},
        {"EnsureLocalCapacity(20)", [&] { EXPECT_EQ(JNI_OK, env->EnsureLocalCapacity(20)); }, 20,
         20, false},
        {"EnsureLocalCapacity(20), then 21", [&] { env->EnsureLocalCapacity(20); }, 21, 21, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeJvm::Capture capture(jvm);
        {
            FakeJvm::NativeFrame frame(jvm);
            // Has to run inside the new frame, because EnsureLocalCapacity raises the limit of the
            // current frame only.
            row.ask();
            for (int i = 0; i < row.made; ++i)
                env->FindClass("java/lang/String");
        }
        // Read after the block because the peak is that of the last native call, which has to end
        // first.
        EXPECT_EQ(row.peak, jvm.PeakLocals());
        EXPECT_EQ(row.fails, capture.Contains("live local references in a frame of capacity"));
    }

    // A pushed frame has the capacity it asked for; PopLocalFrame keeps one reference.
    FakeJvm::Capture capture(jvm);
    {
        FakeJvm::NativeFrame frame(jvm);
        const std::size_t before = jvm.LiveLocals();
        ASSERT_EQ(JNI_OK, env->PushLocalFrame(40));
        jobject last = nullptr;
        // Forty references fill the pushed frame exactly, well past the default 16. The final
        // count of two failures shows that this adds none.
        for (int i = 0; i < 40; ++i)
            last = env->FindClass("java/util/Vector");
        // Frees the forty references and returns a new one in the native frame to the object that
        // last pointed to, hence one more live local than before.
        jobject kept = env->PopLocalFrame(last);
        EXPECT_EQ(before + 1, jvm.LiveLocals());
        EXPECT_EQ(jvm.LookupClass("java/util/Vector")->mirror, jvm.Deref(kept));
        env->DeleteLocalRef(last);
        EXPECT_TRUE(capture.Contains("whose native call returned")); // went with its frame
        // Left open on purpose, so that the end of the native frame finds a pushed frame and
        // reports it as the second failure.
        env->PushLocalFrame(1);
    }
    EXPECT_TRUE(capture.Contains("PushLocalFrame not popped"));
    EXPECT_EQ(2u, capture.Failures().size());
}

// Reference arguments must be instances of the classes their descriptor names.
TEST_F(PanelInANativeFrame, ObjectArgumentsMustMatchTheDescriptor) {
    const jmethodID setList =
        env_->GetMethodID(cls_, "setInstalledJREList", "(Ljava/util/Vector;)V");
    FakeJvm::Capture capture(jvm_);
    env_->CallVoidMethod(panel_, setList, frame_.String(u"1.4.1"));
    // Even after the rejected argument the Java call counts as made, so the check keeps the next
    // JNI call from adding a failure of its own.
    env_->ExceptionCheck();
    EXPECT_EQ((std::vector<std::string>{"CallVoidMethodV: argument 1 of "
                                        "zorvik/plugin/panel/TestPanel.setInstalledJREList("
                                        "Ljava/util/Vector;)V is a java/lang/String, not a "
                                        "java/util/Vector"}),
              capture.Failures());
    env_->CallVoidMethod(panel_, setList, jvm_.Local(jvm_.NewVectorObject()));
    env_->ExceptionCheck();
    // Null fits any reference parameter, so neither this call nor the one with a real Vector may
    // raise the count above one.
    env_->CallVoidMethod(panel_, setList, nullptr);
    env_->ExceptionCheck();
    EXPECT_EQ(1u, capture.Failures().size());
}

TEST(FakeJvm, BadlyFormedClassNamesAreReportedAsSuch) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    // The names cover dots for slashes, a descriptor in place of a name, empty parts, and array
    // names whose element type lacks its L, its semicolon or its slashes.
    for (const char* bad :
         {"java.util.Vector", "Ljava/util/Vector;", "", "/java/util/Vector", "java/util/Vector/",
          "java//util/Vector", "[Ljava/lang/String", "[java/lang/String", "[Ljava.lang.String;"}) {
        SCOPED_TRACE(bad);
        FakeJvm::Capture capture(jvm);
        EXPECT_EQ(nullptr, env->FindClass(bad));
        EXPECT_EQ("java/lang/NoClassDefFoundError", jvm.PendingClass());
        // Clears the exception directly in the VM rather than by a JNI call. Each row needs this,
        // as FindClass may not be called while one is pending.
        jvm.ClearPending();
        EXPECT_EQ((std::vector<std::string>{"FindClass: badly formed class name \"" +
                                            std::string(bad) + "\""}),
                  capture.Failures());
    }
    for (const char* good :
         {"java/util/Vector", "zorvik/plugin/panel/Missing", "[Ljava/lang/String;", "[[I"}) {
        SCOPED_TRACE(good);
        FakeJvm::Capture capture(jvm);
        // The result is ignored because zorvik/plugin/panel/Missing is well formed yet unknown: it
        // may leave an exception, but must not count as a misspelled name.
        env->FindClass(good);
        jvm.ClearPending();
        EXPECT_TRUE(capture.Failures().empty());
    }
}

TEST(FakeJvm, JavapOutputGivesEachClassItsPublicMethods) {
    const auto classes = fakejvm::ParseJavap(R"(Compiled from "Vector.java"
public class java.util.Vector<E> extends java.util.AbstractList<E> implements java.util.List<E> {
  protected int elementCount;
    descriptor: I
  public java.util.Vector(int);
    descriptor: (I)V

  public synchronized <T> T[] toArray(T[]);
    descriptor: ([Ljava/lang/Object;)[Ljava/lang/Object;

  public static void main(java.lang.String[]);
    descriptor: ([Ljava/lang/String;)V
}
Compiled from "BrowserPanel.java"
public final class zorvik.plugin.panel.BrowserPanel {
  public static final boolean showAlertDialog();
    descriptor: ()Z
}
)");
    ASSERT_EQ(2u, classes.size());
    const auto& vector = classes.at("java/util/Vector");
    // The protected field is dropped although it has a descriptor line too, which leaves the
    // constructor, toArray and main in the order of the output.
    ASSERT_EQ(3u, vector.size());
    // javap prints a constructor under its class name, here java.util.Vector(int). The parser
    // turns that into the name JNI lookups use.
    EXPECT_EQ("<init>", vector[0].name);
    EXPECT_EQ("(I)V", vector[0].descriptor);
    EXPECT_FALSE(vector[0].isStatic);
    EXPECT_EQ("toArray", vector[1].name);
    EXPECT_EQ("main", vector[2].name);
    EXPECT_TRUE(vector[2].isStatic);
    const auto& dialogs = classes.at("zorvik/plugin/panel/BrowserPanel");
    ASSERT_EQ(1u, dialogs.size());
    EXPECT_EQ("showAlertDialog", dialogs[0].name);
    EXPECT_TRUE(dialogs[0].isStatic);
}

TEST(FakeJvm, VectorPropertiesAndStringsBehaveLikeJava) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    jclass vectorClass = env->FindClass("java/util/Vector");
    jobject vector = env->NewObject(vectorClass, env->GetMethodID(vectorClass, "<init>", "()V"));
    ASSERT_FALSE(env->ExceptionCheck());
    jmethodID add =
        env->GetMethodID(env->GetObjectClass(vector), "addElement", "(Ljava/lang/Object;)V");
    // The bytes C3 A9 are the UTF-8 form of U+00E9, so the five bytes become four UTF-16 units.
    // NewString below takes UTF-16 and an explicit length, so its array needs no terminator.
    env->CallVoidMethod(vector, add, env->NewStringUTF("Jos\xc3\xa9"));
    ASSERT_FALSE(env->ExceptionCheck());
    const jchar chars[] = {'C', ':', 0x65E5};
    env->CallVoidMethod(vector, add, env->NewString(chars, 3));
    ASSERT_FALSE(env->ExceptionCheck());
    EXPECT_EQ((std::vector<std::u16string>{u"Jos\u00e9", u"C:\u65e5"}),
              jvm.VectorTexts(jvm.Deref(vector)));

    jclass system = env->FindClass("java/lang/System");
    jobject props = env->CallStaticObjectMethod(
        system, env->GetStaticMethodID(system, "getProperties", "()Ljava/util/Properties;"));
    ASSERT_FALSE(env->ExceptionCheck());
    jmethodID put = env->GetMethodID(env->GetObjectClass(props), "put",
                                     "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
    jobject previous = env->CallObjectMethod(props, put, env->NewStringUTF("user.home"),
                                             env->NewStringUTF("D:\\home"));
    ASSERT_FALSE(env->ExceptionCheck());
    // put returns the value it replaced, so this is the VM's initial user.home, while the property
    // read below is already the new one.
    EXPECT_EQ(u"C:\\java-default-home", FakeJvm::Text(jvm.Deref(previous)));
    EXPECT_EQ(u"D:\\home", jvm.Property(u"user.home"));

    jstring s = static_cast<jstring>(previous);
    const char* utf = env->GetStringUTFChars(s, nullptr);
    EXPECT_STREQ("C:\\java-default-home", utf);
    env->ReleaseStringUTFChars(s, utf);
    // The length counts UTF-16 units without a terminator: 3 for the drive and backslash plus 17
    // for the directory name make 20.
    EXPECT_EQ(20, env->GetStringLength(s));
}

TEST(FakeJvm, BadStringsAndUnreleasedBuffersFail) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    FakeJvm::Capture capture(jvm);
    // E9 announces a three-byte sequence in UTF-8, but the string ends right after it.
    env->NewStringUTF("Jos\xe9"); // an ANSI byte is not modified UTF-8
    EXPECT_TRUE(capture.Contains("not modified UTF-8"));
    {
        FakeJvm::NativeFrame frame(jvm);
        // The buffer is dropped without ReleaseStringChars, and the failure comes only when the
        // frame closes, so it is looked for after the block.
        env->GetStringChars(frame.String(u"x"), nullptr);
    }
    EXPECT_TRUE(capture.Contains("not released"));
    // A skip of 1 lets one creation succeed: "a" is made, and "b" returns null with the error
    // pending.
    jvm.FailStringCreation(1);
    EXPECT_NE(nullptr, env->NewStringUTF("a"));
    EXPECT_EQ(nullptr, env->NewStringUTF("b"));
    EXPECT_EQ("java/lang/OutOfMemoryError", jvm.PendingClass());
}

TEST_F(PanelInANativeFrame, PanelRecordsCallsAndRejectsBooleansOtherThanZeroAndOne) {
    // Unset answers are false, so only true can show that the answer reached the caller.
    jvm_.SetAnswer("isSysTrayEnabled", true);
    EXPECT_EQ(JNI_TRUE,
              env_->CallBooleanMethod(panel_, env_->GetMethodID(cls_, "isSysTrayEnabled", "()Z")));
    ASSERT_FALSE(env_->ExceptionCheck());
    jmethodID set = env_->GetMethodID(cls_, "setShowSysTray", "(Z)V");
    env_->CallVoidMethod(panel_, set, 0);
    ASSERT_FALSE(env_->ExceptionCheck());
    {
        FakeJvm::Capture capture(jvm_);
        // A variadic jboolean travels as an int, so 2 arrives unchanged. The call is reported but
        // still reaches the log, where it appears as bad-boolean(2).
        env_->CallVoidMethod(panel_, set, 2);
        EXPECT_TRUE(capture.Contains("given the boolean 2"));
    }
    EXPECT_EQ((std::vector<std::string>{"panel.isSysTrayEnabled()", "panel.setShowSysTray(false)",
                                        "panel.setShowSysTray(bad-boolean(2))"}),
              jvm_.Events());
}

} // namespace
