// The server program's side of local activation: offering class objects, serving their calls, and
// the program's self-registration switches.
#include "com/guid_text.h"
#include "com/registry_text.h"
#include "com/server_process.h"

#include "core/system.h"

#include <ntsys/com_server.h>

#include <strings.h>

#include <cstdio>
#include <vector>

extern "C" {

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister) {
    // The cookie is zeroed before the context and flags are checked, so a registration refused for
    // those leaves 0. The context may carry other bits beside CLSCTX_LOCAL_SERVER, but the flags
    // must equal REGCLS_MULTIPLEUSE exactly.
    if (!pUnk || !lpdwRegister)
        return E_INVALIDARG;
    *lpdwRegister = 0;
    // Only servers in their own process for any number of clients are offered.
    if (!(dwClsContext & CLSCTX_LOCAL_SERVER) || flags != REGCLS_MULTIPLEUSE)
        return E_INVALIDARG;
    return ntsys::com::ServerProcess::get().register_class(rclsid, pUnk, lpdwRegister);
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    return ntsys::com::ServerProcess::get().revoke_class(dwRegister);
}
}

namespace ntsys {

namespace {

enum class Switch { None, Register, Unregister, Embedding };

// The first recognised switch wins, in upper or lower case and after either prefix; other words
// and unknown switches are passed over. "-x /regserver -Embedding" gives Register.
Switch switch_of(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (*word != '-' && *word != '/')
            continue;
        ++word;
        if (::strcasecmp(word, "RegServer") == 0)
            return Switch::Register;
        if (::strcasecmp(word, "UnregServer") == 0)
            return Switch::Unregister;
        if (::strcasecmp(word, "Embedding") == 0)
            return Switch::Embedding;
    }
    return Switch::None;
}

// Returns the exit code 1 so that callers can report and return in one statement.
int failed(const char* what, HRESULT hr) {
    std::fprintf(stderr, "Could not %s: 0x%08X\n", what, static_cast<unsigned>(hr));
    return 1;
}

// Stops at the first failure, and the classes already registered stay so. The type library comes
// last, so it is reached only when the classes succeeded.
int register_all(const LocalClass* classes, size_t count) {
    std::string path = system::executable_path();
    for (size_t i = 0; i < count; ++i) {
        if (HRESULT hr = register_local_class(classes[i], path); FAILED(hr))
            return failed("REGISTER the class", hr);
    }
    if (HRESULT hr = register_type_library_of(path); FAILED(hr))
        return failed("REGISTER the type library", hr);
    return 0;
}

// Goes on after a failure, so one stuck entry does not keep the rest registered; the result stays
// 1 once a step has failed.
int unregister_all(const LocalClass* classes, size_t count) {
    int result = 0;
    for (size_t i = 0; i < count; ++i) {
        if (HRESULT hr = unregister_local_class(classes[i]); FAILED(hr))
            result = failed("REMOVE the class", hr);
    }
    if (HRESULT hr = unregister_type_library_of(system::executable_path()); FAILED(hr))
        result = failed("REMOVE the type library", hr);
    return result;
}

// Serves only when the whole list could be offered: a failed registration ends the loop and skips
// serving. Cookies exist only for classes that were offered, so the cleanup revokes just those,
// before CoUninitialize. With three classes and a failure at the second, one cookie is revoked and
// 1 is returned.
int serve(const LocalClass* classes, IClassFactory* const* factories, size_t count) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<DWORD> cookies;
    int result = 0;
    for (size_t i = 0; i < count && result == 0; ++i) {
        DWORD cookie = 0;
        if (HRESULT hr = CoRegisterClassObject(classes[i].clsid, factories[i], CLSCTX_LOCAL_SERVER,
                                               REGCLS_MULTIPLEUSE, &cookie);
            FAILED(hr))
            result = failed("OFFER the class", hr);
        else
            cookies.push_back(cookie);
    }
    if (result == 0)
        serve_local_calls();
    for (DWORD cookie : cookies)
        CoRevokeClassObject(cookie);
    CoUninitialize();
    return result;
}

} // namespace

void serve_local_calls() {
    com::ServerProcess::get().serve();
}

// The two arrays run in parallel with count entries each; the factories are used only under
// -Embedding.
int run_local_server(int argc, char** argv, const LocalClass* classes, IClassFactory* const* factories,
                     size_t count) {
    switch (switch_of(argc, argv)) {
    case Switch::Register:
        return register_all(classes, count);
    case Switch::Unregister:
        return unregister_all(classes, count);
    case Switch::Embedding:
        return serve(classes, factories, count);
    case Switch::None:
        break;
    }
    std::fprintf(stderr, "This program is started by the object runtime (-Embedding); "
                         "/RegServer registers it and /UnregServer removes it.\n");
    // 2 sets a start without a known switch apart from a failed action, which gives 1.
    return 2;
}

} // namespace ntsys
