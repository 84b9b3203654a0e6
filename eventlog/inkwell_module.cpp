// The library's four exports: class objects, unloading, and self-registration.
#include "inkwell_module.h"

#include "AppEventLog.h"
#include "RegisterEvntSource.h"

#include <iterator>

namespace {

// Reached through the factory below; the object counts against inkwell_module(), the same count
// DllCanUnloadNow asks.
HRESULT create_app_event_log(REFIID riid, void** object) {
    return ntsys::create_object<AppEventLog>(inkwell_module(), riid, object);
}

HRESULT create_register_evnt_source(REFIID riid, void** object) {
    return ntsys::create_object<RegisterEvntSource>(inkwell_module(), riid, object);
}

// These globals call inkwell_module() while the library loads, which works because the module is a
// function's static and so is built on that first call.
ntsys::ClassFactory app_event_log_factory(inkwell_module(), CLSID_AppEventLog, create_app_event_log);
ntsys::ClassFactory register_evnt_source_factory(inkwell_module(), CLSID_RegisterEvntSource,
                                                 create_register_evnt_source);
ntsys::ClassFactory* const factories[] = {&app_event_log_factory, &register_evnt_source_factory};

// Any model suits the classes: they hold no shared state.
const ntsys::InprocClass classes[] = {
    {CLSID_AppEventLog, "Inkstand.AppEventLog", "Inkstand.AppEventLog", "Both", LIBID_Inkstand, 1, 0},
    {CLSID_RegisterEvntSource, "Inkstand.RegisterEvntSource", "Inkstand.RegisterEvntSource", "Both",
     LIBID_Inkstand, 1, 0},
};

// Looks the path up by this function's own address, which lies inside this library, so the answer
// is the library and not the program that loaded it.
std::string own_path() {
    return ntsys::module_path_of(reinterpret_cast<const void*>(&own_path));
}

} // namespace

ntsys::ServerModule& inkwell_module() {
    static ntsys::ServerModule module;
    return module;
}

NTSYS_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return ntsys::get_class_object(factories, std::size(factories), rclsid, riid, ppv);
}

NTSYS_EXPORT HRESULT DllCanUnloadNow() {
    return inkwell_module().can_unload() ? S_OK : S_FALSE;
}

// An empty path is refused before anything is written. After that the first failure ends the work,
// and classes registered before it stay registered; the type library comes last, once both classes
// are in.
NTSYS_EXPORT HRESULT DllRegisterServer() {
    std::string path = own_path();
    if (path.empty())
        return SELFREG_E_CLASS;
    for (const ntsys::InprocClass& entry : classes) {
        if (HRESULT hr = ntsys::register_inproc_class(entry, path); FAILED(hr))
            return hr;
    }
    return ntsys::register_type_library_of(path);
}

// Removes as much as it can; the first failure is the one reported, since the later ones usually
// share its cause.
NTSYS_EXPORT HRESULT DllUnregisterServer() {
    HRESULT result = S_OK;
    // Takes every result in turn but stores only the first failure, so a later success or a second
    // failure does not replace it.
    auto keep_first = [&result](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    };
    for (const ntsys::InprocClass& entry : classes)
        keep_first(ntsys::unregister_inproc_class(entry));
    keep_first(ntsys::unregister_type_library_of(own_path()));
    return result;
}
