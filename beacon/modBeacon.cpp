// Beacon's program: no window and no start-up work of its own. The object runtime starts it with
// -Embedding when a client creates a cBeacon, and it ends when the last object is released;
// /RegServer and /UnregServer register and remove it.
#include "cBeacon.h"

#include <iterator>

namespace {

ntsys::ServerModule& beacon_module() {
    static ntsys::ServerModule module;
    return module;
}

HRESULT create_beacon(REFIID riid, void** object) {
    return ntsys::create_object<cBeacon>(beacon_module(), riid, object);
}

ntsys::ClassFactory beacon_factory(beacon_module(), CLSID_cBeacon, create_beacon);
IClassFactory* const factories[] = {&beacon_factory};
const ntsys::LocalClass classes[] = {{CLSID_cBeacon, "Beacon.cBeacon", "Beacon.cBeacon", LIBID_Beacon, 2, 0}};

} // namespace

int main(int argc, char** argv) {
    return ntsys::run_local_server(argc, argv, classes, factories, std::size(classes));
}
