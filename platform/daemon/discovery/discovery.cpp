#include "discovery.h"

#include "log.h"
#include "new_thread.h"

#include "avahi_library.h"

#include <sys/time.h>

namespace ntsys::daemon {

namespace {

// Without a bus or an Avahi daemon the client is made again this often.
constexpr int retry_seconds = 3;
// Answers being looked up at once; announcements past that are left for the next browse.
constexpr int most_resolving = 32;

// The library calls back through C: nothing may be thrown back into it.
template <typename Body> void guarded(Body body) noexcept {
    try {
        body();
    } catch (...) {
        log::limited_warning("discovery", "a network answer could not be handled");
    }
}

// Loaded before any Discovery::Avahi is made.
const AvahiLibrary& api() {
    return *avahi_library();
}

std::string avahi_text(int error) {
    return api().avahi_strerror(error);
}

} // namespace

struct Discovery::Avahi {
    Discovery& owner;
    std::string name;
    std::uint16_t port;
    AvahiThreadedPoll* poll = nullptr;
    AvahiTimeout* retry = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    int resolving = 0;
    bool reported_absent = false;

    Avahi(Discovery& discovery, std::string computer_name, std::uint16_t ssh_port)
        : owner(discovery), name(std::move(computer_name)), port(ssh_port) {}

    ~Avahi() {
        if (!poll)
            return;
        api().avahi_threaded_poll_stop(poll);
        drop_client();
        if (retry)
            api().avahi_threaded_poll_get(poll)->timeout_free(retry);
        api().avahi_threaded_poll_free(poll);
    }

    void retry_in(int seconds) {
        timeval when{};
        ::gettimeofday(&when, nullptr);
        when.tv_sec += seconds;
        api().avahi_threaded_poll_get(poll)->timeout_update(retry, &when);
    }

    // Freeing the client frees what hangs from it: the group, the browser and the resolvers.
    void drop_client() {
        if (client)
            api().avahi_client_free(client);
        client = nullptr;
        group = nullptr;
        browser = nullptr;
        resolving = 0;
        owner.m_found.clear();
    }

    void connect() {
        drop_client();
        int error = 0;
        // The callback can run before this returns; it is handed the client it is about.
        client = api().avahi_client_new(api().avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, on_client,
                                        this, &error);
        if (!client) {
            if (!reported_absent)
                log::info("no message bus for discovery (" + avahi_text(error) + "); trying again later");
            reported_absent = true;
            retry_in(retry_seconds);
        }
    }

    void publish(AvahiClient* c) {
        if (!group)
            group = api().avahi_entry_group_new(c, on_group, this);
        if (!group || !api().avahi_entry_group_is_empty(group))
            return;
        int error = api().avahi_entry_group_add_service(
            group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), name.c_str(),
            discovery_service_type, nullptr, nullptr, port, nullptr);
        if (error >= 0)
            error = api().avahi_entry_group_commit(group);
        if (error < 0)
            log::warning("cannot publish " + name + " on the network: " + avahi_text(error));
    }

