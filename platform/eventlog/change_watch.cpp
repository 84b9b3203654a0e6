#include "eventlog/change_watch.h"

#include "client/remote_connections.h"
#include "core/instance.h"
#include "core/new_thread.h"
#include "eventlog/event_handles.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/synch.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ntsys::eventlog {

namespace {

// How long one wait in the daemon lasts: an end of the watch waits for it, and on a shared
// connection the process's other calls wait behind it.
constexpr DWORD slice_ms = 250;

struct Opened {
    std::optional<std::string> server; // As OpenEventLogA was given it; none for null.
    std::string name;                  // The log or source name it was given.
};

struct Watch {
    // A program that ends without closing the log still waits for the thread, which would
    // otherwise end the process as it is destroyed.
    ~Watch() {
        tell_stop();
        if (thread.joinable())
            thread.join();
    }
    void tell_stop() {
        std::lock_guard lock(mutex);
        stop.store(true);
        stopping.notify_all();
    }
    // Waits the time unless told to stop first; false when told.
    bool pause(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        return !stopping.wait_for(lock, time, [this] { return stop.load(); });
    }
    std::atomic<bool> stop{false};    // Set when the log handle closes.
    std::mutex mutex;                 // Guards the wait on stopping.
    std::condition_variable stopping; // Signalled with stop.
    std::thread thread;               // Runs the watch.
};

// Where a watch asks: a connection and the daemon's handle there.
struct WatchTarget {
    std::shared_ptr<client::Connection> connection;
    std::uint64_t id = 0;
};

std::mutex g_mutex;
std::map<HANDLE, Opened> g_opened;                               // By log handle.
std::map<HANDLE, std::vector<std::unique_ptr<Watch>>> g_watches; // By log handle.

// Every watch has a connection of its own, to this computer or through a remote shell of its own to
// another: its waits would hold up every other call of the process on a shared connection, whose
// lock is no queue, so a watch asking again at once could keep the others out for good.
std::optional<WatchTarget> target_for(const EventHandle& handle, const Opened& opened) {
    auto local = client::local_connection();
    bool is_local = !local.is_error() && local.value() == handle.connection;
    auto connected = is_local ? client::Connection::open(instance::root_from_environment())
                              : client::own_remote_connection(
                                    client::computer_part(opened.server ? opened.server->c_str() : nullptr));
    if (connected.is_error())
        return std::nullopt;
    std::shared_ptr<client::Connection> own = connected.release_value();
    proto::EventLogCall call;
    call.mutable_open_log()->set_name(opened.name);
    proto::EventLogReply reply;
    if (client::call_subsystem(*own, call, reply) != ERROR_SUCCESS)
        return std::nullopt;
    return WatchTarget{own, reply.handle().handle()};
}

// One wait; the reply's error, RPC_S_CALL_FAILED when the daemon could not be asked.
DWORD wait_once(const WatchTarget& target, DWORD timeout_ms, proto::WatchLogReply& known) {
    proto::EventLogCall call;
    auto* watch = call.mutable_watch_log();
    watch->set_handle(target.id);
    watch->set_newest_record(known.newest_record());
    watch->set_oldest_record(known.oldest_record());
    watch->set_timeout_ms(timeout_ms);
    proto::EventLogReply reply;
    if (DWORD error = client::call_subsystem(*target.connection, call, reply); error != ERROR_SUCCESS)
        return error;
    known.set_changed(reply.watch_log().changed());
    known.set_newest_record(reply.watch_log().newest_record());
    known.set_oldest_record(reply.watch_log().oldest_record());
    return ERROR_SUCCESS;
}

void run(Watch& watch, WatchTarget target, HANDLE event, proto::WatchLogReply known) {
    pthread_setname_np(pthread_self(), "eventlog-watch");
    while (!watch.stop.load()) {
        DWORD error = wait_once(target, slice_ms, known);
        // Past the watches its user may have waiting in the daemon, it looks once a slice instead.
        if (error == ERROR_NOT_ENOUGH_QUOTA) {
            if (!watch.pause(std::chrono::milliseconds(slice_ms)))
                return;
            error = wait_once(target, 0, known);
        }
        // A computer that went away is a change too: the reader finds out why on its next call.
        if (error != ERROR_SUCCESS) {
            SetEvent(event);
            return;
        }
        if (known.changed() && !SetEvent(event))
            return;
    }
}

} // namespace

void remember_opened(HANDLE log, LPCSTR server, LPCSTR name) {
    std::lock_guard lock(g_mutex);
    g_opened[log] = {server ? std::optional<std::string>(server) : std::nullopt, name};
}

std::optional<std::string> opened_name(HANDLE log) {
    std::lock_guard lock(g_mutex);
    auto found = g_opened.find(log);
    return found == g_opened.end() ? std::nullopt : std::optional<std::string>(found->second.name);
}

BOOL start_watch(HANDLE log, HANDLE event) {
    auto handle = find_handle(log, HandleKind::Log);
    if (!handle)
        return fail_with(ERROR_INVALID_HANDLE);
    std::optional<Opened> opened;
    {
        std::lock_guard lock(g_mutex);
        if (auto found = g_opened.find(log); found != g_opened.end())
            opened = found->second;
    }
    if (!opened)
        return fail_with(ERROR_INVALID_HANDLE);
    auto target = target_for(*handle, *opened);
    if (!target)
        return fail_with(RPC_S_SERVER_UNAVAILABLE);
    // Where the log stands now, before this call returns: a change made after it is signalled,
    // however soon the thread gets to run.
    proto::WatchLogReply known;
    if (wait_once(*target, 0, known) != ERROR_SUCCESS)
        return fail_with(RPC_S_CALL_FAILED);
    auto watch = std::make_unique<Watch>();
    // The caller's signals stay with the caller's threads.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    auto thread = new_thread("the event log watch", [raw = watch.get(), target = *target, event, known] {
        run(*raw, target, event, known);
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (thread.is_error())
        return fail_with(ERROR_NOT_ENOUGH_MEMORY);
    watch->thread = std::move(thread.value());
    std::lock_guard lock(g_mutex);
    g_watches[log].push_back(std::move(watch));
    return TRUE;
}

void end_watches(HANDLE log) {
    std::vector<std::unique_ptr<Watch>> ending;
    {
        std::lock_guard lock(g_mutex);
        g_opened.erase(log);
        if (auto found = g_watches.find(log); found != g_watches.end()) {
            ending = std::move(found->second);
            g_watches.erase(found);
        }
    }
    // All are told first, so that their slices run out together.
    for (auto& watch : ending)
        watch->tell_stop();
    ending.clear();
}

} // namespace ntsys::eventlog

extern "C" BOOL NotifyChangeEventLog(HANDLE hEventLog, HANDLE hEvent) {
    return ntsys::eventlog::start_watch(hEventLog, hEvent);
}
