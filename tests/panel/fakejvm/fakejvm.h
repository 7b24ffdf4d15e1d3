// In-process stand-in for a Java VM: a JNI function table over a small object model.
#pragma once

#include <jni.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fakejvm {

struct Object;
struct Class;

// One argument or result of a Java call, tagged with its descriptor character.
struct Value {
    char type = 'V';
    long long i = 0; // Z B C S I J
    double d = 0;    // F D
    Object* obj = nullptr;

    static Value Void() { return {}; }
    static Value Bool(bool b) { return {'Z', b ? 1 : 0, 0, nullptr}; }
    static Value Ref(Object* o) { return {'L', 0, 0, o}; }
};

using Body = std::function<Value(Object* self, const std::vector<Value>& args)>;

struct Method {
    Class* owner = nullptr;
    std::string name;
    std::string descriptor;
    bool isStatic = false;
    Body body;
};

// A public method or constructor ("<init>") as javap -s shows it in the class's own file.
struct Declared {
    std::string name;
    std::string descriptor;
    bool isStatic = false;
};

// The public methods javap -s shows for each class it was given, by internal class name.
std::map<std::string, std::vector<Declared>> ParseJavap(const std::string& output);

struct Class {
    std::string name;
    Class* super = nullptr;
    bool findable = true; // FindClass answers it
    std::vector<std::unique_ptr<Method>> methods;
    Object* mirror = nullptr; // the java.lang.Class object that jclass references point to
    // For the classes compiled from the panel's Java declarations and the JDK classes the
    // natives use: what javap declares. Every method of the class is one of these.
    std::vector<Declared> declared;
    std::set<std::string> removed; // names a test took away (see RemoveMethod)

    // Instance and static methods are inherited; constructors are not.
    Method* Find(const std::string& methodName, const std::string& descriptor,
                 bool wantStatic) const;
    bool IsA(const Class* other) const;
    // Why a lookup that found nothing is a mistake of the caller or of the test VM rather than a
    // missing method: the name is declared with another descriptor, or with this one but without
    // a body here. "" when the name is declared nowhere along the superclasses.
    std::string DeclarationMismatch(const std::string& methodName, const std::string& descriptor,
                                    bool wantStatic) const;
};

enum class Kind { Plain, Mirror, String, Vector, Properties, Throwable };

struct Object {
    Class* cls = nullptr;
    Kind kind = Kind::Plain;
    std::u16string text;                              // String, Throwable message
    std::vector<Object*> elements;                    // Vector
    std::vector<std::pair<Object*, Object*>> entries; // Properties, in insertion order
    Class* mirrorOf = nullptr;                        // Mirror
};

// The VM. Every JNI function it does not implement, a reference deleted twice or never
// made, and a call made while a Java exception is pending (other than the calls JNI allows
// then) is a test failure. As HotSpot's -Xcheck:jni, it also fails any JNI call after a Java
// call (Call*Method*, NewObject*) that is not preceded by ExceptionCheck or ExceptionOccurred,
// whether or not the Java call threw; the exception functions and DeleteLocalRef may come
// first. Failures go to GoogleTest as they happen unless captured.
class FakeJvm {
public:
    FakeJvm();
    ~FakeJvm();
    FakeJvm(const FakeJvm&) = delete;
    FakeJvm& operator=(const FakeJvm&) = delete;

    JNIEnv* Env();

    // ---- object model
    Class& DefineClass(const std::string& name, Class* super = nullptr);
    Class* LookupClass(const std::string& name) const;
    void DefineMethod(Class& cls, const std::string& name, const std::string& descriptor,
                      bool isStatic, Body body);
    // Takes the method away, as from an older panel class that lacks it: lookups then fail with
    // NoSuchMethodError alone, although the Java declaration has it.
    void RemoveMethod(const std::string& className, const std::string& methodName);
    void HideClass(const std::string& name); // FindClass fails with NoClassDefFoundError

    Object* NewStringObject(const std::u16string& text);
    Object* NewVectorObject();
    Object* Panel() const { return panel_; }
    Object* Properties() const { return properties_; }

    // A new local reference of the innermost frame.
    jobject Local(Object* obj);
    // The object behind a reference the test holds (null for null); fails on a dead one.
    Object* Deref(jobject ref);

    static std::u16string Text(const Object* string); // text of a String object
    std::vector<std::u16string> VectorTexts(const Object* vector) const;

    // ---- system properties
    void SetProperty(const std::u16string& key, const std::u16string& value);
    void RemoveProperty(const std::u16string& key);
    std::optional<std::u16string> Property(const std::u16string& key) const;

    // ---- the panel and the dialogs
    // Answer of a panel "is..." query or of BrowserPanel.showAlertDialog; default false.
    void SetAnswer(const std::string& method, bool answer) { answers_[method] = answer; }
    // Makes a Java method throw the given Throwable class instead of answering.
    void ThrowFrom(const std::string& method, const std::string& throwableClass);
    // The Vector last passed to a panel setter, or null.
    Object* LastVector(const std::string& setter) const;

    // ---- what happened
    // Java-side calls in order, e.g. "panel.isIExplorerDefault()", "panel.setShowSysTray(true)",
    // "BrowserPanel.showSuccessDialog()". Scripted native stand-ins append to the same log.
    std::vector<std::string>& Events() { return events_; }
    std::size_t CallCount() const { return totalCalls_; }
    std::size_t CallsOf(const std::string& jniFunction) const;
    std::size_t LiveLocals() const; // live local references of the innermost frame

