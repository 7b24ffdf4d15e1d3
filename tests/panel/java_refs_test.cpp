// JNI holders and the bridge's exceptions, against the test VM.
#include "panel/java_refs.h"
#include "panel/plugin_exception.h"

#include "fakejvm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

using cordreg::PluginException;
using cordreg::SmartJavaRefException;
using cordreg::SmartJClassRef;
using cordreg::SmartJClassRefException;
using cordreg::SmartJObjectRef;
using cordreg::SmartJStringRef;
using fakejvm::FakeJvm;

namespace {

// Checks each message against a stated length that counts the terminating zero. In these rows a
// length of 39 or 0 writes nothing even where a cut message would fit, while 40 and above write up
// to length - 1 characters and a zero. With length 40, "SmartJClassRefException::Class Not Found"
// (40 characters) loses its last letter, and the 39 characters of "Invalid Method" with its prefix
// fit exactly.
TEST(PluginExceptionTest, MessageNeverPassesTheStatedLength) {
    struct Row {
        bool classRef; // SmartJClassRefException, else SmartJavaRefException
        // Codes without a message (3, 5 and -1 for the class exception, 4 for the Java one) must
        // leave the buffer as it was, even when the length would be enough.
        int code;
        DWORD length;
        const char* expected; // null: the buffer stays untouched
    } const rows[] = {
        {true, 0, 40, "SmartJClassRefException::Invalid Method"},
        {true, 0, 39, nullptr},
        {true, 0, 0, nullptr},
        {true, 1, 64, "SmartJClassRefException::Invalid Field"},
        {true, 2, 64, "SmartJClassRefException::Class Not Found"},
        {true, 2, 40, "SmartJClassRefException::Class Not Foun"},
        {true, 3, 64, nullptr},
        {true, 5, 64, nullptr},
        {true, -1, 64, nullptr},
        {false, 0, 64, "SmartJavaRefException::Null Java Reference"},
        {false, 1, 64, "SmartJavaRefException::Null JNI Env pointer"},
        {false, 2, 64, "SmartJavaRefException::Null Global Reference returned"},
        {false, 2, 54, "SmartJavaRefException::Null Global Reference returned"},
        {false, 2, 40, "SmartJavaRefException::Null Global Refe"},
        {false, 3, 41, "SmartJavaRefException::Null Local Refere"},
        {false, 3, 64, "SmartJavaRefException::Null Local Reference returned"},
        {false, 4, 64, nullptr},
        {false, 0, 39, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.classRef ? "class " : "java ") + std::to_string(row.code) +
                     " length " + std::to_string(row.length));
        // Larger than the greatest length in the table (64), so a write past the stated length
        // lands inside the array, where the checks below can see it.
        char buffer[80];
        std::memset(buffer, '#', sizeof(buffer));
        const SmartJClassRefException classError(row.code);
        const SmartJavaRefException javaError(row.code);
        // The cast gives both branches of the conditional a common type. The result is still an
        // lvalue, so the reference binds to the derived object itself and nothing is sliced.
        const PluginException& error =
            row.classRef ? static_cast<const PluginException&>(classError) : javaError;
        error.GetErrorMessage(buffer, row.length);
        if (row.expected == nullptr) {
            // Compared by size and not as a C string, because an untouched buffer holds no
            // terminating zero.
            EXPECT_EQ(std::string(sizeof(buffer), '#'), std::string(buffer, sizeof(buffer)));
            continue;
        }
        EXPECT_STREQ(row.expected, buffer);
        const size_t written = std::strlen(row.expected) + 1;
        EXPECT_LE(written, row.length);
        // Everything behind the zero must still be the filler: 39 characters and a zero take 40
        // bytes, so the other 40 of the 80 must be '#'.
        EXPECT_EQ(std::string(sizeof(buffer) - written, '#'),
                  std::string(buffer + written, sizeof(buffer) - written));
    }
}

// Copies the exception before throwing it and catches it by reference to the base class. The code
// must survive the copies, and the message must still be the derived class's own.
TEST(PluginExceptionTest, RaisedByValueAndCaughtAsTheRoot) {
    try {
        const SmartJavaRefException original(SmartJavaRefException::kNullJniEnv);
        SmartJavaRefException copy = original;
        EXPECT_EQ(1, copy.Code());
        throw copy;
    } catch (const PluginException& e) {
        char buffer[64] = {};
        e.GetErrorMessage(buffer, sizeof(buffer));
        EXPECT_STREQ("SmartJavaRefException::Null JNI Env pointer", buffer);
    }
}

