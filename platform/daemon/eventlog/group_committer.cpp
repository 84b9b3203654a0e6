#include "daemon/eventlog/group_committer.h"

#include "core/log.h"
#include "core/new_thread.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace ntsys::daemon {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

DWORD now() {
    return static_cast<DWORD>(std::time(nullptr));
}

// The EventLog source's "The %1 log file is full." in the System log.
constexpr DWORD log_full_event = 6000;

} // namespace

ErrorOr<std::unique_ptr<GroupCommitter>> GroupCommitter::try_create(EventStore& store, LogSettings& settings,
                                                                    DiskReserve& disk_reserve) {
    std::unique_ptr<GroupCommitter> committer(new GroupCommitter(store, settings, disk_reserve));
    for (const auto& [key, counts] : store.all_counts())
        static_cast<LogCounts&>(committer->m_logs[key]) = counts;
    committer->m_thread =
        TRY(new_thread("the event log's committer", [raw = committer.get()] { raw->run(); }));
    return committer;
}

GroupCommitter::~GroupCommitter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    if (m_batches > 0)
        log::info("event log: " + std::to_string(m_entries) + " entries in " + std::to_string(m_batches) +
                  " commits");
}

void GroupCommitter::queue_and_wait(Pending& pending) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            pending.error = ERROR_SHUTDOWN_IN_PROGRESS;
            return;
        }
        m_queue.push_back(&pending);
        // A busy committer takes the queue when it is done; waking it would only cost a switch.
        if (m_idle)
            m_work.notify_one();
    }
    pending.committed.acquire();
    for (Pending* waiting : pending.wakes) {
        if (waiting)
            waiting->committed.release();
    }
}

ErrorOr<DWORD> GroupCommitter::write(StoredEntry entry, WriterShare share) {
    Pending pending;
    pending.entry = std::move(entry);
    pending.share = share;
    queue_and_wait(pending);
    if (pending.error != ERROR_SUCCESS)
        return Error::from_win32(pending.error, "write to the " + pending.entry.log + " log");
    return pending.entry.record;
}

ErrorOr<DWORD> GroupCommitter::clear(const std::string& log, DWORD through) {
    Pending pending;
    pending.entry.log = log;
    pending.clear_through = through;
    queue_and_wait(pending);
    if (pending.error != ERROR_SUCCESS)
        return Error::from_win32(pending.error, "clear the " + log + " log");
    return pending.cleared;
}

void GroupCommitter::run() {
    // Named so that a look at the daemon's threads shows which one commits.
    pthread_setname_np(pthread_self(), "eventlog-commit");
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Whatever queued while the last batch was committing is the next batch: no waiting to
        // gather more, since a writer's round trip costs more than it saves (measured).
        m_idle = true;
        m_work.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
        m_idle = false;
        if (m_queue.empty())
            return;
        std::vector<Pending*> batch;
        batch.swap(m_queue);
        lock.unlock();
        {
            std::lock_guard committing(m_commit_mutex);
            commit_batch(batch);
        }
        // The groups are found before the waiting callers go: their entries live on their stacks.
        auto groups = groups_of(batch);
        release(batch);
        finish_groups(groups);
        lock.lock();
    }
}

void GroupCommitter::write_async(std::vector<StoredEntry> entries, const std::vector<WriterShare>& shares,
                                 Done done) {
    auto group = std::make_shared<Group>();
    group->done = std::move(done);
    for (size_t i = 0; i < entries.size(); ++i) {
        group->pendings.push_back(std::make_unique<Pending>());
        group->pendings.back()->entry = std::move(entries[i]);
        group->pendings.back()->share = shares[i];
        group->pendings.back()->group = group.get();
    }
    if (commit_here_if_alone(*group))
        return finish(*group);
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            // Queued whole, so the group is in one batch; kept alive by m_groups until it is done.
            for (auto& pending : group->pendings)
                m_queue.push_back(pending.get());
            m_groups.push_back(group);
            if (m_idle)
                m_work.notify_one();
            return;
        }
    }
    for (auto& pending : group->pendings)
        pending->error = ERROR_SHUTDOWN_IN_PROGRESS;
    finish(*group);
}

bool GroupCommitter::commit_here_if_alone(Group& group) {
    // Nobody else writing: a hand-over to the committer and back would cost two wake-ups more than
    // the commit itself, so the loop commits on its own thread.
    std::unique_lock committing(m_commit_mutex, std::try_to_lock);
    if (!committing.owns_lock())
        return false;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_queue.empty() || !m_idle)
            return false;
    }
    std::vector<Pending*> batch;
    for (auto& pending : group.pendings)
        batch.push_back(pending.get());
    commit_batch(batch);
    return true;
}

void GroupCommitter::finish(Group& group) {
    std::vector<ErrorOr<DWORD>> outcomes;
    outcomes.reserve(group.pendings.size());
    for (auto& pending : group.pendings) {
        if (pending->error == ERROR_SUCCESS)
            outcomes.emplace_back(pending->entry.record);
        else
            outcomes.emplace_back(
                Error::from_win32(pending->error, "write to the " + pending->entry.log + " log"));
    }
    group.done(std::move(outcomes));
}

