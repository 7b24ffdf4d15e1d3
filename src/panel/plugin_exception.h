// Exceptions of the control-panel bridge: raised by the JNI holders, caught by the natives, whose
// guard tells a debugger their text.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/result.h"

namespace cordreg {

// Root of the bridge's exceptions. Raised by value; owns nothing.
class PluginException {
public:
    // Copies the code's text into buffer when length is at least 40; never writes more than
    // length bytes (a longer text is cut short, still zero-terminated).
    virtual void GetErrorMessage(char* buffer, DWORD length) const = 0;

protected:
    PluginException() = default;
    PluginException(const PluginException&) = default;
    PluginException& operator=(const PluginException&) = default;
    ~PluginException() = default;
};

// A class or one of its members could not be found.
class SmartJClassRefException : public PluginException {
public:
    enum : std::int32_t { kInvalidMethod = 0, kInvalidField = 1, kClassNotFound = 2 };

    explicit SmartJClassRefException(std::int32_t code) : code_(code) {}
    std::int32_t Code() const { return code_; }
    void GetErrorMessage(char* buffer, DWORD length) const override;

private:
    std::int32_t code_;
};

// A holder was given a null reference or a null environment.
class SmartJavaRefException : public PluginException {
public:
    enum : std::int32_t {
        kNullJavaReference = 0,
        kNullJniEnv = 1,
        kNullGlobalReference = 2,
        kNullLocalReference = 3,
    };

    explicit SmartJavaRefException(std::int32_t code) : code_(code) {}
    std::int32_t Code() const { return code_; }
    void GetErrorMessage(char* buffer, DWORD length) const override;

private:
    std::int32_t code_;
};

// Tells a debugger (OutputDebugStringA) the text of an exception that ended a native: the native
// itself can only return nothing, null or false.
void TellDebugger(const PluginException& error) noexcept;

// Runs the body of a native as GuardBoundary does; a PluginException that escapes it is told to a
// debugger before the native answers failed.
template <typename Result, typename Body> Result GuardNative(Result failed, Body&& body) noexcept {
    return GuardBoundary(failed, [&]() -> Result {
        try {
            return body();
        } catch (const PluginException& error) {
            TellDebugger(error);
            return failed;
        }
    });
}

} // namespace cordreg