// Each holder constructor with a null environment.
TEST(JavaRefsTest, NullEnvironmentRaisesBeforeAnyJniCall) {
    FakeJvm jvm;
    jobject panel = jvm.Local(jvm.Panel());
    // Counted after the panel's reference is made, so that only calls made by the constructors
    // could change the number.
    const size_t calls = jvm.CallCount();
    const std::function<void()> constructions[] = {
        [&] { SmartJObjectRef ref(nullptr, panel); },
        [&] { SmartJStringRef ref(nullptr, nullptr); },
        [&] { SmartJClassRef ref(nullptr, "java/util/Vector"); },
        [&] { SmartJClassRef ref(nullptr, static_cast<jclass>(nullptr)); },
        [&] { cordreg::SmartJavaRef<jclass> ref(nullptr); },
        [&] { cordreg::SmartJavaRef<jobject> ref(nullptr, panel); },
    };
    // The constructions are wrapped in lambdas so that each one runs inside its own try block; a
    // constructor that fails to throw is reported without stopping the remaining rows.
    for (size_t i = 0; i < sizeof(constructions) / sizeof(constructions[0]); ++i) {
        SCOPED_TRACE(i);
        try {
            constructions[i]();
            ADD_FAILURE() << "no exception";
        } catch (const SmartJavaRefException& e) {
            EXPECT_EQ(SmartJavaRefException::kNullJniEnv, e.Code());
        }
    }
    EXPECT_EQ(calls, jvm.CallCount());
    EXPECT_NE(nullptr, jvm.Deref(panel)); // the caller's reference was not touched
}

// The object holder takes a second local reference to the same object and deletes only that one.
// The caller's reference therefore stays valid after the holder has gone and is still the caller's
// to release.
TEST(JavaRefsTest, ObjectHolderOwnsAReferenceOfItsOwn) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    jobject panel = jvm.Local(jvm.Panel());
    const size_t live = jvm.LiveLocals();
    {
        SmartJObjectRef ref(env, panel);
        // The two references differ as handles but lead to the same object, which the next line
        // confirms.
        EXPECT_NE(panel, ref.Get());
        EXPECT_EQ(jvm.Panel(), jvm.Deref(ref.Get()));
        EXPECT_EQ(live + 1, jvm.LiveLocals());
    }
    EXPECT_EQ(live, jvm.LiveLocals());
    EXPECT_EQ(1u, jvm.CallsOf("DeleteLocalRef"));
    EXPECT_EQ(jvm.Panel(), jvm.Deref(panel));
}

TEST(JavaRefsTest, NullHoldersGoWithoutJniCallsAndRaiseOnUse) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    SmartJObjectRef object(env, nullptr);
    // Held by pointer so that reset() runs the destructors at a chosen point, after the call count
    // is taken; what the constructors themselves call is left out of the comparison.
    auto str = std::make_unique<SmartJStringRef>(env, nullptr);
    auto cls = std::make_unique<SmartJClassRef>(env, static_cast<jclass>(nullptr));
    const size_t calls = jvm.CallCount();
    str.reset();
    cls.reset();
    const std::function<void()> uses[] = {
        [&] { object.GetObjectClass(); },
        [&] { object.CallBooleanMethod("isIExplorerDefault", "()Z"); },
        [&] { object.CallVoidMethod("setShowSysTray", "(Z)V", 1); },
    };
    for (const auto& use : uses) {
        try {
            use();
            ADD_FAILURE() << "no exception";
        } catch (const SmartJavaRefException& e) {
            EXPECT_EQ(SmartJavaRefException::kNullJavaReference, e.Code());
        }
    }
    // Covers both halves of the test: destroying the two null holders and the three refused uses
    // together made no JNI call.
    EXPECT_EQ(calls, jvm.CallCount());
    EXPECT_EQ(0u, jvm.CallsOf("DeleteLocalRef"));
}

