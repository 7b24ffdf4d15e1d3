// JNI holders: lookups that raise on failure, calls that pass their arguments on unchanged.
#include "panel/java_refs.h"

#include "common/owner.h"

#include <cstdarg>

namespace cordreg {

template class SmartJavaRef<jobject>;
template class SmartJavaRef<jclass>;
template class SmartJavaRef<jstring>;

namespace {

// Ends a va_list on every way out of the call that uses it, a raising lookup included.
void EndArguments(va_list* args) noexcept {
    va_end(*args);
}
using UniqueArguments = Owner<NullHandleTraits<va_list*, EndArguments>>;

} // namespace

SmartJClassRef::SmartJClassRef(JNIEnv* env, const char* name) : SmartJavaRef(env) {
    ref_ = env_->FindClass(name);
    if (ref_ == nullptr) {
        // The VM's NoClassDefFoundError stays pending for the native's caller.
        throw SmartJClassRefException(SmartJClassRefException::kClassNotFound);
    }
}

jmethodID SmartJClassRef::GetMethodID(const char* name, const char* descriptor) const {
    jmethodID id = env_->GetMethodID(ref_, name, descriptor);
    if (id == nullptr) {
        throw SmartJClassRefException(SmartJClassRefException::kInvalidMethod);
    }
    return id;
}

jmethodID SmartJClassRef::GetStaticMethodID(const char* name, const char* descriptor) const {
    jmethodID id = env_->GetStaticMethodID(ref_, name, descriptor);
    if (id == nullptr) {
        throw SmartJClassRefException(SmartJClassRefException::kInvalidMethod);
    }
    return id;
}

jobject SmartJClassRef::NewObject(const char* name, const char* descriptor, ...) const {
    const jmethodID id = GetMethodID(name, descriptor);
    va_list args;
    va_start(args, descriptor);
    const UniqueArguments end(&args);
    return env_->NewObjectV(ref_, id, args);
}

jboolean SmartJClassRef::CallStaticBooleanMethod(const char* name, const char* descriptor,
                                                 ...) const {
    const jmethodID id = GetStaticMethodID(name, descriptor);
    va_list args;
    va_start(args, descriptor);
    const UniqueArguments end(&args);
    return env_->CallStaticBooleanMethodV(ref_, id, args);
}

void SmartJClassRef::CallStaticVoidMethod(const char* name, const char* descriptor, ...) const {
    const jmethodID id = GetStaticMethodID(name, descriptor);
    va_list args;
    va_start(args, descriptor);
    const UniqueArguments end(&args);
    env_->CallStaticVoidMethodV(ref_, id, args);
}

SmartJObjectRef::SmartJObjectRef(JNIEnv* env, jobject obj) : SmartJavaRef(env) {
    ref_ = env_->NewLocalRef(obj);
}

jclass SmartJObjectRef::GetObjectClass() const {
    if (ref_ == nullptr) {
        throw SmartJavaRefException(SmartJavaRefException::kNullJavaReference);
    }
    // Null only when the VM could not make the reference (its OutOfMemoryError is pending): a
    // lookup on a null class would be JNI misuse, which a real VM answers with a crash.
    jclass cls = env_->GetObjectClass(ref_);
    if (cls == nullptr) {
        throw SmartJavaRefException(SmartJavaRefException::kNullLocalReference);
    }
    return cls;
}

jboolean SmartJObjectRef::CallBooleanMethod(const char* name, const char* descriptor, ...) const {
    // The class holder deletes the class reference also when the lookup raises.
    const SmartJClassRef cls(env_, GetObjectClass());
    const jmethodID id = cls.GetMethodID(name, descriptor);
    va_list args;
    va_start(args, descriptor);
    const UniqueArguments end(&args);
    return env_->CallBooleanMethodV(ref_, id, args);
}

void SmartJObjectRef::CallVoidMethod(const char* name, const char* descriptor, ...) const {
    const SmartJClassRef cls(env_, GetObjectClass());
    const jmethodID id = cls.GetMethodID(name, descriptor);
    va_list args;
    va_start(args, descriptor);
    const UniqueArguments end(&args);
    env_->CallVoidMethodV(ref_, id, args);
}

SmartJStringRef::SmartJStringRef(JNIEnv* env, jstring str) : SmartJavaRef(env) {
    ref_ = static_cast<jstring>(env_->NewLocalRef(str));
}

} // namespace cordreg
