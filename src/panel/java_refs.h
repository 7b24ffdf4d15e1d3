// Holders of JNI local references: each deletes the one reference it holds when it goes.
#pragma once

#include <jni.h>

#include "panel/plugin_exception.h"

namespace cordreg {

// One local reference of kind Ref (jobject, jclass or jstring) and the JNIEnv of the native
// call it belongs to. Holders live inside one native call, on its thread.
template <typename Ref> class SmartJavaRef {
public:
    explicit SmartJavaRef(JNIEnv* env) : SmartJavaRef(env, nullptr) {}
    // Adopts ref, null included: the holder deletes it.
    SmartJavaRef(JNIEnv* env, Ref ref) : ref_(ref), env_(RequireEnv(env)) {}
    virtual ~SmartJavaRef() {
        if (env_ != nullptr && ref_ != nullptr) {
            env_->DeleteLocalRef(ref_);
        }
    }
    SmartJavaRef(const SmartJavaRef&) = delete;
    SmartJavaRef& operator=(const SmartJavaRef&) = delete;

    Ref Get() const { return ref_; }
    JNIEnv* Env() const { return env_; }

protected:
    Ref ref_;
    JNIEnv* env_;

private:
    static JNIEnv* RequireEnv(JNIEnv* env) {
        if (env == nullptr) {
            throw SmartJavaRefException(SmartJavaRefException::kNullJniEnv);
        }
        return env;
    }
};

extern template class SmartJavaRef<jobject>;
extern template class SmartJavaRef<jclass>;
extern template class SmartJavaRef<jstring>;

// A class: found by its slash-separated name, or adopted from a class reference.
class SmartJClassRef : public SmartJavaRef<jclass> {
public:
    // FindClass(name); raises SmartJClassRefException kClassNotFound when there is none.
    SmartJClassRef(JNIEnv* env, const char* name);
    // Adopts cls: the holder deletes it.
    SmartJClassRef(JNIEnv* env, jclass cls) : SmartJavaRef(env, cls) {}
    ~SmartJClassRef() override = default;

    // Both raise SmartJClassRefException kInvalidMethod when the class has no such method.
    jmethodID GetMethodID(const char* name, const char* descriptor) const;
    jmethodID GetStaticMethodID(const char* name, const char* descriptor) const;

    // Arguments travel as a C variable argument list: Java booleans as the ints 0 and 1.
    // The new object is a local reference that belongs to the caller.
    jobject NewObject(const char* name, const char* descriptor, ...) const;
    jboolean CallStaticBooleanMethod(const char* name, const char* descriptor, ...) const;
    void CallStaticVoidMethod(const char* name, const char* descriptor, ...) const;
};

// An object, held through a local reference of the holder's own.
class SmartJObjectRef : public SmartJavaRef<jobject> {
public:
    // Holds NewLocalRef(obj); the caller's reference stays the caller's.
    SmartJObjectRef(JNIEnv* env, jobject obj);
    ~SmartJObjectRef() override = default;

    // The object's class, a local reference that belongs to the caller. Raises
    // SmartJavaRefException kNullJavaReference for a null holder, before any JNI call, and
    // kNullLocalReference when the VM gives no class reference.
    jclass GetObjectClass() const;

    // Looks the method up on the object's run-time class, anew on every call.
    jboolean CallBooleanMethod(const char* name, const char* descriptor, ...) const;
    void CallVoidMethod(const char* name, const char* descriptor, ...) const;
};

// A string, held through a local reference of the holder's own.
class SmartJStringRef : public SmartJavaRef<jstring> {
public:
    SmartJStringRef(JNIEnv* env, jstring str);
    ~SmartJStringRef() override = default;
};

} // namespace cordreg
