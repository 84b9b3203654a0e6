// Initialisation per thread and activation through HKCR\CLSID\{...}\InprocServer32 or LocalServer32.
#include "com/guid_text.h"
#include "com/local_activation.h"
#include "com/registry_text.h"
#include "com/server_library.h"

#include <ntsys/text.h>

#include <atomic>
#include <cstring>

namespace {

thread_local int t_initialised = 0;        // CoInitializeEx calls of this thread not yet undone.
thread_local DWORD t_model = 0;            // The threading model this thread chose first.
std::atomic<int> g_initialised_threads{0}; // Threads with COM initialised.

std::string class_key(REFCLSID clsid) {
    return "CLSID\\" + ntsys::com::guid_to_text(clsid);
}

} // namespace

extern "C" {

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
    // Other flags are masked off, so just the apartment bit is compared. A thread that began with
    // COINIT_APARTMENTTHREADED and now asks for 0 gets RPC_E_CHANGED_MODE, and its count stays as
    // it was: that call needs no CoUninitialize.
    DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_initialised > 0 && model != t_model)
        return RPC_E_CHANGED_MODE;
    // S_FALSE is a success and has been counted, so it needs a CoUninitialize of its own.
    if (t_initialised++ > 0)
        return S_FALSE;
    t_model = model;
    ++g_initialised_threads;
    return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    if (t_initialised == 0)
        return;
    // The global count is touched only when this thread's own reaches zero. With two calls on one
    // thread and one on another, the third undo frees the libraries.
    if (--t_initialised == 0 && --g_initialised_threads == 0)
        ntsys::com::free_unused_libraries();
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (t_initialised == 0)
        return CO_E_NOTINITIALIZED;
    // An in-process server wins when both contexts are allowed: once a path is registered its
    // result is final, even a failure. A missing or empty path falls through to the local server.
    if (dwClsContext & CLSCTX_INPROC_SERVER) {
        auto path =
            ntsys::com::read_registry_text(HKEY_CLASSES_ROOT, class_key(rclsid) + "\\InprocServer32", "");
        if (path && !path->empty())
            return ntsys::com::get_class_object_from(*path, rclsid, riid, ppv);
    }
    if (dwClsContext & CLSCTX_LOCAL_SERVER)
        return ntsys::com::get_local_class_object(rclsid, riid, ppv);
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = S_OK;
    // A local server that is just ending turns a client away; the next attempt starts a fresh one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        IClassFactory* factory = nullptr;
        hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory));
        // Failing to get the factory ends the loop at once; only the two codes below, coming from
        // CreateInstance, earn another attempt, up to three in all.
        if (FAILED(hr))
            return hr;
        hr = factory->CreateInstance(pUnkOuter, riid, ppv);
        factory->Release();
        if (hr != CO_E_SERVER_STOPPING && hr != RPC_E_DISCONNECTED)
            break;
    }
    return hr;
}

void CoFreeUnusedLibraries() {
    ntsys::com::free_unused_libraries();
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpszProgID || !lpclsid)
        return E_INVALIDARG;
    std::string progid = ntsys::to_utf8(lpszProgID);
    // A backslash would reach into a deeper key: `A\B` would read the default value of A\B\CLSID.
    if (progid.empty() || progid.find('\\') != std::string::npos)
        return CO_E_CLASSSTRING;
    auto text = ntsys::com::read_registry_text(HKEY_CLASSES_ROOT, progid + "\\CLSID", "");
    auto clsid = text ? ntsys::com::guid_from_text(std::string_view(*text)) : std::nullopt;
    if (!clsid)
        return CO_E_CLASSSTRING;
    *lpclsid = *clsid;
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    auto text = ntsys::com::read_registry_text(HKEY_CLASSES_ROOT, class_key(clsid) + "\\ProgID", "");
    if (!text)
        return REGDB_E_CLASSNOTREG;
    std::u16string wide = ntsys::to_utf16(*text);
    // The caller owns this copy and frees it with CoTaskMemFree. The extra unit holds the
    // terminator: a ProgID of four letters takes five.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *lplpszProgID = copy;
    return S_OK;
}
}
