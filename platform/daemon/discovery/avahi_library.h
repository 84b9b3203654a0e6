// The Avahi client library, loaded on the discovery thread the first time it is wanted: the daemon's
// start maps none of it (nor the D-Bus libraries it brings), and a computer without it still runs.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

namespace ntsys::daemon {

#define NTSYS_AVAHI_FUNCTIONS(F)                                                                             \
    F(avahi_address_snprint)                                                                                 \
    F(avahi_client_errno)                                                                                    \
    F(avahi_client_free)                                                                                     \
    F(avahi_client_new)                                                                                      \
    F(avahi_entry_group_add_service)                                                                         \
    F(avahi_entry_group_commit)                                                                              \
    F(avahi_entry_group_is_empty)                                                                            \
    F(avahi_entry_group_new)                                                                                 \
    F(avahi_entry_group_reset)                                                                               \
    F(avahi_service_browser_get_client)                                                                      \
    F(avahi_service_browser_new)                                                                             \
    F(avahi_service_resolver_free)                                                                           \
    F(avahi_service_resolver_new)                                                                            \
    F(avahi_simple_poll_free)                                                                                \
    F(avahi_simple_poll_get)                                                                                 \
    F(avahi_simple_poll_iterate)                                                                             \
    F(avahi_simple_poll_new)                                                                                 \
    F(avahi_simple_poll_set_func)                                                                            \
    F(avahi_strerror)

struct AvahiLibrary {
#define NTSYS_AVAHI_POINTER(name) decltype(&::name) name = nullptr;
    NTSYS_AVAHI_FUNCTIONS(NTSYS_AVAHI_POINTER)
#undef NTSYS_AVAHI_POINTER
};

// Loaded once for the process; null when the library or one of its functions is missing.
const AvahiLibrary* avahi_library();

} // namespace ntsys::daemon
