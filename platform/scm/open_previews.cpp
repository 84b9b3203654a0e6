#include "scm/open_previews.h"

#include "client/fork_safe_mutex.h"
#include "scm/scm_call.h"

#include <ntsys/kernel.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ntsys::scm {

namespace {

using Clock = std::chrono::steady_clock;

// As many as the daemon previews in one call.
constexpr size_t max_names_a_look = 1024;

struct Preview {
    DWORD error = 0;
    DWORD granted = 0;
    std::optional<proto::ScmConfig> config;
};
using PreviewPtr = std::shared_ptr<const Preview>;

// When a look was taken: fresh while young and nothing changed through its connection since.
struct Taken {
    Clock::time_point at;
    std::uint64_t changes = 0;

    bool fresh(const client::Connection& connection) const {
        return connection.changes() == changes && Clock::now() - at < preview_freshness;
    }
};

struct Look {
    DWORD access = 0;
    Taken taken;
    std::unordered_map<std::string, PreviewPtr> previews;
    std::uint64_t first_handle = 0; // The daemon's handle of the name the look was taken for.
};

// What an enumeration on one manager handle listed, and the last look at those services.
struct Listing {
    ClientHandle manager;
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> positions;
    std::optional<Look> look;
};

// A service handle answered from a look, whether or not opened on the daemon yet (by the look or since).
struct Pending {
    SC_HANDLE manager_value = nullptr;
    ClientHandle manager;
    std::string name;
    DWORD access = 0;
    PreviewPtr preview;
    Taken taken;
    std::mutex opening;          // Held while it is opened on the daemon or closed.
    std::uint64_t opened_id = 0; // The daemon's handle, once opened there.
    bool closed = false;
};
using PendingPtr = std::shared_ptr<Pending>;

client::ForkSafeMutex g_mutex; // Guards the two maps; never held over a call.
std::map<SC_HANDLE, Listing> g_listings;
std::map<SC_HANDLE, PendingPtr> g_pending;

// The entries of a reply that answer the names asked, in order; outside input, so an entry for
// another name, or one whose error only this side may give, ends what is taken from it.
std::unordered_map<std::string, PreviewPtr> previews_from(const proto::ScmPreviews& reply,
                                                          const std::vector<std::string>& asked) {
    std::unordered_map<std::string, PreviewPtr> previews;
    for (int i = 0; i < reply.entries_size() && i < static_cast<int>(asked.size()); ++i) {
        const auto& entry = reply.entries(i);
        if (entry.name() != asked[i] || entry.error() == ERROR_MORE_DATA ||
            entry.error() == ERROR_INSUFFICIENT_BUFFER)
            break;
        auto preview = std::make_shared<Preview>();
        preview->error = entry.error();
        preview->granted = entry.granted();
        if (entry.has_config())
            preview->config = entry.config();
        previews.emplace(asked[i], std::move(preview));
    }
    return previews;
}

// Asks the daemon about the listed names, the first of which it opens, as the open being made;
// no lock held.
std::optional<Look> take_look(const ClientHandle& manager, std::vector<std::string> names, DWORD access) {
    proto::ScmCall call;
    auto* preview = call.mutable_preview_opens();
    preview->set_manager(manager.id);
    preview->set_access(access);
    preview->set_open_first(true);
    for (const auto& name : names)
        preview->add_names(name);
    // Taken before the call: a change sent while it is on its way leaves the look stale.
    Look look{access, {Clock::now(), manager.connection->changes()}, {}};
    proto::ScmReply reply;
    DWORD last_error = GetLastError();
    if (call_scm(*manager.connection, call, reply) != ERROR_SUCCESS) {
        SetLastError(last_error); // The open then asks the daemon itself, and says what it says.
        return std::nullopt;
    }
    look.previews = previews_from(reply.previews(), names);
    look.first_handle = reply.previews().first_handle();
    return look;
}

// What a look says of a listed name, and the daemon's handle when the look was taken for this open.
struct Previewed {
    PreviewPtr preview;
    Taken taken;
    std::uint64_t opened_id = 0;
};

// The preview of a listed name with that access: from the fresh look, or from a new one taken for
// the names from it on, which opens it too.
Previewed preview_of(SC_HANDLE manager, const std::string& name, DWORD access) {
    std::vector<std::string> names;
    ClientHandle handle;
    {
        std::lock_guard lock(g_mutex);
        auto listing = g_listings.find(manager);
        if (listing == g_listings.end())
            return {};
        auto position = listing->second.positions.find(name);
        if (position == listing->second.positions.end())
            return {};
        auto& look = listing->second.look;
        if (look && look->taken.fresh(*listing->second.manager.connection)) {
            if (look->access != access)
                return {};
            if (auto found = look->previews.find(name); found != look->previews.end())
                return {found->second, look->taken, 0};
        }
        const auto& listed = listing->second.names;
        size_t first = position->second;
        names.assign(listed.begin() + static_cast<std::ptrdiff_t>(first),
                     listed.begin() +
                         static_cast<std::ptrdiff_t>(std::min(listed.size(), first + max_names_a_look)));
        handle = listing->second.manager;
    }
    auto look = take_look(handle, std::move(names), access);
    if (!look)
        return {};
    Previewed previewed{nullptr, look->taken, look->first_handle};
    if (auto entry = look->previews.find(name); entry != look->previews.end())
        previewed.preview = entry->second;
    std::lock_guard lock(g_mutex);
    if (auto listing = g_listings.find(manager); listing != g_listings.end())
        listing->second.look = std::move(look);
    return previewed;
}

PendingPtr pending_of(SC_HANDLE value) {
    std::lock_guard lock(g_mutex);
    auto found = g_pending.find(value);
    return found == g_pending.end() ? nullptr : found->second;
}

// Opens the pending handle on the daemon unless it was already, with its opening lock held. The
// result is the daemon's handle, or 0 with the last error set.
std::uint64_t open_pending(Pending& pending) {
    if (pending.closed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (pending.opened_id != 0)
        return pending.opened_id;
    proto::ScmCall call;
    auto* open = call.mutable_open_service();
    open->set_manager(pending.manager.id);
    open->set_name(pending.name);
    open->set_access(pending.access);
    proto::ScmReply reply;
    if (call_scm(*pending.manager.connection, call, reply) != ERROR_SUCCESS)
        return 0;
    pending.opened_id = reply.handle().handle();
    return pending.opened_id;
}

} // namespace

void note_listed(SC_HANDLE manager, const ClientHandle& handle, const proto::ScmEnumReply& services,
                 bool first_page) {
    std::lock_guard lock(g_mutex);
    Listing& listing = g_listings[manager];
    if (first_page)
        listing = Listing{handle, {}, {}, std::nullopt};
    for (const auto& entry : services.entries()) {
        listing.positions.emplace(entry.name(), listing.names.size());
        listing.names.push_back(entry.name());
    }
}

std::optional<SC_HANDLE> open_from_preview(SC_HANDLE manager, const ClientHandle& handle, const char* name,
                                           DWORD access) {
    auto [preview, taken, opened_id] = preview_of(manager, name, access);
    // The look that was taken for this open opened it on the daemon too.
    if (opened_id != 0 && !preview) {
        SetLastError(ERROR_SUCCESS);
        return add_handle({handle.connection, opened_id, HandleKind::Service});
    }
    if (!preview)
        return std::nullopt;
    if (preview->error != ERROR_SUCCESS) {
        SetLastError(preview->error);
        return static_cast<SC_HANDLE>(nullptr);
    }
    auto pending = std::make_shared<Pending>();
    pending->manager_value = manager;
    pending->manager = handle;
    pending->name = name;
    pending->access = access;
    pending->preview = std::move(preview);
    pending->taken = taken;
    // Opened already, it still answers its configuration queries from the look.
    pending->opened_id = opened_id;
    SC_HANDLE value = add_handle({handle.connection, opened_id, HandleKind::Service});
    {
        std::lock_guard lock(g_mutex);
        g_pending.emplace(value, std::move(pending));
    }
    SetLastError(ERROR_SUCCESS);
    return value;
}

std::optional<proto::ScmConfig> previewed_config(SC_HANDLE service) {
    PendingPtr pending = pending_of(service);
    if (!pending || !pending->preview->config || (pending->preview->granted & SERVICE_QUERY_CONFIG) == 0 ||
        !pending->taken.fresh(*pending->manager.connection))
        return std::nullopt;
    return pending->preview->config;
}

std::optional<ClientHandle> opened_on_daemon(SC_HANDLE value, ClientHandle handle) {
    if (handle.id != 0)
        return handle;
    PendingPtr pending = pending_of(value);
    if (!pending) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    std::lock_guard opening(pending->opening);
    handle.id = open_pending(*pending);
    if (handle.id == 0)
        return std::nullopt;
    // Closed meanwhile, the value is gone from the table; its close ends the daemon's handle.
    replace_handle(value, handle);
    return handle;
}

BOOL close_service_handle(SC_HANDLE value, const ClientHandle& handle) {
    PendingPtr pending;
    {
        std::lock_guard lock(g_mutex);
        if (auto found = g_pending.find(value); found != g_pending.end()) {
            pending = std::move(found->second);
            g_pending.erase(found);
        }
    }
    std::uint64_t id = handle.id;
    if (pending) {
        std::lock_guard opening(pending->opening);
        pending->closed = true;
        id = pending->opened_id;
    }
    if (id == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    proto::ScmCall call;
    call.mutable_close_handle()->set_handle(id);
    proto::ScmReply reply;
    return call_scm(*handle.connection, call, reply) == ERROR_SUCCESS;
}

void forget_manager(SC_HANDLE manager) {
    std::vector<std::pair<SC_HANDLE, PendingPtr>> from_it;
    {
        std::lock_guard lock(g_mutex);
        g_listings.erase(manager);
        for (const auto& [value, pending] : g_pending)
            if (pending->manager_value == manager)
                from_it.emplace_back(value, pending);
    }
    DWORD last_error = GetLastError();
    for (auto& [value, pending] : from_it) {
        std::lock_guard opening(pending->opening);
        // One that cannot be opened now fails its calls later with the invalid handle it then is.
        if (std::uint64_t id = open_pending(*pending); id != 0)
            replace_handle(value, {pending->manager.connection, id, HandleKind::Service});
    }
    SetLastError(last_error);
}

} // namespace ntsys::scm
