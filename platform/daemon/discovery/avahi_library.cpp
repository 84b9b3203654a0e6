#include "daemon/discovery/avahi_library.h"

#include <dlfcn.h>

#include <memory>

namespace ntsys::daemon {

namespace {

std::unique_ptr<AvahiLibrary> load() {
    // Kept for the life of the process: its thread and callbacks may run until the very end.
    void* handle = ::dlopen("libavahi-client.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    auto library = std::make_unique<AvahiLibrary>();
    bool complete = true;
#define NTSYS_AVAHI_LOOKUP(name)                                                                             \
    library->name = reinterpret_cast<decltype(library->name)>(::dlsym(handle, #name));                       \
    complete = complete && library->name;
    NTSYS_AVAHI_FUNCTIONS(NTSYS_AVAHI_LOOKUP)
#undef NTSYS_AVAHI_LOOKUP
    return complete ? std::move(library) : nullptr;
}

} // namespace

const AvahiLibrary* avahi_library() {
    static const std::unique_ptr<AvahiLibrary> library = load();
    return library.get();
}

} // namespace ntsys::daemon
