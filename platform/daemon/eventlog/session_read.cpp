// ReadEventLogA's side in the daemon: where a read starts, and how many records fit the buffer.
#include "daemon/eventlog/eventlog_session.h"

#include "daemon/eventlog/eventlog_service.h"

#include "daemon/eventlog/event_store.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <pwd.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace ntsys::daemon {

namespace {

// A reply never grows past this, whatever buffer the reader offers; it then gets fewer records.
constexpr DWORD max_reply_bytes = 1024 * 1024;
// Rows asked of the store at a time; read_log() takes a shorter batch as the end of the matching
// records.
constexpr int rows_per_query = 64;
constexpr DWORD known_read_flags =
    EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ;

bool exactly_one(DWORD flags, DWORD first, DWORD second) {
    // Neither flag and both flags give equal sides, so both cases fail.
    return ((flags & first) != 0) != ((flags & second) != 0);
}

bool valid_read_flags(DWORD flags) {
    return (flags & ~known_read_flags) == 0 &&
           exactly_one(flags, EVENTLOG_SEQUENTIAL_READ, EVENTLOG_SEEK_READ) &&
           exactly_one(flags, EVENTLOG_FORWARDS_READ, EVENTLOG_BACKWARDS_READ);
}

// The first record a sequential read asks for; the store then finds the nearest one that exists.
std::optional<DWORD> sequential_start(std::optional<DWORD> last_read, ReadDirection direction) {
    bool forwards = direction == ReadDirection::Forwards;
    // Nothing read yet: start at the far end of the number range, so that any record lies ahead.
    if (!last_read)
        return forwards ? 0 : 0xFFFFFFFFu;
    // Adding 1 to the largest number would wrap to 0 and start the log over.
    if (forwards)
        return *last_read == 0xFFFFFFFFu ? std::nullopt : std::optional<DWORD>(*last_read + 1);
    // Records count from 1, so nothing precedes record 1; after record 5 a backwards read asks for
    // 4.
    return *last_read <= 1 ? std::nullopt : std::optional<DWORD>(*last_read - 1);
}

constexpr size_t max_source_size = 256;

Error invalid(const char* context) {
    return Error::from_win32(ERROR_INVALID_PARAMETER, context);
}

Error read_ends(DWORD code) {
    return Error::from_win32(code, "event log read");
}

// The user a filter names: an account of this computer, or S-1-5-21-UID. A name nobody has is
// ERROR_NONE_MAPPED, as the system says of a name it cannot map.
ErrorOr<uid_t> user_of(const std::string& name) {
    // A zero inside the name would cut it short in c_str() below, and a different account could be
    // looked up.
    if (name.empty() || name.size() > max_source_size || name.find('\0') != std::string::npos)
        return invalid("filter user");
    constexpr std::string_view sid_prefix = "S-1-5-21-";
    if (name.starts_with(sid_prefix)) {
        std::string digits = name.substr(sid_prefix.size());
        // Ten digits are enough for any 32-bit uid, and with digits alone std::stoull can neither
        // throw nor overflow.
        if (digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return invalid("filter user");
        unsigned long long uid = std::stoull(digits);
        // Ten digits still reach 9999999999, so the range is checked before the cast could drop
        // the high bits.
        if (uid > 0xFFFFFFFFull)
            return invalid("filter user");
        return static_cast<uid_t>(uid);
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    // getpwnam_r() also returns 0 when no account has the name, leaving only the result pointer
    // null.
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return Error::from_win32(ERROR_NONE_MAPPED, "filter user");
    return found->pw_uid;
}

// The filter as the call gives it; ERROR_INVALID_PARAMETER when a field is out of range.
ErrorOr<ReadFilter> filter_of(const proto::ReadLogCall& call) {
    ReadFilter filter;
    if (!call.has_filter())
        return filter;
    const proto::ReadFilter& given = call.filter();
    // Here and below presence is tested, not the value, so a given 0 or empty text is passed on
    // and differs from a field left out.
    if (given.has_source()) {
        if (given.source().size() > max_source_size || given.source().find('\0') != std::string::npos)
            return invalid("filter source");
        filter.source = given.source();
    }
    if (given.has_type()) {
        // Without this check the cast would turn 0x10001 into 1 and filter by another type.
        if (given.type() > 0xFFFF)
            return invalid("filter type");
        filter.type = static_cast<WORD>(given.type());
    }
    if (given.has_event_id())
        filter.event_id = given.event_id();
    if (given.has_written_from())
        filter.written_from = given.written_from();
    if (given.has_written_to())
        filter.written_to = given.written_to();
    if (given.has_types()) {
        if (given.types() > 0xFFFF)
            return invalid("filter types");
        filter.types = static_cast<WORD>(given.types());
    }
    if (given.has_category()) {
        if (given.category() > 0xFFFF)
            return invalid("filter category");
        filter.category = static_cast<WORD>(given.category());
    }
    if (given.has_user())
        filter.user = TRY(user_of(given.user()));
    if (given.has_computer()) {
        if (given.computer().size() > max_source_size || given.computer().find('\0') != std::string::npos)
            return invalid("filter computer");
        filter.computer = given.computer();
    }
    return filter;
}

} // namespace

// Fills the reply with whole records, batch by batch, until the buffer is full or the records run
// out. The handle's last_read is the cursor: it moves with each record appended, in a seek read
// too, so that a later sequential read goes on from there.
ErrorOr<void> EventLogSession::read_log(const proto::ReadLogCall& call, proto::ReadLogReply& reply) {
    OpenHandle* handle = TRY(find(call.handle(), HandleKind::Log));
    EventStore* store = TRY(m_service.store());
    if (!valid_read_flags(call.flags()))
        return invalid("read flags");
    ReadFilter filter = TRY(filter_of(call));
    auto direction =
        (call.flags() & EVENTLOG_FORWARDS_READ) ? ReadDirection::Forwards : ReadDirection::Backwards;
    bool seek = (call.flags() & EVENTLOG_SEEK_READ) != 0;
    std::optional<DWORD> next =
        seek ? std::optional<DWORD>(call.record_offset()) : sequential_start(handle->last_read, direction);
    // Only a sequential read can arrive without a start, for instance backwards after record 1.
    if (!next)
        return read_ends(ERROR_HANDLE_EOF);
    if (seek) {
        // A seek read names a record that must exist, whether or not the filter takes it.
        LogCounts counts = store->counts(handle->log);
        // With records 10 to 20 held, seeks to 9 and 21 are refused; an empty log has no record to
        // name.
        if (counts.count == 0 || *next < counts.oldest || *next > counts.newest)
            return invalid("record to seek to");
    }
    DWORD budget = std::min(call.buffer_size(), max_reply_bytes);
    std::string& records = *reply.mutable_records();
    for (;;) {
        auto rows = store->read(handle->log, *next, direction, rows_per_query, filter);
        if (rows.is_error())
            return read_ends(ERROR_EVENTLOG_FILE_CORRUPT);
        for (const StoredEntry& entry : rows.value()) {
            DWORD size = record_size(entry);
            // With 100 bytes filled, a budget of 150 and a next record of 60, the call succeeds
            // with what it has. The cursor has not reached that record, so the next sequential
            // read in this direction can still return it.
            if (records.size() + size > budget) {
                if (!records.empty())
                    return {};
                // Not even the first record fits. The reader is told its size, and last_read stays
                // put, so a retry does not skip it.
                reply.set_min_bytes_needed(size);
                return read_ends(ERROR_INSUFFICIENT_BUFFER);
            }
            records += lay_out_record(entry);
            handle->last_read = entry.record;
        }
        // A short batch means nothing more matches. End of file is reported only if this call
        // gathered nothing; otherwise the records go out first.
        if (rows.value().size() < rows_per_query) {
            if (records.empty())
                return read_ends(ERROR_HANDLE_EOF);
            return {};
        }
        // After a full batch a seek read also goes on from the cursor, as its offset only placed
        // the first batch.
        next = sequential_start(handle->last_read, direction);
        // At least one full batch is already in the reply, so running out of numbers is a success
        // here.
        if (!next)
            return {};
    }
}

} // namespace ntsys::daemon
