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

} // namespace

ntsys::ServerModule& inkwell_module() {
    static ntsys::ServerModule module;
    return module;
}

NTSYS_INPROC_SERVER_EXPORTS(inkwell_module(), factories, classes, true)
