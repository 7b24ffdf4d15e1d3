// The body of the native showURL: opens a URL in a new window of Internet Explorer's application
// object.
#include "common/owner.h"
#include "common/result.h"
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

// Puts VT_BSTR holding text into variant, or VT_ERROR E_OUTOFMEMORY when no BSTR can be had.
void PutText(UniqueVariant& variant, const std::wstring& text) {
    VARIANT* value = variant.Put();
    BSTR bstr = ole::AllocString(text.c_str());
    if (bstr != nullptr) {
        V_VT(value) = VT_BSTR;
        V_BSTR(value) = bstr;
    } else {
        V_VT(value) = VT_ERROR;
        V_ERROR(value) = E_OUTOFMEMORY;
    }
}

HRESULT Navigate(JNIEnv* env, jstring url, const UniqueCom<IWebBrowser2>& browser) {
    const SmartJStringRef urlRef(env, url);
    if (urlRef.Get() == nullptr) {
        return E_OUTOFMEMORY; // url is not null: the VM could not make the reference
    }
    // The URL's UTF-16 characters as Java holds them: non-ASCII URLs reach the browser intact.
    std::wstring text;
    if (!CopyJavaString(env, urlRef.Get(), &text)) {
        return E_OUTOFMEMORY; // the VM's OutOfMemoryError is pending
    }
    UniqueVariant target;
    PutText(target, text);
    // One empty VARIANT stands for the flags, the target frame, the post data and the headers.
    UniqueVariant empty;
    browser->put_Visible(VARIANT_TRUE);
    return browser->Navigate2(target.Address(), empty.Address(), empty.Address(), empty.Address(),
                              empty.Address());
}

jboolean ShowUrl(JNIEnv* env, jstring url) {
    if (url == nullptr) {
        return JNI_FALSE; // COM untouched
    }
    // COM on this thread for the span of the call. CoInitialize answers S_FALSE when the thread
    // already has a single-threaded apartment; that too is balanced by CoUninitialize. A thread
    // in another apartment (RPC_E_CHANGED_MODE) keeps it and is not uninitialised.
    const ComLibraries libraries;
    const UniqueApartment apartment(ole::Initialize());
    UniqueCom<IWebBrowser2> browser;
    HRESULT result = ole::CreateInstance(kInternetExplorerClsid, nullptr, CLSCTX_ALL,
                                         kWebBrowser2Iid, PutVoid(browser));
    if (SUCCEEDED(result)) {
        result = Navigate(env, url, browser);
    }
    // The window Navigate2 opened stays open; the browser is released before COM goes.
    return SUCCEEDED(result) ? JNI_TRUE : JNI_FALSE;
}

} // namespace

jboolean RunShowUrl(JNIEnv* env, jstring url) noexcept {
    return GuardNative<jboolean>(JNI_FALSE, [&] { return ShowUrl(env, url); });
}

} // namespace cordreg
