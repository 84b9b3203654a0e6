// The library's four exports: the class object, unloading, and self-registration.
#include "svcctl/service_control_object.h"

#include <iterator>

namespace {

// The one module object that the factory, create_object and DllCanUnloadNow share. As a
// function-local static it is built on the first call, so the initializer of
// service_control_factory can already use it.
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
const ntsys::InprocClass classes[] = {{CLSID_ServiceControl, "Ntsys.ServiceControl", "Service control",
                                       "Apartment", LIBID_NtsysServiceControl, 1, 0}};

} // namespace

NTSYS_INPROC_SERVER_EXPORTS(svcctl_module(), factories, classes, true)