std::vector<GroupCommitter::Group*> GroupCommitter::groups_of(const std::vector<Pending*>& batch) {
    // A group's entries were queued together, so all of them are in this batch.
    std::vector<Group*> groups;
    for (Pending* pending : batch) {
        if (pending->group && (groups.empty() || groups.back() != pending->group))
            groups.push_back(pending->group);
    }
    return groups;
}

void GroupCommitter::finish_groups(const std::vector<Group*>& groups) {
    if (groups.empty())
        return;
    for (Group* group : groups)
        finish(*group);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_groups, [&](const auto& kept) {
        return std::find(groups.begin(), groups.end(), kept.get()) != groups.end();
    });
}

void GroupCommitter::release(const std::vector<Pending*>& all) {
    // The loops' groups are told by finish_groups(); only waiting callers are woken here.
    std::vector<Pending*> batch;
    for (Pending* pending : all) {
        if (!pending->group)
            batch.push_back(pending);
    }
    // Waking a caller costs this thread about as much as writing an entry. So it wakes the first
    // few only, and each caller, once woken, wakes two more: the committer goes on to the next
    // batch at once, and the last of n callers is woken after about log2(n) wake-ups, not n.
    constexpr size_t woken_here = 3;
    for (size_t i = 0; i < batch.size(); ++i) {
        for (size_t child = 0; child < 2; ++child) {
            size_t next = woken_here + 2 * i + child;
            batch[i]->wakes[child] = next < batch.size() ? batch[next] : nullptr;
        }
    }
    for (size_t i = 0; i < std::min(woken_here, batch.size()); ++i)
        batch[i]->committed.release();
}

void GroupCommitter::commit_batch(const std::vector<Pending*>& batch) {
    ++m_batches;
    m_entries += batch.size();
    LogStates before = m_logs;
    auto fail_all = [&](const Error& error) {
        // A full disk is said as such, and once in a while: it lasts until room comes back.
        bool full = error.win32_code() == ERROR_DISK_FULL;
        if (full)
            log::limited_warning("event log disk full", "event log commit failed: " + error.to_string());
        else
            log::error("event log commit failed: " + error.to_string());
        m_logs = std::move(before);
        for (Pending* pending : batch)
            pending->error = full ? ERROR_DISK_FULL : ERROR_CANTWRITE;
    };
    if (!m_disk_reserve.writable())
        return fail_all(Error::from_win32(ERROR_DISK_FULL, "event log write"));
    if (auto begun = m_store.begin(); begun.is_error())
        return fail_all(begun.error());
    std::map<std::string, std::string> touched; // Logs written, by lower-case name, with their name.
    for (Pending* pending : batch) {
        auto placed = pending->clear_through ? clear_log(*pending, touched)
                                             : place(pending->entry, pending->share, touched);
        if (placed.is_error()) {
            m_store.roll_back();
            return fail_all(placed.error());
        }
        pending->error = placed.value();
    }
    // The counts go into the same transaction, so that they agree with the entries after a crash.
    for (const auto& [key, log] : touched) {
        if (auto saved = m_store.save_counts(log, m_logs[key]); saved.is_error()) {
            m_store.roll_back();
            return fail_all(saved.error());
        }
    }
    if (auto committed = m_store.commit(); committed.is_error()) {
        m_store.roll_back();
        fail_all(committed.error());
    }
}

// Gives the entry its record number and writes it, overwriting old entries as the log allows.
// The value is ERROR_SUCCESS or why the log refuses the entry; an error means the store failed.
ErrorOr<DWORD> GroupCommitter::place(StoredEntry& entry, WriterShare share,
                                     std::map<std::string, std::string>& touched) {
    std::string key = lower(entry.log);
    LogState& state = m_logs[key];
    // Saved even when refused: making room may have dropped old entries first.
    touched.emplace(key, entry.log);
    entry.time_written = now();
    if (entry.time_generated == 0)
        entry.time_generated = entry.time_written;
    DWORD size = record_size(entry);
    LogLimits limits = m_settings.limits_of(entry.log);
    DWORD refusal = ERROR_SUCCESS;
    if (share == WriterShare::UserShare)
        refusal = TRY(make_room_in_share(entry.log, state, limits, entry.user, size));
    if (refusal != ERROR_SUCCESS)
        return refusal;
    refusal = TRY(make_room(entry.log, state, limits, size));
    if (refusal != ERROR_SUCCESS) {
        // Full because nothing may be overwritten, not because the entry could never fit.
        if (size <= limits.max_size && !state.full_reported)
            TRY(report_full(entry, state, touched));
        return refusal;
    }
    entry.record = state.newest + 1;
    TRY(m_store.insert(entry, size));
    state.newest = entry.record;
    if (state.count++ == 0)
        state.oldest = entry.record;
    state.total += size;
    if (auto mine = state.user_bytes.find(entry.user); mine != state.user_bytes.end())
        mine->second += size;
    state.full_reported = false;
    return DWORD(ERROR_SUCCESS);
}