TEST(JavaRefsTest, InstanceCallsUseTheRunTimeClassAndReleaseIt) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    SmartJObjectRef panel(env, jvm.Local(jvm.Panel()));
    // Taken once the holder has its own reference, so any later difference comes from class
    // references that the calls failed to release.
    const size_t live = jvm.LiveLocals();
    jvm.SetAnswer("isNetscape6Default", true);
    // Each Java call is followed by the exception check a native makes after it.
    EXPECT_EQ(JNI_TRUE, panel.CallBooleanMethod("isNetscape6Default", "()Z"));
    EXPECT_FALSE(env->ExceptionCheck());
    // No answer was set for this method, so the test VM answers false; the true above therefore
    // comes from SetAnswer.
    EXPECT_EQ(JNI_FALSE, panel.CallBooleanMethod("isIExplorerDefault", "()Z"));
    EXPECT_FALSE(env->ExceptionCheck());
    panel.CallVoidMethod("setNetscape6Default", "(Z)V", 0);
    EXPECT_FALSE(env->ExceptionCheck());
    // Three calls each obtained a class reference, and the unchanged count shows that each was
    // given back.
    EXPECT_EQ(live, jvm.LiveLocals());
    EXPECT_EQ(3u, jvm.CallsOf("GetObjectClass")); // looked up anew on every call
    EXPECT_EQ(3u, jvm.CallsOf("GetMethodID"));
    EXPECT_EQ((std::vector<std::string>{"panel.isNetscape6Default()", "panel.isIExplorerDefault()",
                                        "panel.setNetscape6Default(false)"}),
              jvm.Events());

    jclass cls = panel.GetObjectClass();
    EXPECT_EQ(live + 1, jvm.LiveLocals()); // the caller's to delete
    env->DeleteLocalRef(cls);
}

// A class reference the VM cannot make (null, with its OutOfMemoryError pending) is raised
// before any lookup on it.
TEST(JavaRefsTest, InstanceCallsRaiseWhenTheVmGivesNoClass) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    SmartJObjectRef panel(env, jvm.Local(jvm.Panel()));
    const std::function<void()> calls[] = {
        [&] { panel.CallBooleanMethod("isIExplorerDefault", "()Z"); },
        [&] { panel.CallVoidMethod("setShowSysTray", "(Z)V", 1); },
    };
    for (const auto& call : calls) {
        // Armed anew for each row, as one refusal is used up by one call.
        jvm.FailNext({"GetObjectClass"});
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const SmartJavaRefException& e) {
            EXPECT_EQ(SmartJavaRefException::kNullLocalReference, e.Code());
        }
        // The holder raises its C++ exception but leaves the Java one pending, so it has to be
        // cleared before the next row makes JNI calls.
        EXPECT_EQ("java/lang/OutOfMemoryError", jvm.PendingClass());
        jvm.ClearPending();
    }
    EXPECT_EQ(0u, jvm.CallsOf("GetMethodID"));
    EXPECT_TRUE(jvm.Events().empty());
}

// Two ways for a lookup to fail: a name the class lacks, and a declared name with the wrong
// descriptor. Both must raise the same code, and the class reference obtained for the lookup must
// be released before the exception leaves the call.
TEST(JavaRefsTest, MissingMethodRaisesAfterReleasingTheClass) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    SmartJObjectRef panel(env, jvm.Local(jvm.Panel()));
    const size_t live = jvm.LiveLocals();
    const struct {
        std::function<void()> call;
        bool declaredOtherwise; // the test VM reports the descriptor as the caller's mistake
    } calls[] = {
        {[&] { panel.CallBooleanMethod("isOperaDefault", "()Z"); }, false},
        {[&] { panel.CallVoidMethod("setShowSysTray", "(I)V", 1); }, true},
    };
    for (const auto& row : calls) {
        // Collects what the test VM reports during this row, so that the expected complaint about
        // a descriptor can be checked here; the row with an unknown name must not cause one.
        FakeJvm::Capture capture(jvm);
        try {
            row.call();
            ADD_FAILURE() << "no exception";
        } catch (const SmartJClassRefException& e) {
            EXPECT_EQ(SmartJClassRefException::kInvalidMethod, e.Code());
        }
        EXPECT_EQ(row.declaredOtherwise, capture.Contains("whose Java declaration has"));
        EXPECT_EQ(live, jvm.LiveLocals());
        EXPECT_EQ("java/lang/NoSuchMethodError", jvm.PendingClass()); // the VM's own, kept
        jvm.ClearPending();
    }
    EXPECT_TRUE(jvm.Events().empty());
}