    // A native frame holds kLocalCapacity live local references, its arguments included, unless
    // EnsureLocalCapacity or PushLocalFrame asked for more; one more fails the test, as HotSpot's
    // -Xcheck:jni warns of it. The test's own frame has no limit.
    static constexpr std::size_t kLocalCapacity = 16;
    // The most local references the last native call held at once.
    std::size_t PeakLocals() const { return lastNativePeak_; }

    // The Java exception pending now, by class name ("" when none).
    std::string PendingClass() const;
    Object* PendingObject() const { return pending_; }
    void ClearPending() { pending_ = nullptr; }
    void Throw(const std::string& throwableClass, const std::u16string& message);
    // The exception a native left pending for its Java caller (set when its frame ends).
    const std::string& ThrownToCaller() const { return thrownToCaller_; }

    // The next call of one of the functions fails after `skip` successful ones: it returns null
    // with an OutOfMemoryError pending, as a VM out of heap does. For NewString, NewStringUTF,
    // GetStringChars, NewObject (all its forms), GetObjectClass and NewLocalRef.
    void FailNext(std::initializer_list<const char*> functions, int skip = 0);
    // The next string creation fails (NewString or NewStringUTF).
    void FailStringCreation(int skip = 0) { FailNext({"NewString", "NewStringUTF"}, skip); }
    // For the functions above: true when this call is the one to fail; the error is then
    // pending.
    bool FailsNow(const char* function);

    // While a capture is alive, failures are collected instead of reported.
    class Capture {
    public:
        explicit Capture(FakeJvm& jvm);
        ~Capture();
        const std::vector<std::string>& Failures() const { return failures_; }
        bool Contains(const std::string& fragment) const;

    private:
        friend class FakeJvm;
        FakeJvm& jvm_;
        Capture* outer_;
        std::vector<std::string> failures_;
    };

    // A native method call: a local frame holding the class and the arguments. When it ends,
    // the frame's references die, unreleased string buffers are failures, and a pending
    // exception passes to the Java caller (see ThrownToCaller).
    class NativeFrame {
    public:
        explicit NativeFrame(FakeJvm& jvm);
        ~NativeFrame();
        NativeFrame(const NativeFrame&) = delete;
        NativeFrame& operator=(const NativeFrame&) = delete;
        JNIEnv* Env() { return jvm_.Env(); }
        jclass PlatformClass();
        jobject Panel();
        jstring String(const std::u16string& text);

    private:
        FakeJvm& jvm_;
    };

    // ---- used by the function table
    struct Ref;
    static FakeJvm* FromEnv(JNIEnv* env);
    FakeJvm& Enter(const char* function, bool allowedWhilePending = false);
    // Called when a Java call returns: the next JNI call must look for its exception first.
    void JavaCallReturned(const char* function) { uncheckedJavaCall_ = function; }
    void Unimplemented(const char* function);
    void Fail(const std::string& message);
    Object* Resolve(jobject ref, const char* function);
    Method* ResolveMethod(jmethodID id, const char* function);
    Class* ResolveClass(jclass ref, const char* function);
    Value Invoke(Method* method, Object* self, va_list args, char expectedReturn,
                 const char* function);
    void CheckArgumentClass(const Method& method, std::size_t index, const std::string& className,
                            const Object& argument, const char* function);
    jobject NewStringChecked(const std::u16string& text, const char* function);
    void DeleteLocal(jobject ref);
    jint EnsureCapacity(jint count);
    jint PushLocalFrame(jint capacity);
    jobject PopLocalFrame(jobject result);
    Object* NewInstance(Class* cls);
    const jchar* PinChars(Object* string);
    const char* PinUtf(Object* string);
    void Unpin(const void* buffer, Object* string, bool utf, const char* function);

private:
    enum class FrameKind { Thread, Native, Pushed };
    struct Frame {
        FrameKind kind;
        std::size_t capacity;
        std::size_t live = 0;
        std::size_t peak = 0;
        std::vector<Ref*> refs;
    };
    void PushFrame(FrameKind kind, std::size_t capacity);
    void PopFrame();
    Value CallJava(Method* method, Object* self, const std::vector<Value>& args);
    void DefineLibrary();
    void CheckPinsReleased(const char* when);

    struct EnvBlock;
    std::unique_ptr<EnvBlock> env_;
    std::vector<std::unique_ptr<Class>> classes_;
    std::vector<std::unique_ptr<Object>> objects_;
    std::vector<std::unique_ptr<Ref>> refs_;
    std::set<const void*> refSet_;
    std::vector<Frame> frames_;
    std::size_t lastNativePeak_ = 0;
    std::set<const void*> methodSet_;
    std::vector<std::unique_ptr<Method>> removedMethods_;
    struct Pin {
        Object* string;
        std::unique_ptr<jchar[]> chars;
        std::unique_ptr<char[]> utf;
    };
    std::map<const void*, Pin> pins_;
    std::map<std::string, bool> answers_;
    std::map<std::string, std::string> throwsFrom_;
    std::map<std::string, Object*> lastVectors_;
    std::vector<std::string> events_;
    std::map<std::string, std::size_t> callsOf_;
    std::size_t totalCalls_ = 0;
    Object* pending_ = nullptr;
    const char* uncheckedJavaCall_ = nullptr; // the Java call no exception check followed yet
    std::string thrownToCaller_;
    std::map<std::string, std::shared_ptr<int>> failAfter_; // calls left to succeed
    unsigned long ownerThread_ = 0;
    Capture* capture_ = nullptr;
    Object* panel_ = nullptr;
    Object* properties_ = nullptr;
};

// UTF-8 form of a UTF-16 text, for messages and comparisons in tests.
std::string Utf8(const std::u16string& text);

} // namespace fakejvm
