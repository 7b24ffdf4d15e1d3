// The native showURL: opens a URL in a new window of Internet Explorer's application object.
#include "zorvik_plugin_panel_VelunorPlatform.h"

#include "panel/java_refs.h"
#include "panel/java_text.h"
#include "panel/panel.h"

#include <windows.h>

#include <exdisp.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>

namespace cordreg {
namespace {

// Internet Explorer's application object and its browser interface.
constexpr CLSID kInternetExplorerClsid = {
    0x0002DF01, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kWebBrowser2Iid = {
    0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
// In-process, handler, local and remote servers alike: the browser may be served from any.
static_assert(CLSCTX_ALL == 0x17, "CLSCTX_ALL");

// COM on this thread for the span of the call. CoInitialize answers S_FALSE when the thread
// already has a single-threaded apartment; that too is balanced by CoUninitialize. A thread
// in another apartment (RPC_E_CHANGED_MODE) keeps it and is not uninitialised.
class ComApartment {
public:
    ComApartment() : result_(CoInitialize(nullptr)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

// One interface pointer, released when the holder goes.
template <typename T> class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (ptr_ != nullptr) {
            ptr_->Release();
        }
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    void** Out() { return reinterpret_cast<void**>(&ptr_); }
    T* operator->() const { return ptr_; }

private:
    T* ptr_ = nullptr;
};

// A VARIANT that is cleared (freeing its BSTR) when the holder goes.
class VariantHolder {
public:
    VariantHolder() { VariantInit(&value_); }
    ~VariantHolder() { VariantClear(&value_); }
    VariantHolder(const VariantHolder&) = delete;
    VariantHolder& operator=(const VariantHolder&) = delete;
    VARIANT* Get() { return &value_; }

    // VT_BSTR holding text, or VT_ERROR E_OUTOFMEMORY when no BSTR can be had.
    void SetText(const std::wstring& text) {
        VariantClear(&value_);
        BSTR bstr = SysAllocString(text.c_str());
        if (bstr != nullptr) {
            V_VT(&value_) = VT_BSTR;
            V_BSTR(&value_) = bstr;
        } else {
            V_VT(&value_) = VT_ERROR;
            V_ERROR(&value_) = E_OUTOFMEMORY;
        }
    }

private:
    VARIANT value_;
};

HRESULT Navigate(JNIEnv* env, jstring url, const ComRef<IWebBrowser2>& browser) {
    const SmartJStringRef urlRef(env, url);
    // The URL's UTF-16 characters as Java holds them: non-ASCII URLs reach the browser intact.
    std::wstring text;
    if (!CopyJavaString(env, urlRef.Get(), &text)) {
        return E_OUTOFMEMORY; // the VM's OutOfMemoryError is pending
    }
    VariantHolder target;
    target.SetText(text);
    // One empty VARIANT stands for the flags, the target frame, the post data and the headers.
    VariantHolder empty;
    browser->put_Visible(VARIANT_TRUE);
    return browser->Navigate2(target.Get(), empty.Get(), empty.Get(), empty.Get(), empty.Get());
}

jboolean ShowUrl(JNIEnv* env, jstring url) {
    if (url == nullptr) {
        return JNI_FALSE; // COM untouched
    }
    const ComApartment apartment;
    ComRef<IWebBrowser2> browser;
    HRESULT result = CoCreateInstance(kInternetExplorerClsid, nullptr, CLSCTX_ALL, kWebBrowser2Iid,
                                      browser.Out());
    if (SUCCEEDED(result)) {
        result = Navigate(env, url, browser);
    }
    // The window Navigate2 opened stays open; the browser is released before COM goes.
    return SUCCEEDED(result) ? JNI_TRUE : JNI_FALSE;
}

} // namespace
} // namespace cordreg

JNIEXPORT jboolean JNICALL Java_zorvik_plugin_panel_VelunorPlatform_showURL(JNIEnv* env, jclass,
                                                                            jstring url) {
    return cordreg::RunNative<jboolean>(JNI_FALSE, [&] { return cordreg::ShowUrl(env, url); });
}