TEST(JavaRefsTest, ClassHolderByNameFindsOrRaisesWithoutDeleting) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    try {
        SmartJClassRef cls(env, "zorvik/plugin/panel/NoSuchPanel");
        ADD_FAILURE() << "no exception";
    } catch (const SmartJClassRefException& e) {
        EXPECT_EQ(SmartJClassRefException::kClassNotFound, e.Code());
    }
    EXPECT_EQ("java/lang/NoClassDefFoundError", jvm.PendingClass());
    // The failed lookup gave no reference, so there is nothing for the holder to release.
    EXPECT_EQ(0u, jvm.CallsOf("DeleteLocalRef"));
    jvm.ClearPending();

    // Taken before the holder exists, because by name the holder itself creates the class
    // reference: the count is one higher inside the block and back to this value after it.
    const size_t live = jvm.LiveLocals();
    {
        SmartJClassRef cls(env, "java/util/Vector");
        EXPECT_EQ(live + 1, jvm.LiveLocals());
        jobject vector = cls.NewObject("<init>", "()V");
        EXPECT_EQ(fakejvm::Kind::Vector, jvm.Deref(vector)->kind);
        // NewObject hands its local reference to the caller. Without this delete the count after
        // the block would be one too high.
        env->DeleteLocalRef(vector);
    }
    EXPECT_EQ(live, jvm.LiveLocals());
}

// Unlike the object holder, the class holder makes no copy of a reference passed to it but takes
// it over. The count includes the found reference and drops by one when the holder goes, so the
// caller must not delete or use it afterwards.
TEST(JavaRefsTest, ClassHolderAdoptsTheReferenceItIsGiven) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    jclass found = env->FindClass("java/util/Vector");
    const size_t live = jvm.LiveLocals();
    { SmartJClassRef cls(env, found); }
    EXPECT_EQ(live - 1, jvm.LiveLocals());
}

TEST(JavaRefsTest, StaticCallsLookUpEveryTimeAndRaiseForMissingMethods) {
    FakeJvm jvm;
    JNIEnv* env = jvm.Env();
    SmartJClassRef dialogs(env, "zorvik/plugin/panel/BrowserPanel");
    jvm.SetAnswer("showAlertDialog", true);
    EXPECT_EQ(JNI_TRUE, dialogs.CallStaticBooleanMethod("showAlertDialog", "()Z"));
    EXPECT_FALSE(env->ExceptionCheck());
    dialogs.CallStaticVoidMethod("showSuccessDialog", "()V");
    EXPECT_FALSE(env->ExceptionCheck());
    // One lookup for each of the two calls; the class reference, by contrast, is held by the
    // holder and reused.
    EXPECT_EQ(2u, jvm.CallsOf("GetStaticMethodID"));
    EXPECT_EQ((std::vector<std::string>{"BrowserPanel.showAlertDialog()",
                                        "BrowserPanel.showSuccessDialog()"}),
              jvm.Events());

    // The return type is part of a JNI descriptor, so asking for the boolean showAlertDialog as
    // "()V", or the void showSuccessDialog as "()Z", finds no method although the name exists.
    const std::function<void()> missing[] = {
        [&] { dialogs.CallStaticVoidMethod("showAlertDialog", "()V"); },
        [&] { dialogs.CallStaticBooleanMethod("showSuccessDialog", "()Z"); },
        [&] { dialogs.NewObject("<init>", "(I)V", 3); },
        [&] { dialogs.GetMethodID("showSuccessDialog", "()V"); }, // static, not an instance method
    };
    for (const auto& call : missing) {
        FakeJvm::Capture capture(jvm); // wrong descriptors of declared names are reported too
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const SmartJClassRefException& e) {
            EXPECT_EQ(SmartJClassRefException::kInvalidMethod, e.Code());
        }
        EXPECT_EQ("java/lang/NoSuchMethodError", jvm.PendingClass());
        // The holder stays in use across the rows, so the pending error must go before the next
        // lookup is made through it.
        jvm.ClearPending();
    }
}

} // namespace
