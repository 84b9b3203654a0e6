#include "daemon/discovery/discovery.h"

#include "core/log.h"
#include "core/new_thread.h"

#include "daemon/discovery/avahi_library.h"
#include "daemon/discovery/heard_names.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace ntsys::daemon {

namespace {

// Without a bus or an Avahi daemon the client is made again this often.
constexpr int retry_seconds = 3;
// Answers being looked up at once; names past that wait for their turn.
constexpr int most_resolving = 32;
// Names due for another lookup are looked for this often.
constexpr int refresh_tick_seconds = 5;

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
    AvahiSimplePoll* poll = nullptr;
    AvahiTimeout* retry = nullptr;
    AvahiTimeout* refresh = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    int resolving = 0;
    HeardNames heard;
    bool reported_absent = false;

    Avahi(Discovery& discovery, std::string computer_name, std::uint16_t ssh_port)
        : owner(discovery), name(std::move(computer_name)), port(ssh_port) {}

    ~Avahi() {
        if (!poll)
            return;
        drop_client();
        if (retry)
            api().avahi_simple_poll_get(poll)->timeout_free(retry);
        if (refresh)
            api().avahi_simple_poll_get(poll)->timeout_free(refresh);
        api().avahi_simple_poll_free(poll);
    }

    void retry_in(int seconds) { arm(retry, seconds); }

    void arm(AvahiTimeout* timeout, int seconds) {
        timeval when{};
        ::gettimeofday(&when, nullptr);
        when.tv_sec += seconds;
        api().avahi_simple_poll_get(poll)->timeout_update(timeout, &when);
    }

    // Looks up the names whose turn it is, as many as may run at once.
    void resolve_due() {
        if (!browser || resolving >= most_resolving)
            return;
        AvahiClient* c = api().avahi_service_browser_get_client(browser);
        for (const auto& due :
             heard.take_due(static_cast<std::size_t>(most_resolving - resolving), HeardNames::Clock::now())) {
            if (api().avahi_service_resolver_new(c, due.interface, AVAHI_PROTO_INET, due.name.c_str(),
                                                 discovery_service_type, due.domain.c_str(), AVAHI_PROTO_INET,
                                                 AvahiLookupFlags(0), on_resolve, this))
                ++resolving;
        }
    }

    // Freeing the client frees what hangs from it: the group, the browser and the resolvers.
    void drop_client() {
        if (client)
            api().avahi_client_free(client);
        client = nullptr;
        group = nullptr;
        browser = nullptr;
        resolving = 0;
        heard.clear();
        owner.m_found.clear();
    }