ErrorOr<DWORD> GroupCommitter::clear_log(Pending& pending, std::map<std::string, std::string>& touched) {
    std::string key = lower(pending.entry.log);
    LogState& state = m_logs[key];
    DWORD through = std::min(*pending.clear_through, state.newest);
    if (state.count == 0 || through < state.oldest)
        return DWORD(ERROR_SUCCESS);
    touched.emplace(key, pending.entry.log);
    ClearedRange cleared = TRY(m_store.clear_through(pending.entry.log, through));
    state.count -= std::min(state.count, cleared.count);
    state.total -= std::min(state.total, cleared.bytes);
    state.oldest = state.count > 0 ? cleared.next_oldest : 0;
    // Counted again from what is left, on each user's next write.
    state.user_bytes.clear();
    pending.cleared = cleared.count;
    return DWORD(ERROR_SUCCESS);
}

ErrorOr<void> GroupCommitter::report_full(const StoredEntry& refused, LogState& state,
                                          std::map<std::string, std::string>& touched) {
    // Set first: a System log that is full itself refuses this entry without reporting again.
    state.full_reported = true;
    StoredEntry entry;
    entry.log = "System";
    entry.source = "EventLog";
    entry.type = EVENTLOG_WARNING_TYPE;
    entry.event_id = log_full_event;
    entry.strings = {refused.log};
    entry.computer = refused.computer;
    entry.user = ::getuid();
    if (DWORD refusal = TRY(place(entry, WriterShare::WholeLog, touched)); refusal != ERROR_SUCCESS)
        log::limited_warning("event log full",
                             "the System log took no entry that the " + refused.log + " log is full");
    else
        log::warning("the " + refused.log + " log is full");
    return {};
}

namespace {

// An entry that retention keeps: a log that never overwrites, or one that keeps entries so long.
bool kept_by_retention(const LogLimits& limits, const OldEntry& old) {
    return limits.retention != retention_overwrite_as_needed &&
           std::uint64_t(old.time_written) + limits.retention > now();
}

} // namespace

ErrorOr<DWORD> GroupCommitter::make_room_in_share(const std::string& log, LogState& state,
                                                  const LogLimits& limits, uid_t user, DWORD size) {
    std::uint64_t share = limits.user_share();
    if (size > share)
        return DWORD(ERROR_LOG_FILE_FULL);
    auto [known, first] = state.user_bytes.try_emplace(user, 0);
    if (first)
        known->second = TRY(m_store.bytes_of(log, user));
    std::uint64_t& mine = known->second;
    while (mine + size > share) {
        auto oldest = TRY(m_store.oldest_entries_of(log, user, 64));
        DWORD through = 0;
        DWORD dropped = 0;
        for (const OldEntry& old : oldest) {
            if (kept_by_retention(limits, old) || mine + size <= share)
                break;
            mine -= std::min<std::uint64_t>(mine, old.size);
            state.total -= std::min<std::uint64_t>(state.total, old.size);
            through = old.record;
            ++dropped;
        }
        if (through == 0)
            return DWORD(ERROR_LOG_FILE_FULL);
        TRY(m_store.delete_through_of(log, user, through));
        state.count -= std::min(state.count, dropped);
        state.oldest = TRY(m_store.first_record(log));
    }
    return DWORD(ERROR_SUCCESS);
}

ErrorOr<DWORD> GroupCommitter::make_room(const std::string& log, LogState& state, const LogLimits& limits,
                                         DWORD size) {
    if (size > limits.max_size)
        return DWORD(ERROR_LOG_FILE_FULL);
    while (state.total + size > limits.max_size) {
        if (limits.retention == retention_never_overwrite)
            return DWORD(ERROR_LOG_FILE_FULL);
        auto oldest = TRY(m_store.oldest_entries(log, 64));
        DWORD through = 0;
        DWORD dropped = 0;
        for (const OldEntry& old : oldest) {
            if (kept_by_retention(limits, old) || state.total + size <= limits.max_size)
                break;
            state.total -= std::min<std::uint64_t>(state.total, old.size);
            if (auto theirs = state.user_bytes.find(old.user); theirs != state.user_bytes.end())
                theirs->second -= std::min<std::uint64_t>(theirs->second, old.size);
            through = old.record;
            ++dropped;
        }
        if (through == 0)
            return DWORD(ERROR_LOG_FILE_FULL);
        TRY(m_store.delete_through(log, through));
        // The list is the oldest entries in order, so exactly those up to `through` went; the next
        // one left may be further on, where a user's own entries went before.
        state.count -= std::min(state.count, dropped);
        state.oldest = state.count > 0 ? TRY(m_store.first_record(log)) : 0;
    }
    return DWORD(ERROR_SUCCESS);
}

} // namespace ntsys::daemon
