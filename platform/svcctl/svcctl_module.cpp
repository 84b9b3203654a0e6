// The library's four exports: the class object, unloading, and self-registration.
#include "svcctl/service_control_object.h"

#include <iterator>

namespace {

ntsys::ServerModule& svcctl_module() {
    static ntsys::ServerModule module;
    return module;
}

HRESULT create_service_control(REFIID riid, void** object) {
    return ntsys::create_object<ServiceControlObject>(svcctl_module(), riid, object);
}

ntsys::ClassFactory service_control_factory(svcctl_module(), CLSID_ServiceControl, create_service_control);
ntsys::ClassFactory* const factories[] = {&service_control_factory};

// Events come on the host's window thread: the control lives in its host's apartment.
const ntsys::InprocClass service_control_class = {CLSID_ServiceControl,
                                                  "Ntsys.ServiceControl",
                                                  "Service control",
                                                  "Apartment",
                                                  LIBID_NtsysServiceControl,
                                                  1,
                                                  0};

std::string own_path() {
    return ntsys::module_path_of(reinterpret_cast<const void*>(&own_path));
}

} // namespace

NTSYS_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return ntsys::get_class_object(factories, std::size(factories), rclsid, riid, ppv);
}

NTSYS_EXPORT HRESULT DllCanUnloadNow() {
    return svcctl_module().can_unload() ? S_OK : S_FALSE;
}

NTSYS_EXPORT HRESULT DllRegisterServer() {
    std::string path = own_path();
    if (path.empty())
        return SELFREG_E_CLASS;
    if (HRESULT hr = ntsys::register_inproc_class(service_control_class, path); FAILED(hr))
        return hr;
    return ntsys::register_type_library_of(path);
}

NTSYS_EXPORT HRESULT DllUnregisterServer() {
    HRESULT result = ntsys::unregister_inproc_class(service_control_class);
    if (HRESULT hr = ntsys::unregister_type_library_of(own_path()); FAILED(hr))
        result = hr;
    return result;
}