    void browse(AvahiClient* c) {
        if (browser)
            return;
        browser =
            api().avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, discovery_service_type,
                                            nullptr, AvahiLookupFlags(0), on_browse, this);
        if (!browser)
            log::warning("cannot look for other computers: " + avahi_text(api().avahi_client_errno(c)));
    }

    static void on_retry(AvahiTimeout*, void* self) {
        guarded([&] { static_cast<Avahi*>(self)->connect(); });
    }

    static void on_client(AvahiClient* c, AvahiClientState state, void* self) {
        guarded([&] {
            auto& avahi = *static_cast<Avahi*>(self);
            switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                if (avahi.reported_absent)
                    log::info("Avahi is there: publishing " + avahi.name);
                avahi.reported_absent = false;
                avahi.publish(c);
                avahi.browse(c);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name changes: publish again once it settles.
                if (avahi.group)
                    api().avahi_entry_group_reset(avahi.group);
                break;
            case AVAHI_CLIENT_CONNECTING:
                // Avahi went away (or is not there yet); what it found goes with it.
                avahi.owner.m_found.clear();
                break;
            case AVAHI_CLIENT_FAILURE:
                // The bus went away: the client is made anew, from outside its own callback.
                avahi.owner.m_found.clear();
                avahi.retry_in(avahi.client ? 0 : retry_seconds);
                break;
            }
        });
    }

    static void on_group(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
        guarded([&] {
            auto& avahi = *static_cast<Avahi*>(self);
            if (state == AVAHI_ENTRY_GROUP_COLLISION)
                log::warning("another computer on the network publishes the name " + avahi.name);
        });
    }

    static void on_browse(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiBrowserEvent event, const char* found_name, const char* type,
                          const char* domain, AvahiLookupResultFlags, void* self) {
        guarded([&] {
            auto& avahi = *static_cast<Avahi*>(self);
            // A name that could never be kept is not worth a lookup.
            if (event == AVAHI_BROWSER_NEW && found_name && valid_found_name(found_name) &&
                avahi.resolving < most_resolving) {
                if (api().avahi_service_resolver_new(api().avahi_service_browser_get_client(b), interface,
                                                     protocol, found_name, type, domain, AVAHI_PROTO_INET,
                                                     AvahiLookupFlags(0), on_resolve, self))
                    ++avahi.resolving;
            } else if (event == AVAHI_BROWSER_REMOVE && found_name) {
                avahi.owner.m_found.remove(interface, found_name);
            }
        });
    }

    static void on_resolve(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol,
                           AvahiResolverEvent event, const char* found_name, const char*, const char*,
                           const char*, const AvahiAddress* address, uint16_t found_port, AvahiStringList*,
                           AvahiLookupResultFlags, void* self) {
        guarded([&] {
            auto& avahi = *static_cast<Avahi*>(self);
            if (event == AVAHI_RESOLVER_FOUND && found_name && address &&
                address->proto == AVAHI_PROTO_INET) {
                char host[AVAHI_ADDRESS_STR_MAX] = {};
                api().avahi_address_snprint(host, sizeof(host), address);
                if (!avahi.owner.m_found.add(interface, found_name, host, found_port))
                    log::limited_warning("discovery",
                                         "ignored a computer published as an unusable name or address");
            }
        });
        api().avahi_service_resolver_free(r);
        --static_cast<Avahi*>(self)->resolving;
    }
};

std::unique_ptr<Discovery> Discovery::start(std::string computer_name, std::uint16_t ssh_port) {
    std::unique_ptr<Discovery> discovery(new Discovery);
    // Loading the library and the first connect happen off the daemon's start.
    auto loader =
        new_thread("the discovery's thread", [self = discovery.get(), name = std::move(computer_name),
                                              ssh_port] { guarded([&] { self->begin(name, ssh_port); }); });
    if (loader.is_error())
        log::warning("cannot start looking for other computers: " + loader.error().to_string());
    else
        discovery->m_loader = loader.release_value();
    return discovery;
}

void Discovery::begin(const std::string& computer_name, std::uint16_t ssh_port) {
    if (!avahi_library()) {
        log::info("no Avahi client library: this computer is not published and finds no others");
        return;
    }
    auto avahi = std::make_unique<Avahi>(*this, computer_name, ssh_port);
    avahi->poll = api().avahi_threaded_poll_new();
    if (!avahi->poll)
        return;
    // The first connect runs on the library's thread like every later one.
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const AvahiPoll* poll = api().avahi_threaded_poll_get(avahi->poll);
    avahi->retry = poll->timeout_new(poll, &now, Avahi::on_retry, avahi.get());
    if (!avahi->retry || api().avahi_threaded_poll_start(avahi->poll) < 0) {
        log::warning("cannot start looking for other computers");
        return;
    }
    m_avahi = std::move(avahi);
}

Discovery::~Discovery() {
    if (m_loader.joinable())
        m_loader.join();
}

} // namespace ntsys::daemon
