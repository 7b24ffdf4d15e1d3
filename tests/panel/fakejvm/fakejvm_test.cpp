// The test VM catches the JNI misuse the panel tests rely on it to catch.
#include "fakejvm.h"

#include <gtest/gtest.h>

#include <functional>

using fakejvm::FakeJvm;

namespace {

TEST(FakeJvm, UnimplementedSlotsFailAndKeepTheStackWhole) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    FakeJvm::Capture capture(jvm);
    jclass vector = env->FindClass("java/util/Vector");
    for (int i = 0; i < 100; ++i) { // a wrong stack adjustment would crash well before 100
        EXPECT_EQ(nullptr, env->GetFieldID(vector, "elementCount", "I"));
        EXPECT_EQ(0, env->functions->CallIntMethod(env, vector, nullptr, 1, 2, 3));
        EXPECT_EQ(0, env->GetArrayLength(nullptr));
    }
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
        env->DeleteLocalRef(cls);
        FakeJvm::Capture capture(jvm);
        env->DeleteLocalRef(cls);
        EXPECT_TRUE(capture.Contains("deleted before"));
        int notAReference = 0;
        env->DeleteLocalRef(reinterpret_cast<jobject>(&notAReference));
        EXPECT_TRUE(capture.Contains("never made"));
        EXPECT_EQ(2u, capture.Failures().size());
        stale = frame.Panel();
    }
    FakeJvm::Capture capture(jvm);
    env->GetObjectClass(stale);
    EXPECT_TRUE(capture.Contains("after its native call returned"));
}

TEST(FakeJvm, FailedLookupsLeaveTheirErrorPendingAndOnlyAllowedCallsMayFollow) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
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
    env->ExceptionClear();
    jclass vector = env->FindClass("java/util/Vector");
    EXPECT_EQ(nullptr, env->GetMethodID(vector, "addElement", "(Ljava/lang/String;)V"));
    EXPECT_EQ("java/lang/NoSuchMethodError", jvm.PendingClass());
    env->ExceptionClear();
    EXPECT_EQ(nullptr, env->GetMethodID(vector, "<init>", "()Z"));
    env->ExceptionClear();
}

// As a checked real VM: after a Java call, only the exception functions and DeleteLocalRef
// may come before ExceptionCheck or ExceptionOccurred, whether the call threw or not.
TEST(FakeJvm, JavaCallsMustBeFollowedByAnExceptionCheck) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    FakeJvm::NativeFrame frame(jvm);
    jobject panel = frame.Panel();
    jclass cls = env->GetObjectClass(panel);
    const jmethodID query = env->GetMethodID(cls, "isSysTrayEnabled", "()Z");
    const jmethodID set = env->GetMethodID(cls, "setShowSysTray", "(Z)V");
    const struct {
        const char* name;
        std::function<void()> between; // runs after the Java call, before the next one
        const char* reported;          // the call reported as unchecked; null: none
    } rows[] = {
        {"nothing", [] {}, "CallVoidMethodV"},
        {"DeleteLocalRef and ExceptionClear",
         [&] {
             env->DeleteLocalRef(cls);
             env->ExceptionClear();
         },
         "CallVoidMethodV"},
        {"a lookup", [&] { env->GetMethodID(cls, "isSysTrayEnabled", "()Z"); }, "GetMethodID"},
        {"ExceptionCheck", [&] { env->ExceptionCheck(); }, nullptr},
        {"ExceptionOccurred", [&] { env->DeleteLocalRef(env->ExceptionOccurred()); }, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cls = env->GetObjectClass(panel);
        env->CallBooleanMethod(panel, query);
        FakeJvm::Capture capture(jvm);
        row.between();
        env->CallVoidMethod(panel, set, 1);
        if (row.reported == nullptr) {
            EXPECT_TRUE(capture.Failures().empty()) << capture.Failures().front();
        } else {
            ASSERT_EQ(1u, capture.Failures().size());
            EXPECT_EQ(std::string(row.reported) +
                          " called after CallBooleanMethodV without ExceptionCheck or "
                          "ExceptionOccurred in between",
                      capture.Failures().front());
        }
        env->ExceptionCheck();
    }
}

TEST(FakeJvm, VectorPropertiesAndStringsBehaveLikeJava) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    jclass vectorClass = env->FindClass("java/util/Vector");
    jobject vector = env->NewObject(vectorClass, env->GetMethodID(vectorClass, "<init>", "()V"));
    ASSERT_FALSE(env->ExceptionCheck());
    jmethodID add =
        env->GetMethodID(env->GetObjectClass(vector), "addElement", "(Ljava/lang/Object;)V");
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
    EXPECT_EQ(u"C:\\java-default-home", FakeJvm::Text(jvm.Deref(previous)));
    EXPECT_EQ(u"D:\\home", jvm.Property(u"user.home"));

    jstring s = static_cast<jstring>(previous);
    const char* utf = env->GetStringUTFChars(s, nullptr);
    EXPECT_STREQ("C:\\java-default-home", utf);
    env->ReleaseStringUTFChars(s, utf);
    EXPECT_EQ(20, env->GetStringLength(s));
}

TEST(FakeJvm, BadStringsAndUnreleasedBuffersFail) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    FakeJvm::Capture capture(jvm);
    env->NewStringUTF("Jos\xe9"); // an ANSI byte is not modified UTF-8
    EXPECT_TRUE(capture.Contains("not modified UTF-8"));
    {
        FakeJvm::NativeFrame frame(jvm);
        env->GetStringChars(frame.String(u"x"), nullptr);
    }
    EXPECT_TRUE(capture.Contains("not released"));
    jvm.FailStringCreation(1);
    EXPECT_NE(nullptr, env->NewStringUTF("a"));
    EXPECT_EQ(nullptr, env->NewStringUTF("b"));
    EXPECT_EQ("java/lang/OutOfMemoryError", jvm.PendingClass());
}

TEST(FakeJvm, PanelRecordsCallsAndRejectsBooleansOtherThanZeroAndOne) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    FakeJvm::NativeFrame frame(jvm);
    jobject panel = frame.Panel();
    jclass cls = env->GetObjectClass(panel);
    jvm.SetAnswer("isSysTrayEnabled", true);
    EXPECT_EQ(JNI_TRUE,
              env->CallBooleanMethod(panel, env->GetMethodID(cls, "isSysTrayEnabled", "()Z")));
    ASSERT_FALSE(env->ExceptionCheck());
    jmethodID set = env->GetMethodID(cls, "setShowSysTray", "(Z)V");
    env->CallVoidMethod(panel, set, 0);
    ASSERT_FALSE(env->ExceptionCheck());
    {
        FakeJvm::Capture capture(jvm);
        env->CallVoidMethod(panel, set, 2);
        EXPECT_TRUE(capture.Contains("given the boolean 2"));
    }
    EXPECT_EQ((std::vector<std::string>{"panel.isSysTrayEnabled()", "panel.setShowSysTray(false)",
                                        "panel.setShowSysTray(bad-boolean(2))"}),
              jvm.Events());
}

} // namespace
