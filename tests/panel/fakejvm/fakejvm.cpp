// The test VM: JNI function table, local references, pending exceptions and the Java classes.
#include "fakejvm.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fakejvm {

struct FakeJvm::Ref {
    enum class State { Live, Deleted, Ended };
    Object* obj = nullptr;
    State state = State::Live;
    std::size_t frame = 0; // index in frames_ while live
};

struct FakeJvm::EnvBlock {
    JNIEnv_ env;
    JNINativeInterface_ table;
    FakeJvm* jvm;
    unsigned magic;
};

namespace {

constexpr unsigned kEnvMagic = 0x4A4E4921u;

// Java's modified UTF-8: U+0000 as C0 80, every UTF-16 unit on its own (no 4-byte forms).
std::string ToModifiedUtf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c >= 0x01 && c <= 0x7F) {
            out.push_back(static_cast<char>(c));
        } else if (c <= 0x7FF) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Decodes modified UTF-8; false when the bytes are not in that form (then the result holds
// U+FFFD for each bad byte, as a lenient VM would show it).
bool FromModifiedUtf8(const char* bytes, std::u16string& out) {
    bool valid = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    while (*p) {
        unsigned c = *p;
        if (c < 0x80) {
            out.push_back(static_cast<char16_t>(c));
            p += 1;
        } else if ((c & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
            out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F)));
            p += 2;
        } else if ((c & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            out.push_back(
                static_cast<char16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
            p += 3;
        } else {
            out.push_back(u'\uFFFD');
            valid = false;
            p += 1;
        }
    }
    return valid;
}

// A name as the natives hand it over (modified UTF-8, as JNI takes names) in an exception's
// message.
std::u16string JavaName(const char* name) {
    std::u16string text;
    if (name != nullptr)
        FromModifiedUtf8(name, text);
    return text;
}

// One field type of a descriptor at d[i]: advances i past it and gives its kind (a primitive
// letter, 'L' or '[') and, for 'L', the class name. False when d[i] starts no valid type.
bool ParseFieldType(const std::string& d, std::size_t& i, char& kind, std::string& className) {
    const std::size_t start = i;
    while (i < d.size() && d[i] == '[')
        ++i;
    if (i >= d.size())
        return false;
    const char c = d[i];
    if (c == 'L') {
        const std::size_t semi = d.find(';', i);
        if (semi == std::string::npos || semi == i + 1)
            return false;
        className = d.substr(i + 1, semi - i - 1);
        i = semi + 1;
    } else if (std::strchr("ZBCSIJFDV", c)) {
        ++i;
    } else {
        return false;
    }
    kind = i - start > 1 && d[start] == '[' ? '[' : c;
    return true;
}

struct Signature {
    std::vector<char> params;
    std::vector<std::string> paramClasses; // for 'L' parameters, else ""
    char result = 'V';
    bool valid = false;
};

Signature ParseDescriptor(const std::string& d) {
    Signature sig;
    std::size_t i = 0;
    if (d.empty() || d[0] != '(')
        return sig;
    ++i;
    while (i < d.size() && d[i] != ')') {
        char kind;
        std::string className;
        if (!ParseFieldType(d, i, kind, className) || kind == 'V')
            return sig;
        sig.params.push_back(kind);
        sig.paramClasses.push_back(kind == 'L' ? className : "");
    }
    if (i >= d.size())
        return sig;
    ++i;
    char kind;
    std::string className;
    if (!ParseFieldType(d, i, kind, className) || i != d.size())
        return sig;
    sig.result = kind;
    sig.valid = true;
    return sig;
}

// FindClass takes a class's binary name in internal form ("java/lang/String": no dots, no
// empty part) or an array descriptor ("[Ljava/lang/String;"), never a class descriptor.
bool IsWellFormedClassName(const std::string& name) {
    if (!name.empty() && name[0] == '[') {
        std::size_t i = 0;
        char kind;
        std::string element;
        return ParseFieldType(name, i, kind, element) && kind == '[' && i == name.size() &&
               name.find('.') == std::string::npos;
    }
    if (name.empty() || name.front() == '/' || name.back() == '/' ||
        name.find("//") != std::string::npos)
        return false;
    return name.find_first_of(".;[") == std::string::npos;
}

bool IsReference(char kind) {
    return kind == 'L' || kind == '[';
}

std::string Show(const Value& v) {
    switch (v.type) {
    case 'Z':
        return v.i == 1 ? "true" : v.i == 0 ? "false" : "bad-boolean(" + std::to_string(v.i) + ")";
    case 'L':
    case '[':
        if (!v.obj)
            return "null";
        if (v.obj->kind == Kind::Vector)
            return "Vector";
        if (v.obj->kind == Kind::String)
            return "\"" + Utf8(v.obj->text) + "\"";
        return v.obj->cls->name;
    case 'F':
    case 'D':
        return std::to_string(v.d);
    default:
        return std::to_string(v.i);
    }
}

FakeJvm& Vm(JNIEnv* env, const char* function, bool allowedWhilePending = false) {
    return FakeJvm::FromEnv(env)->Enter(function, allowedWhilePending);
}

// ---- implemented JNI functions

jclass JNICALL FindClass(JNIEnv* env, const char* name) {
    FakeJvm& vm = Vm(env, "FindClass");
    if (!name) {
        vm.Fail("FindClass: null name");
        return nullptr;
    }
    // HotSpot answers a badly formed name with NoClassDefFoundError, and -Xcheck:jni warns.
    if (!IsWellFormedClassName(name))
        vm.Fail(std::string("FindClass: badly formed class name \"") + name + "\"");
    Class* cls = vm.LookupClass(name);
    if (!cls || !cls->findable) {
        vm.Throw("java/lang/NoClassDefFoundError", JavaName(name));
        return nullptr;
    }
    return static_cast<jclass>(vm.Local(cls->mirror));
}

jclass JNICALL GetObjectClass(JNIEnv* env, jobject obj) {
    FakeJvm& vm = Vm(env, "GetObjectClass");
    Object* self = vm.Resolve(obj, "GetObjectClass");
    if (!self) {
        vm.Fail("GetObjectClass: null object");
        return nullptr;
    }
    if (vm.FailsNow("GetObjectClass"))
        return nullptr;
    return static_cast<jclass>(vm.Local(self->cls->mirror));
}

jmethodID LookupMethod(JNIEnv* env, jclass clazz, const char* name, const char* sig,
                       bool wantStatic, const char* function) {
    FakeJvm& vm = Vm(env, function);
    Class* cls = vm.ResolveClass(clazz, function);
    if (!cls || !name || !sig) {
        vm.Fail(std::string(function) + ": null class, name or descriptor");
        return nullptr;
    }
    if (!ParseDescriptor(sig).valid)
        vm.Fail(std::string(function) + ": malformed descriptor \"" + sig + "\"");
    Method* m = cls->Find(name, sig, wantStatic);
    if (!m) {
        // A name the Java declaration has, looked up with another descriptor, is the caller's
        // mistake; a real VM would only throw, and the native would hide it.
        const std::string mismatch = cls->DeclarationMismatch(name, sig, wantStatic);
        if (!mismatch.empty())
            vm.Fail(std::string(function) + ": " + mismatch);
        vm.Throw("java/lang/NoSuchMethodError", JavaName(name));
        return nullptr;
    }
    return reinterpret_cast<jmethodID>(m);
}

jmethodID JNICALL GetMethodID(JNIEnv* env, jclass clazz, const char* name, const char* sig) {
    return LookupMethod(env, clazz, name, sig, false, "GetMethodID");
}

jmethodID JNICALL GetStaticMethodID(JNIEnv* env, jclass clazz, const char* name, const char* sig) {
    return LookupMethod(env, clazz, name, sig, true, "GetStaticMethodID");
}

Value InstanceCall(FakeJvm& vm, jobject obj, jmethodID id, va_list args, char expected,
                   const char* function) {
    Object* self = vm.Resolve(obj, function);
    Method* m = vm.ResolveMethod(id, function);
    if (!self || !m) {
        vm.Fail(std::string(function) + ": null object or method");
        return {};
    }
    if (m->isStatic || m->name == "<init>") {
        vm.Fail(std::string(function) + ": " + m->name + " is not an instance method");
        return {};
    }
    if (!self->cls->IsA(m->owner)) {
        vm.Fail(std::string(function) + ": method of " + m->owner->name + " called on " +
                self->cls->name);
        return {};
    }
    return vm.Invoke(m, self, args, expected, function);
}

Value StaticCall(FakeJvm& vm, jclass clazz, jmethodID id, va_list args, char expected,
                 const char* function) {
    Class* cls = vm.ResolveClass(clazz, function);
    Method* m = vm.ResolveMethod(id, function);
    if (!cls || !m) {
        vm.Fail(std::string(function) + ": null class or method");
        return {};
    }
    if (!m->isStatic) {
        vm.Fail(std::string(function) + ": " + m->name + " is not static");
        return {};
    }
    if (!cls->IsA(m->owner)) {
        vm.Fail(std::string(function) + ": method of " + m->owner->name + " called on " +
                cls->name);
        return {};
    }
    return vm.Invoke(m, nullptr, args, expected, function);
}

jobject Result(FakeJvm& vm, const Value& v) {
    return v.obj ? vm.Local(v.obj) : nullptr;
}

jobject NewObjectWith(FakeJvm& vm, jclass clazz, jmethodID id, va_list args, const char* function) {
    Class* cls = vm.ResolveClass(clazz, function);
    Method* m = vm.ResolveMethod(id, function);
    if (!cls || !m) {
        vm.Fail(std::string(function) + ": null class or constructor");
        return nullptr;
    }
    if (m->name != "<init>" || m->owner != cls) {
        vm.Fail(std::string(function) + ": " + m->name + " is not a constructor of " + cls->name);
        return nullptr;
    }
    if (vm.FailsNow("NewObject")) {
        vm.JavaCallReturned(function); // no heap for the object: its constructor never runs
        return nullptr;
    }
    Object* obj = vm.NewInstance(cls);
    vm.Invoke(m, obj, args, 'V', function);
    vm.JavaCallReturned(function); // the constructor is Java code
    return vm.PendingClass().empty() ? vm.Local(obj) : nullptr;
}

jobject JNICALL NewObjectV(JNIEnv* env, jclass clazz, jmethodID id, va_list args) {
    FakeJvm& vm = Vm(env, "NewObjectV");
    return NewObjectWith(vm, clazz, id, args, "NewObjectV");
}

jobject JNICALL NewObject(JNIEnv* env, jclass clazz, jmethodID id, ...) {
    FakeJvm& vm = Vm(env, "NewObject");
    va_list args;
    va_start(args, id);
    jobject r = NewObjectWith(vm, clazz, id, args, "NewObject");
    va_end(args);
    return r;
}

#define FAKEJVM_CALLS(Type, Result_, Letter, Convert)                                              \
    Result_ JNICALL Call##Type##MethodV(JNIEnv* env, jobject obj, jmethodID id, va_list args) {    \
        FakeJvm& vm = Vm(env, "Call" #Type "MethodV");                                             \
        Value v = InstanceCall(vm, obj, id, args, Letter, "Call" #Type "MethodV");                 \
        vm.JavaCallReturned("Call" #Type "MethodV");                                               \
        return Convert;                                                                            \
    }                                                                                              \
    Result_ JNICALL Call##Type##Method(JNIEnv* env, jobject obj, jmethodID id, ...) {              \
        FakeJvm& vm = Vm(env, "Call" #Type "Method");                                              \
        va_list args;                                                                              \
        va_start(args, id);                                                                        \
        Value v = InstanceCall(vm, obj, id, args, Letter, "Call" #Type "Method");                  \
        va_end(args);                                                                              \
        vm.JavaCallReturned("Call" #Type "Method");                                                \
        return Convert;                                                                            \
    }                                                                                              \
    Result_ JNICALL CallStatic##Type##MethodV(JNIEnv* env, jclass cls, jmethodID id,               \
                                              va_list args) {                                      \
        FakeJvm& vm = Vm(env, "CallStatic" #Type "MethodV");                                       \
        Value v = StaticCall(vm, cls, id, args, Letter, "CallStatic" #Type "MethodV");             \
        vm.JavaCallReturned("CallStatic" #Type "MethodV");                                         \
        return Convert;                                                                            \
    }                                                                                              \
    Result_ JNICALL CallStatic##Type##Method(JNIEnv* env, jclass cls, jmethodID id, ...) {         \
        FakeJvm& vm = Vm(env, "CallStatic" #Type "Method");                                        \
        va_list args;                                                                              \
        va_start(args, id);                                                                        \
        Value v = StaticCall(vm, cls, id, args, Letter, "CallStatic" #Type "Method");              \
        va_end(args);                                                                              \
        vm.JavaCallReturned("CallStatic" #Type "Method");                                          \
        return Convert;                                                                            \
    }

FAKEJVM_CALLS(Object, jobject, 'L', Result(vm, v))
FAKEJVM_CALLS(Boolean, jboolean, 'Z', static_cast<jboolean>(v.i))
FAKEJVM_CALLS(Void, void, 'V', (void)v)
#undef FAKEJVM_CALLS

jobject JNICALL NewLocalRef(JNIEnv* env, jobject ref) {
    FakeJvm& vm = Vm(env, "NewLocalRef");
    Object* obj = vm.Resolve(ref, "NewLocalRef");
    return obj && !vm.FailsNow("NewLocalRef") ? vm.Local(obj) : nullptr;
}

void JNICALL DeleteLocalRef(JNIEnv* env, jobject ref) {
    Vm(env, "DeleteLocalRef", true).DeleteLocal(ref);
}

jint JNICALL EnsureLocalCapacity(JNIEnv* env, jint capacity) {
    return Vm(env, "EnsureLocalCapacity").EnsureCapacity(capacity);
}

jint JNICALL PushLocalFrame(JNIEnv* env, jint capacity) {
    return Vm(env, "PushLocalFrame", true).PushLocalFrame(capacity);
}

jobject JNICALL PopLocalFrame(JNIEnv* env, jobject result) {
    return Vm(env, "PopLocalFrame", true).PopLocalFrame(result);
}

jboolean JNICALL IsSameObject(JNIEnv* env, jobject a, jobject b) {
    FakeJvm& vm = Vm(env, "IsSameObject");
    return vm.Resolve(a, "IsSameObject") == vm.Resolve(b, "IsSameObject") ? JNI_TRUE : JNI_FALSE;
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* utf) {
    FakeJvm& vm = Vm(env, "NewStringUTF");
    if (!utf) {
        vm.Fail("NewStringUTF: null text");
        return nullptr;
    }
    std::u16string text;
    if (!FromModifiedUtf8(utf, text))
        vm.Fail(std::string("NewStringUTF: bytes that are not modified UTF-8: \"") + utf + "\"");
    return static_cast<jstring>(vm.NewStringChecked(text, "NewStringUTF"));
}

jstring JNICALL NewString(JNIEnv* env, const jchar* chars, jsize length) {
    FakeJvm& vm = Vm(env, "NewString");
    if (length < 0 || (!chars && length > 0)) {
        vm.Fail("NewString: bad characters or length");
        return nullptr;
    }
    std::u16string text(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(length));
    return static_cast<jstring>(vm.NewStringChecked(text, "NewString"));
}

Object* StringArg(FakeJvm& vm, jstring str, const char* function) {
    Object* obj = vm.Resolve(str, function);
    if (!obj || obj->kind != Kind::String) {
        vm.Fail(std::string(function) + ": not a string");
        return nullptr;
    }
    return obj;
}

jsize JNICALL GetStringLength(JNIEnv* env, jstring str) {
    FakeJvm& vm = Vm(env, "GetStringLength");
    Object* s = StringArg(vm, str, "GetStringLength");
    return s ? static_cast<jsize>(s->text.size()) : 0;
}

jsize JNICALL GetStringUTFLength(JNIEnv* env, jstring str) {
    FakeJvm& vm = Vm(env, "GetStringUTFLength");
    Object* s = StringArg(vm, str, "GetStringUTFLength");
    return s ? static_cast<jsize>(ToModifiedUtf8(s->text).size()) : 0;
}

const jchar* JNICALL GetStringChars(JNIEnv* env, jstring str, jboolean* isCopy) {
    FakeJvm& vm = Vm(env, "GetStringChars");
    Object* s = StringArg(vm, str, "GetStringChars");
    if (!s || vm.FailsNow("GetStringChars"))
        return nullptr;
    if (isCopy)
        *isCopy = JNI_TRUE;
    return vm.PinChars(s);
}

void JNICALL ReleaseStringChars(JNIEnv* env, jstring str, const jchar* chars) {
    FakeJvm& vm = Vm(env, "ReleaseStringChars", true);
    vm.Unpin(chars, vm.Resolve(str, "ReleaseStringChars"), false, "ReleaseStringChars");
}

const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring str, jboolean* isCopy) {
    FakeJvm& vm = Vm(env, "GetStringUTFChars");
    Object* s = StringArg(vm, str, "GetStringUTFChars");
    if (!s)
        return nullptr;
    if (isCopy)
        *isCopy = JNI_TRUE;
    return vm.PinUtf(s);
}

void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring str, const char* chars) {
    FakeJvm& vm = Vm(env, "ReleaseStringUTFChars", true);
    vm.Unpin(chars, vm.Resolve(str, "ReleaseStringUTFChars"), true, "ReleaseStringUTFChars");
}

jboolean JNICALL ExceptionCheck(JNIEnv* env) {
    return Vm(env, "ExceptionCheck", true).PendingClass().empty() ? JNI_FALSE : JNI_TRUE;
}

jthrowable JNICALL ExceptionOccurred(JNIEnv* env);

void JNICALL ExceptionClear(JNIEnv* env) {
    Vm(env, "ExceptionClear", true).ClearPending();
}

void JNICALL ExceptionDescribe(JNIEnv* env) {
    FakeJvm& vm = Vm(env, "ExceptionDescribe", true);
    std::fprintf(stderr, "fake JVM: Exception %s\n", vm.PendingClass().c_str());
    vm.ClearPending();
}

jint JNICALL GetVersion(JNIEnv* env) {
    Vm(env, "GetVersion");
    return JNI_VERSION_1_4;
}

// ---- table

#define FAKEJVM_SLOT(N) constexpr char kSlot_##N[] = #N;
#include "fakejvm_slots.inc"
#undef FAKEJVM_SLOT

template <const char* Name, typename F> struct MissingSlot;
template <const char* Name, typename R, typename... A>
struct MissingSlot<Name, R(JNICALL*)(JNIEnv*, A...)> {
    static R JNICALL Fn(JNIEnv* env, A...) {
        FakeJvm::FromEnv(env)->Unimplemented(Name);
        return R();
    }
};
template <const char* Name, typename R, typename... A>
struct MissingSlot<Name, R(JNICALL*)(JNIEnv*, A..., ...)> {
    static R JNICALL Fn(JNIEnv* env, A..., ...) {
        FakeJvm::FromEnv(env)->Unimplemented(Name);
        return R();
    }
};

void FillTable(JNINativeInterface_& t) {
    std::memset(&t, 0, sizeof t);
#define FAKEJVM_SLOT(N) t.N = &MissingSlot<kSlot_##N, decltype(t.N)>::Fn;
#include "fakejvm_slots.inc"
#undef FAKEJVM_SLOT
#define FAKEJVM_IMPL(N) t.N = &N;
    FAKEJVM_IMPL(GetVersion)
    FAKEJVM_IMPL(FindClass)
    FAKEJVM_IMPL(GetObjectClass)
    FAKEJVM_IMPL(GetMethodID)
    FAKEJVM_IMPL(GetStaticMethodID)
    FAKEJVM_IMPL(NewObject)
    FAKEJVM_IMPL(NewObjectV)
    FAKEJVM_IMPL(CallObjectMethod)
    FAKEJVM_IMPL(CallObjectMethodV)
    FAKEJVM_IMPL(CallBooleanMethod)
    FAKEJVM_IMPL(CallBooleanMethodV)
    FAKEJVM_IMPL(CallVoidMethod)
    FAKEJVM_IMPL(CallVoidMethodV)
    FAKEJVM_IMPL(CallStaticObjectMethod)
    FAKEJVM_IMPL(CallStaticObjectMethodV)
    FAKEJVM_IMPL(CallStaticBooleanMethod)
    FAKEJVM_IMPL(CallStaticBooleanMethodV)
    FAKEJVM_IMPL(CallStaticVoidMethod)
    FAKEJVM_IMPL(CallStaticVoidMethodV)
    FAKEJVM_IMPL(NewLocalRef)
    FAKEJVM_IMPL(DeleteLocalRef)
    FAKEJVM_IMPL(EnsureLocalCapacity)
    FAKEJVM_IMPL(PushLocalFrame)
    FAKEJVM_IMPL(PopLocalFrame)
    FAKEJVM_IMPL(IsSameObject)
    FAKEJVM_IMPL(NewStringUTF)
    FAKEJVM_IMPL(NewString)
    FAKEJVM_IMPL(GetStringLength)
    FAKEJVM_IMPL(GetStringUTFLength)
    FAKEJVM_IMPL(GetStringChars)
    FAKEJVM_IMPL(ReleaseStringChars)
    FAKEJVM_IMPL(GetStringUTFChars)
    FAKEJVM_IMPL(ReleaseStringUTFChars)
    FAKEJVM_IMPL(ExceptionCheck)
    FAKEJVM_IMPL(ExceptionOccurred)
    FAKEJVM_IMPL(ExceptionClear)
    FAKEJVM_IMPL(ExceptionDescribe)
#undef FAKEJVM_IMPL
}

jthrowable JNICALL ExceptionOccurred(JNIEnv* env) {
    FakeJvm& vm = Vm(env, "ExceptionOccurred", true);
    return static_cast<jthrowable>(vm.Local(vm.PendingObject()));
}

} // namespace

// ---- javap

std::map<std::string, std::vector<Declared>> ParseJavap(const std::string& output) {
    // A class line: "public abstract class zorvik.plugin.panel.ControlPanel {", members as
    // "  public static boolean showAlertDialog();" followed by "    descriptor: ()Z".
    std::map<std::string, std::vector<Declared>> classes;
    std::vector<Declared>* current = nullptr;
    std::string dottedName;
    std::string member;
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        const std::string descriptorTag = "    descriptor: ";
        if (line.compare(0, descriptorTag.size(), descriptorTag) == 0) {
            const std::string descriptor = line.substr(descriptorTag.size());
            const std::size_t paren = member.find('(');
            if (current && descriptor[0] == '(' && paren != std::string::npos) {
                const std::size_t space = member.rfind(' ', paren);
                std::string name = member.substr(space + 1, paren - space - 1);
                if (name == dottedName)
                    name = "<init>";
                const bool isStatic = (" " + member).find(" static ") != std::string::npos;
                current->push_back({name, descriptor, isStatic});
            }
            member.clear();
        } else if (line.compare(0, 2, "  ") == 0) {
            member = line.substr(2);
        } else {
            for (const char* kind : {"class ", "interface "}) {
                const std::size_t at = line.find(kind);
                if (at == std::string::npos || line.back() != '{')
                    continue;
                const std::size_t begin = at + std::strlen(kind);
                dottedName = line.substr(begin, line.find_first_of(" <{", begin) - begin);
                std::string internal = dottedName;
                for (char& c : internal)
                    c = c == '.' ? '/' : c;
                current = &classes[internal];
                break;
            }
        }
    }
    return classes;
}

// ---- Class

Method* Class::Find(const std::string& methodName, const std::string& descriptor,
                    bool wantStatic) const {
    for (const Class* c = this; c; c = c->super) {
        for (const auto& m : c->methods)
            if (m->name == methodName && m->descriptor == descriptor && m->isStatic == wantStatic)
                return m.get();
        if (methodName == "<init>")
            break;
    }
    return nullptr;
}

namespace {

bool Declares(const Class& cls, const std::string& name, const std::string& descriptor,
              bool isStatic) {
    for (const Declared& d : cls.declared)
        if (d.name == name && d.descriptor == descriptor && d.isStatic == isStatic)
            return true;
    return false;
}

} // namespace

std::string Class::DeclarationMismatch(const std::string& methodName, const std::string& descriptor,
                                       bool wantStatic) const {
    const std::string wanted = (wantStatic ? "static " : "") + methodName + descriptor;
    std::string others;
    for (const Class* c = this; c; c = c->super) {
        if (c->removed.count(methodName))
            return "";
        if (Declares(*c, methodName, descriptor, wantStatic))
            return c->name + " declares " + wanted + ", but the test VM has no body for it";
        for (const Declared& d : c->declared)
            if (d.name == methodName)
                others += std::string(others.empty() ? "" : ", ") + (d.isStatic ? "static " : "") +
                          d.name + d.descriptor;
        if (methodName == "<init>")
            break;
    }
    return others.empty()
               ? ""
               : "no " + wanted + " in " + name + ", whose Java declaration has " + others;
}

bool Class::IsA(const Class* other) const {
    for (const Class* c = this; c; c = c->super)
        if (c == other)
            return true;
    return false;
}

// ---- FakeJvm

FakeJvm::FakeJvm() : env_(new EnvBlock) {
    FillTable(env_->table);
    env_->env.functions = &env_->table;
    env_->jvm = this;
    env_->magic = kEnvMagic;
    ownerThread_ = GetCurrentThreadId();
    PushFrame(FrameKind::Thread, SIZE_MAX); // the test's own, as on a thread attached to the VM
    DefineLibrary();
}

FakeJvm::~FakeJvm() {
    CheckPinsReleased("when the VM shut down");
    env_->magic = 0;
}

JNIEnv* FakeJvm::Env() {
    return &env_->env;
}

FakeJvm* FakeJvm::FromEnv(JNIEnv* env) {
    EnvBlock* e = reinterpret_cast<EnvBlock*>(env);
    if (!e || e->magic != kEnvMagic) {
        std::fprintf(stderr, "fake JVM: a JNI function was called with an invalid JNIEnv\n");
        std::fflush(stderr);
        std::abort(); // a real VM crashes here too
    }
    return e->jvm;
}

FakeJvm& FakeJvm::Enter(const char* function, bool allowedWhilePending) {
    ++totalCalls_;
    ++callsOf_[function];
    if (GetCurrentThreadId() != ownerThread_)
        Fail(std::string(function) + " called on a thread the JNIEnv does not belong to");
    if (pending_ && !allowedWhilePending)
        Fail(std::string(function) + " called while " + pending_->cls->name + " is pending");
    const std::string name = function;
    if (name == "ExceptionCheck" || name == "ExceptionOccurred") {
        uncheckedJavaCall_ = nullptr;
    } else if (uncheckedJavaCall_ && name != "ExceptionClear" && name != "ExceptionDescribe" &&
               name != "DeleteLocalRef") {
        Fail(name + " called after " + uncheckedJavaCall_ +
             " without ExceptionCheck or ExceptionOccurred in between");
        uncheckedJavaCall_ = nullptr; // one report for each missing check
    }
    return *this;
}

void FakeJvm::Unimplemented(const char* function) {
    Enter(function, true);
    Fail(std::string("JNI function ") + function + " is not implemented by the test VM");
}

void FakeJvm::Fail(const std::string& message) {
    if (capture_)
        capture_->failures_.push_back(message);
    else
        ADD_FAILURE() << "fake JVM: " << message;
}

FakeJvm::Capture::Capture(FakeJvm& jvm) : jvm_(jvm), outer_(jvm.capture_) {
    jvm.capture_ = this;
}
FakeJvm::Capture::~Capture() {
    jvm_.capture_ = outer_;
}
bool FakeJvm::Capture::Contains(const std::string& fragment) const {
    for (const auto& f : failures_)
        if (f.find(fragment) != std::string::npos)
            return true;
    return false;
}

void FakeJvm::PushFrame(FrameKind kind, std::size_t capacity) {
    frames_.push_back(Frame{kind, capacity, 0, 0, {}});
}

void FakeJvm::PopFrame() {
    for (Ref* r : frames_.back().refs)
        if (r->state == Ref::State::Live)
            r->state = Ref::State::Ended;
    frames_.pop_back();
}

jobject FakeJvm::Local(Object* obj) {
    if (!obj)
        return nullptr;
    refs_.push_back(std::make_unique<Ref>());
    Ref* r = refs_.back().get();
    r->obj = obj;
    r->frame = frames_.size() - 1;
    refSet_.insert(r);
    Frame& frame = frames_.back();
    frame.refs.push_back(r);
    ++frame.live;
    if (frame.live > frame.peak) {
        frame.peak = frame.live;
        if (frame.peak == frame.capacity + 1)
            Fail(std::to_string(frame.peak) + " live local references in a frame of capacity " +
                 std::to_string(frame.capacity) +
                 " (EnsureLocalCapacity or PushLocalFrame did not ask for more)");
    }
    return reinterpret_cast<jobject>(r);
}

jint FakeJvm::EnsureCapacity(jint count) {
    if (count < 0) {
        Fail("EnsureLocalCapacity of " + std::to_string(count));
        return JNI_ERR;
    }
    Frame& frame = frames_.back();
    frame.capacity = std::max(frame.capacity, frame.live + static_cast<std::size_t>(count));
    return JNI_OK;
}

jint FakeJvm::PushLocalFrame(jint capacity) {
    if (capacity < 0) {
        Fail("PushLocalFrame of " + std::to_string(capacity));
        return JNI_ERR;
    }
    PushFrame(FrameKind::Pushed, static_cast<std::size_t>(capacity));
    return JNI_OK;
}

jobject FakeJvm::PopLocalFrame(jobject result) {
    if (frames_.back().kind != FrameKind::Pushed) {
        Fail("PopLocalFrame without a PushLocalFrame");
        return nullptr;
    }
    Object* kept = Resolve(result, "PopLocalFrame");
    PopFrame();
    return Local(kept);
}

Object* FakeJvm::Resolve(jobject ref, const char* function) {
    if (!ref)
        return nullptr;
    if (!refSet_.count(ref)) {
        Fail(std::string(function) + ": a reference this VM never made");
        return nullptr;
    }
    Ref* r = reinterpret_cast<Ref*>(ref);
    if (r->state == Ref::State::Deleted) {
        Fail(std::string(function) + ": a local reference used after DeleteLocalRef");
        return nullptr;
    }
    if (r->state == Ref::State::Ended) {
        Fail(std::string(function) + ": a local reference used after its native call returned");
        return nullptr;
    }
    return r->obj;
}

Object* FakeJvm::Deref(jobject ref) {
    return Resolve(ref, "test");
}

void FakeJvm::DeleteLocal(jobject ref) {
    if (!ref)
        return;
    if (!refSet_.count(ref)) {
        Fail("DeleteLocalRef of a reference this VM never made");
        return;
    }
    Ref* r = reinterpret_cast<Ref*>(ref);
    if (r->state == Ref::State::Deleted) {
        Fail("DeleteLocalRef of a local reference deleted before");
        return;
    }
    if (r->state == Ref::State::Ended) {
        Fail("DeleteLocalRef of a local reference whose native call returned");
        return;
    }
    r->state = Ref::State::Deleted;
    --frames_[r->frame].live;
}

std::size_t FakeJvm::LiveLocals() const {
    return frames_.back().live;
}

std::size_t FakeJvm::CallsOf(const std::string& jniFunction) const {
    auto it = callsOf_.find(jniFunction);
    return it == callsOf_.end() ? 0 : it->second;
}

Method* FakeJvm::ResolveMethod(jmethodID id, const char* function) {
    if (!id)
        return nullptr;
    if (!methodSet_.count(id)) {
        Fail(std::string(function) + ": a method ID this VM never gave out");
        return nullptr;
    }
    return reinterpret_cast<Method*>(id);
}

Class* FakeJvm::ResolveClass(jclass ref, const char* function) {
    Object* obj = Resolve(ref, function);
    if (!obj)
        return nullptr;
    if (obj->kind != Kind::Mirror) {
        Fail(std::string(function) + ": not a class reference");
        return nullptr;
    }
    return obj->mirrorOf;
}

Value FakeJvm::Invoke(Method* method, Object* self, va_list args, char expectedReturn,
                      const char* function) {
    Signature sig = ParseDescriptor(method->descriptor);
    if (IsReference(expectedReturn) ? !IsReference(sig.result) : sig.result != expectedReturn) {
        Fail(std::string(function) + " used for " + method->name + method->descriptor);
        return {};
    }
    std::vector<Value> values;
    for (std::size_t n = 0; n < sig.params.size(); ++n) {
        const char kind = sig.params[n];
        Value v;
        v.type = kind;
        switch (kind) {
        case 'J':
            v.i = va_arg(args, long long);
            break;
        case 'F':
        case 'D':
            v.d = va_arg(args, double);
            break;
        case 'L':
        case '[':
            v.obj = Resolve(va_arg(args, jobject), function);
            if (v.obj)
                CheckArgumentClass(*method, n, sig.paramClasses[n], *v.obj, function);
            break;
        default: // Z B C S I travel as int
            v.i = va_arg(args, int);
            if (kind == 'Z' && v.i != 0 && v.i != 1)
                Fail(std::string(function) + ": " + method->name + " given the boolean " +
                     std::to_string(v.i));
            break;
        }
        values.push_back(v);
    }
    return CallJava(method, self, values);
}

// A real VM takes any object for any reference parameter and fails later, or corrupts its heap:
// here the argument must be an instance of the class the descriptor names.
void FakeJvm::CheckArgumentClass(const Method& method, std::size_t index,
                                 const std::string& className, const Object& argument,
                                 const char* function) {
    const std::string where = std::string(function) + ": argument " + std::to_string(index + 1) +
                              " of " + method.owner->name + "." + method.name + method.descriptor;
    if (className.empty()) {
        Fail(where + " is an array, which the test VM does not model");
        return;
    }
    const Class* expected = LookupClass(className);
    if (!expected) {
        Fail(where + ": the test VM does not know " + className);
        return;
    }
    if (!argument.cls->IsA(expected))
        Fail(where + " is a " + argument.cls->name + ", not a " + className);
}

Value FakeJvm::CallJava(Method* method, Object* self, const std::vector<Value>& args) {
    auto thrown = throwsFrom_.find(method->name);
    if (thrown != throwsFrom_.end()) {
        events_.push_back(method->owner->name + "." + method->name + " threw " + thrown->second);
        Throw(thrown->second, JavaName(method->name.c_str()));
        Value zero;
        zero.type = ParseDescriptor(method->descriptor).result;
        return zero;
    }
    return method->body(self, args);
}

void FakeJvm::Throw(const std::string& throwableClass, const std::u16string& message) {
    Class* cls = LookupClass(throwableClass);
    if (!cls)
        cls = &DefineClass(throwableClass, LookupClass("java/lang/Throwable"));
    Object* t = NewInstance(cls);
    t->text = message;
    pending_ = t;
}

std::string FakeJvm::PendingClass() const {
    return pending_ ? pending_->cls->name : "";
}

void FakeJvm::ThrowFrom(const std::string& method, const std::string& throwableClass) {
    throwsFrom_[method] = throwableClass;
}

Object* FakeJvm::LastVector(const std::string& setter) const {
    auto it = lastVectors_.find(setter);
    return it == lastVectors_.end() ? nullptr : it->second;
}

Class& FakeJvm::DefineClass(const std::string& name, Class* super) {
    classes_.push_back(std::make_unique<Class>());
    Class& cls = *classes_.back();
    cls.name = name;
    cls.super =
        super ? super : (name == "java/lang/Object" ? nullptr : LookupClass("java/lang/Object"));
    Class* classClass = LookupClass("java/lang/Class");
    objects_.push_back(std::make_unique<Object>());
    cls.mirror = objects_.back().get();
    cls.mirror->cls = classClass; // fixed up for the first classes in DefineLibrary
    cls.mirror->kind = Kind::Mirror;
    cls.mirror->mirrorOf = &cls;
    return cls;
}

Class* FakeJvm::LookupClass(const std::string& name) const {
    for (const auto& c : classes_)
        if (c->name == name)
            return c.get();
    return nullptr;
}

void FakeJvm::DefineMethod(Class& cls, const std::string& name, const std::string& descriptor,
                           bool isStatic, Body body) {
    auto m = std::make_unique<Method>();
    m->owner = &cls;
    m->name = name;
    m->descriptor = descriptor;
    m->isStatic = isStatic;
    m->body = std::move(body);
    methodSet_.insert(m.get());
    cls.methods.push_back(std::move(m));
}

void FakeJvm::RemoveMethod(const std::string& className, const std::string& methodName) {
    Class* cls = LookupClass(className);
    if (!cls)
        return;
    cls->removed.insert(methodName);
    for (auto it = cls->methods.begin(); it != cls->methods.end();) {
        if ((*it)->name == methodName) {
            methodSet_.erase(it->get());
            removedMethods_.push_back(std::move(*it));
            it = cls->methods.erase(it);
        } else {
            ++it;
        }
    }
}

void FakeJvm::HideClass(const std::string& name) {
    if (Class* cls = LookupClass(name))
        cls->findable = false;
}

Object* FakeJvm::NewInstance(Class* cls) {
    objects_.push_back(std::make_unique<Object>());
    Object* obj = objects_.back().get();
    obj->cls = cls;
    if (cls->IsA(LookupClass("java/lang/String")))
        obj->kind = Kind::String;
    else if (cls->IsA(LookupClass("java/util/Vector")))
        obj->kind = Kind::Vector;
    else if (cls->IsA(LookupClass("java/util/Hashtable")))
        obj->kind = Kind::Properties;
    else if (cls->IsA(LookupClass("java/lang/Throwable")))
        obj->kind = Kind::Throwable;
    return obj;
}

Object* FakeJvm::NewStringObject(const std::u16string& text) {
    Object* s = NewInstance(LookupClass("java/lang/String"));
    s->text = text;
    return s;
}

Object* FakeJvm::NewVectorObject() {
    return NewInstance(LookupClass("java/util/Vector"));
}

void FakeJvm::FailNext(std::initializer_list<const char*> functions, int skip) {
    auto left = std::make_shared<int>(skip);
    for (const char* function : functions)
        failAfter_[function] = left;
}

bool FakeJvm::FailsNow(const char* function) {
    auto it = failAfter_.find(function);
    if (it == failAfter_.end())
        return false;
    const std::shared_ptr<int> left = it->second;
    if ((*left)-- > 0)
        return false;
    for (auto f = failAfter_.begin(); f != failAfter_.end();)
        f = f->second == left ? failAfter_.erase(f) : std::next(f);
    Throw("java/lang/OutOfMemoryError", JavaName(function));
    return true;
}

jobject FakeJvm::NewStringChecked(const std::u16string& text, const char* function) {
    if (FailsNow(function))
        return nullptr;
    return Local(NewStringObject(text));
}

std::u16string FakeJvm::Text(const Object* string) {
    return string && string->kind == Kind::String ? string->text : std::u16string();
}

std::vector<std::u16string> FakeJvm::VectorTexts(const Object* vector) const {
    std::vector<std::u16string> out;
    if (vector)
        for (const Object* e : vector->elements)
            out.push_back(e && e->kind == Kind::String ? e->text : u"<not a String>");
    return out;
}

const jchar* FakeJvm::PinChars(Object* string) {
    Pin pin;
    pin.string = string;
    // Exactly the string's characters: JNI gives no terminating zero here.
    pin.chars.reset(new jchar[string->text.size() + 1]);
    std::memcpy(pin.chars.get(), string->text.data(), string->text.size() * sizeof(jchar));
    pin.chars[string->text.size()] = 0xFFFF; // not a terminator, so code that expects one shows
    const jchar* p = pin.chars.get();
    pins_[p] = std::move(pin);
    return p;
}

const char* FakeJvm::PinUtf(Object* string) {
    std::string utf = ToModifiedUtf8(string->text);
    Pin pin;
    pin.string = string;
    pin.utf.reset(new char[utf.size() + 1]);
    std::memcpy(pin.utf.get(), utf.c_str(), utf.size() + 1);
    const char* p = pin.utf.get();
    pins_[p] = std::move(pin);
    return p;
}

void FakeJvm::Unpin(const void* buffer, Object* string, bool utf, const char* function) {
    auto it = pins_.find(buffer);
    if (!buffer || it == pins_.end() || (utf ? !it->second.utf : !it->second.chars)) {
        Fail(std::string(function) + ": a buffer this VM did not hand out, or released twice");
        return;
    }
    if (it->second.string != string)
        Fail(std::string(function) + ": released with another string than it came from");
    pins_.erase(it);
}

void FakeJvm::CheckPinsReleased(const char* when) {
    for (const auto& p : pins_)
        Fail(std::string(p.second.utf ? "GetStringUTFChars" : "GetStringChars") + " buffer of \"" +
             Utf8(p.second.string->text) + "\" not released " + when);
    pins_.clear();
}

void FakeJvm::SetProperty(const std::u16string& key, const std::u16string& value) {
    for (auto& e : properties_->entries)
        if (Text(e.first) == key) {
            e.second = NewStringObject(value);
            return;
        }
    properties_->entries.emplace_back(NewStringObject(key), NewStringObject(value));
}

void FakeJvm::RemoveProperty(const std::u16string& key) {
    auto& es = properties_->entries;
    for (auto it = es.begin(); it != es.end(); ++it)
        if (Text(it->first) == key) {
            es.erase(it);
            return;
        }
}

std::optional<std::u16string> FakeJvm::Property(const std::u16string& key) const {
    for (const auto& e : properties_->entries)
        if (Text(e.first) == key)
            return e.second ? std::optional<std::u16string>(Text(e.second)) : std::nullopt;
    return std::nullopt;
}

void FakeJvm::DefineLibrary() {
    Class& object = DefineClass("java/lang/Object");
    Class& classClass = DefineClass("java/lang/Class");
    object.mirror->cls = &classClass;
    classClass.mirror->cls = &classClass;
    DefineMethod(object, "<init>", "()V", false,
                 [](Object*, const std::vector<Value>&) { return Value::Void(); });
    DefineClass("java/lang/String");
    Class& throwable = DefineClass("java/lang/Throwable");
    Class& error = DefineClass("java/lang/Error", &throwable);
    Class& linkage = DefineClass("java/lang/LinkageError", &error);
    DefineClass("java/lang/NoClassDefFoundError", &linkage);
    Class& incompatible = DefineClass("java/lang/IncompatibleClassChangeError", &linkage);
    DefineClass("java/lang/NoSuchMethodError", &incompatible);
    Class& vmError = DefineClass("java/lang/VirtualMachineError", &error);
    DefineClass("java/lang/OutOfMemoryError", &vmError);

    // java.util.Vector: what the runtime lists need, plus size/elementAt for Java-side checks.
    Class& vector = DefineClass("java/util/Vector");
    DefineMethod(vector, "<init>", "()V", false,
                 [](Object*, const std::vector<Value>&) { return Value::Void(); });
    DefineMethod(vector, "addElement", "(Ljava/lang/Object;)V", false,
                 [](Object* self, const std::vector<Value>& a) {
                     self->elements.push_back(a[0].obj);
                     return Value::Void();
                 });
    DefineMethod(vector, "size", "()I", false, [](Object* self, const std::vector<Value>&) {
        Value v;
        v.type = 'I';
        v.i = static_cast<long long>(self->elements.size());
        return v;
    });

    // java.util.Properties inherits get and put from Hashtable; keys match by String text.
    Class& hashtable = DefineClass("java/util/Hashtable");
    auto find = [](Object* self, Object* key) -> std::pair<Object*, Object*>* {
        for (auto& e : self->entries)
            if (e.first == key || (e.first && key && e.first->kind == Kind::String &&
                                   key->kind == Kind::String && e.first->text == key->text))
                return &e;
        return nullptr;
    };
    DefineMethod(hashtable, "get", "(Ljava/lang/Object;)Ljava/lang/Object;", false,
                 [find](Object* self, const std::vector<Value>& a) {
                     auto* e = find(self, a[0].obj);
                     return Value::Ref(e ? e->second : nullptr);
                 });
    DefineMethod(hashtable, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;",
                 false, [this, find](Object* self, const std::vector<Value>& a) {
                     if (!a[0].obj || !a[1].obj) {
                         Throw("java/lang/NullPointerException", u"put");
                         return Value::Ref(nullptr);
                     }
                     auto* e = find(self, a[0].obj);
                     Object* previous = e ? e->second : nullptr;
                     if (e)
                         e->second = a[1].obj;
                     else
                         self->entries.emplace_back(a[0].obj, a[1].obj);
                     return Value::Ref(previous);
                 });
    Class& properties = DefineClass("java/util/Properties", &hashtable);
    properties_ = NewInstance(&properties);
    SetProperty(u"java.home", u"C:\\Program Files\\Java\\j2re1.4.1");
    SetProperty(u"user.home", u"C:\\java-default-home");

    Class& system = DefineClass("java/lang/System");
    DefineMethod(system, "getProperties", "()Ljava/util/Properties;", true,
                 [this](Object*, const std::vector<Value>&) {
                     events_.push_back("System.getProperties()");
                     return Value::Ref(properties_);
                 });

    DefineClass("zorvik/plugin/panel/VelunorPlatform");

    // The panel and the dialogs are made from their Java declarations, by descriptor: panel
    // queries answer what the test set, setters record their argument, dialogs record the call.
    Class& controlPanel = DefineClass("zorvik/plugin/panel/ControlPanel");
    Class& panel = DefineClass("zorvik/plugin/panel/TestPanel", &controlPanel);
    Class& browserPanel = DefineClass("zorvik/plugin/panel/BrowserPanel");
    const auto javap = ParseJavap(
#include "fakejvm_javap.inc"
    );
    for (Class* cls : {&system, &vector, &hashtable, &properties, &controlPanel, &browserPanel}) {
        auto declared = javap.find(cls->name);
        if (declared == javap.end() || declared->second.empty()) {
            Fail("javap declares nothing for " + cls->name);
            continue;
        }
        cls->declared = declared->second;
    }
    for (const Declared& d : controlPanel.declared) {
        const std::string name = d.name;
        if (name == "<init>" || d.isStatic) {
            continue;
        } else if (d.descriptor == "()Z") {
            DefineMethod(panel, name, d.descriptor, false,
                         [this, name](Object*, const std::vector<Value>&) {
                             events_.push_back("panel." + name + "()");
                             return Value::Bool(answers_[name]);
                         });
        } else if (d.descriptor == "(Z)V" || d.descriptor == "(Ljava/util/Vector;)V") {
            DefineMethod(panel, name, d.descriptor, false,
                         [this, name](Object*, const std::vector<Value>& a) {
                             events_.push_back("panel." + name + "(" + Show(a[0]) + ")");
                             if (a[0].type == 'L')
                                 lastVectors_[name] = a[0].obj;
                             return Value::Void();
                         });
        } else {
            Fail("the test VM has no stand-in for ControlPanel." + name + d.descriptor);
        }
    }
    for (const Declared& d : browserPanel.declared) {
        const std::string name = d.name;
        if (!d.isStatic || (d.descriptor != "()Z" && d.descriptor != "()V")) {
            Fail("the test VM has no stand-in for BrowserPanel." + name + d.descriptor);
            continue;
        }
        const bool answers = d.descriptor == "()Z";
        DefineMethod(browserPanel, name, d.descriptor, true,
                     [this, name, answers](Object*, const std::vector<Value>&) {
                         events_.push_back("BrowserPanel." + name + "()");
                         return answers ? Value::Bool(answers_[name]) : Value::Void();
                     });
    }
    // The JDK classes' bodies are written here; each must be one javap declares.
    for (const Class* cls : {&system, &vector, &hashtable, &properties}) {
        for (const auto& m : cls->methods) {
            if (!Declares(*cls, m->name, m->descriptor, m->isStatic))
                Fail("the test VM's " + cls->name + "." + m->name + m->descriptor +
                     " is not what javap declares");
        }
    }
    panel_ = NewInstance(&panel);
}

FakeJvm::NativeFrame::NativeFrame(FakeJvm& jvm) : jvm_(jvm) {
    jvm_.PushFrame(FrameKind::Native, kLocalCapacity);
    jvm_.thrownToCaller_.clear();
    jvm_.uncheckedJavaCall_ = nullptr;
}

FakeJvm::NativeFrame::~NativeFrame() {
    // Returning to Java right after a Java call is allowed: the caller sees the exception.
    jvm_.uncheckedJavaCall_ = nullptr;
    jvm_.CheckPinsReleased("before the native returned");
    jvm_.thrownToCaller_ = jvm_.PendingClass();
    jvm_.pending_ = nullptr;
    while (jvm_.frames_.back().kind == FrameKind::Pushed) {
        jvm_.Fail("a PushLocalFrame not popped before the native returned");
        jvm_.PopFrame();
    }
    jvm_.lastNativePeak_ = jvm_.frames_.back().peak;
    jvm_.PopFrame();
}

jclass FakeJvm::NativeFrame::PlatformClass() {
    return static_cast<jclass>(
        jvm_.Local(jvm_.LookupClass("zorvik/plugin/panel/VelunorPlatform")->mirror));
}

jobject FakeJvm::NativeFrame::Panel() {
    return jvm_.Local(jvm_.panel_);
}

jstring FakeJvm::NativeFrame::String(const std::u16string& text) {
    return static_cast<jstring>(jvm_.Local(jvm_.NewStringObject(text)));
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned long c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace fakejvm