    void connect() {
        drop_client();
        if (owner.m_stopping)
            return;
        int error = 0;
        // The callback can run before this returns; it is handed the client it is about.
        client = api().avahi_client_new(api().avahi_simple_poll_get(poll), AVAHI_CLIENT_NO_FAIL, on_client,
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

    static void on_refresh(AvahiTimeout*, void* self) {
        guarded([&] {
            auto& avahi = *static_cast<Avahi*>(self);
            avahi.resolve_due();
            avahi.arm(avahi.refresh, refresh_tick_seconds);
        });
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
                avahi.heard.clear();
                avahi.owner.m_found.clear();
                break;
            case AVAHI_CLIENT_FAILURE:
                // The bus went away: the client is made anew, from outside its own callback.
                avahi.heard.clear();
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

    static void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol,
                          AvahiBrowserEvent event, const char* found_name, const char*, const char* domain,
                          AvahiLookupResultFlags, void* self) {
        guarded([&] {
            auto& avahi = *static_cast<Avahi*>(self);
            // A name that could never be kept is not worth a lookup.
            if (event == AVAHI_BROWSER_NEW && found_name && valid_found_name(found_name) && domain) {
                if (!avahi.heard.add(interface, found_name, domain))
                    log::limited_warning("discovery", "too many computers announced; some are not looked up");
                avahi.resolve_due();
            } else if (event == AVAHI_BROWSER_REMOVE && found_name) {
                // Avahi says it left: no waiting for its silence.
                avahi.heard.remove(interface, found_name);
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
        auto& avahi = *static_cast<Avahi*>(self);
        --avahi.resolving;
        guarded([&] { avahi.resolve_due(); });
    }
};

std::unique_ptr<Discovery> Discovery::start(std::string computer_name, std::uint16_t ssh_port) {
    std::unique_ptr<Discovery> discovery(
        new Discovery(system_bus_places(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))));
    discovery->m_wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!discovery->m_wake.valid()) {
        log::warning("cannot start looking for other computers: no eventfd");
        return discovery;
    }
    // Loading the library and the first connect happen off the daemon's start.
    auto thread =
        new_thread("the discovery's thread", [self = discovery.get(), name = std::move(computer_name),
                                              ssh_port] { self->run(name, ssh_port); });
    if (thread.is_error())
        log::warning("cannot start looking for other computers: " + thread.error().to_string());
    else
        discovery->m_thread = thread.release_value();
    return discovery;
}

void Discovery::run(const std::string& computer_name, std::uint16_t ssh_port) {
    guarded([&] { serve(computer_name, ssh_port); });
    std::lock_guard lock(m_end_mutex);
    m_ended = true;
    m_end.notify_all();
}

void Discovery::serve(const std::string& computer_name, std::uint16_t ssh_port) {
    if (!avahi_library()) {
        log::info("no Avahi client library: this computer is not published and finds no others");
        return;
    }
    Avahi avahi(*this, computer_name, ssh_port);
    avahi.poll = api().avahi_simple_poll_new();
    if (!avahi.poll)
        return;
    api().avahi_simple_poll_set_func(avahi.poll, &Discovery::wait_for_events, this);
    // The first connect runs from the loop like every later one.
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const AvahiPoll* poll = api().avahi_simple_poll_get(avahi.poll);
    avahi.retry = poll->timeout_new(poll, &now, Avahi::on_retry, &avahi);
    avahi.refresh = poll->timeout_new(poll, &now, Avahi::on_refresh, &avahi);
    if (!avahi.retry || !avahi.refresh) {
        log::warning("cannot start looking for other computers");
        return;
    }
    while (!m_stopping && api().avahi_simple_poll_iterate(avahi.poll, -1) == 0) {
    }
}

int Discovery::wait_for_events(pollfd* fds, unsigned count, int timeout, void* self) {
    auto& discovery = *static_cast<Discovery*>(self);
    // The library watches a descriptor or two: the bus connection's.
    constexpr unsigned most = 16;
    if (count >= most) {
        errno = EINVAL;
        return -1;
    }
    pollfd all[most];
    std::copy(fds, fds + count, all);
    all[count] = {discovery.m_wake.get(), POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(all, count + 1, timeout)) < 0 && errno == EINTR) {
    }
    if (ready < 0)
        return ready;
    std::copy(all, all + count, fds);
    // A wake-up with nothing else looks like a timeout to the library; the loop then sees the stop.
    return all[count].revents ? ready - 1 : ready;
}

void Discovery::wait_for_end() {
    // A thread that waits on nothing ends at once and takes back what it published itself.
    constexpr auto grace = std::chrono::milliseconds(300);
    constexpr auto cutting = std::chrono::seconds(5);
    std::unique_lock lock(m_end_mutex);
    if (m_end.wait_for(lock, grace, [&] { return m_ended; }))
        return;
    // Else it waits on a bus that does not answer. A connect that began just before the stop may
    // still be making its connection, so the cut goes on until the thread has ended.
    log::warning("the message bus does not answer; cutting the discovery's connection to it");
    auto deadline = std::chrono::steady_clock::now() + cutting;
    while (!m_ended && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        cut_connections_to(m_bus);
        lock.lock();
        m_end.wait_for(lock, std::chrono::milliseconds(50), [&] { return m_ended; });
    }
    if (!m_ended)
        log::warning("the discovery's thread does not end; waiting for it");
}

Discovery::~Discovery() {
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof(one));
    wait_for_end();
    m_thread.join();
}

} // namespace ntsys::daemon
