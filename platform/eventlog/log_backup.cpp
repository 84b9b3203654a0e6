// BackupEventLogA and ClearEventLogA. The saved file is written here, by the caller and with the
// caller's rights, so that the daemon never writes to a path a caller names.
#include "eventlog/change_watch.h"
#include "eventlog/event_handles.h"
#include "eventlog/record/event_record.h"
#include "eventlog/record_check.h"
#include "json/json_line.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

using namespace ntsys;
using eventlog::HandleKind;

namespace {

constexpr DWORD read_buffer = 1024 * 1024;

DWORD error_of_errno(int code) {
    switch (code) {
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_CANTWRITE;
    }
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string json_of(const std::string& log, const eventlog::EventRecord& record) {
    const EVENTLOGRECORD& h = record.header;
    json::Object line;
    line["record"] = h.RecordNumber;
    line["log"] = log;
    line["source"] = record.source;
    line["type"] = h.EventType;
    line["event_id"] = h.EventID;
    line["category"] = h.EventCategory;
    line["time_generated"] = h.TimeGenerated;
    line["time_written"] = h.TimeWritten;
    line["computer"] = record.computer;
    long long uid = eventlog::uid_of_sid(record.user_sid);
    line["user"] = uid < 0 ? std::string() : "S-1-5-21-" + std::to_string(uid);
    line["strings"] = record.strings;
    line["data_hex"] = hex(record.data);
    return json::line(line) + "\n";
}

// A file that is written whole or not at all: removed again unless kept.
class NewFile {
  public:
    explicit NewFile(const char* path) : m_path(path) {
        m_fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        m_error = m_fd < 0 ? error_of_errno(errno) : ERROR_SUCCESS;
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_fd >= 0 && !m_kept)
            ::unlink(m_path.c_str());
    }
    DWORD error() const { return m_error; }
    bool write(const std::string& text) {
        for (size_t done = 0; done < text.size();) {
            ssize_t written = ::write(m_fd, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                m_error = error_of_errno(errno);
                return false;
            }
            done += static_cast<size_t>(written);
        }
        return true;
    }
    // On the disk before the entries it holds may be dropped.
    DWORD keep() {
        if (::fsync(m_fd) != 0)
            return error_of_errno(errno);
        m_kept = true;
        return ERROR_SUCCESS;
    }

  private:
    std::string m_path;  // Where it is made.
    int m_fd = -1;       // Open for writing.
    DWORD m_error;       // Why it could not be made or written.
    bool m_kept = false; // Stays when closed.
};

// Saves every entry, oldest first, through a log handle of its own on the same connection, so that
// the caller's position and filter stay as they were. last_saved is the last record written, 0
// for an empty log.
DWORD save_log(const eventlog::EventHandle& handle, const std::string& name, const char* path,
               DWORD& last_saved) {
    last_saved = 0;
    NewFile file(path);
    if (file.error() != ERROR_SUCCESS)
        return file.error();
    proto::EventLogCall open;
    open.mutable_open_log()->set_name(name);
    proto::EventLogReply opened;
    if (DWORD error = client::call_subsystem(*handle.connection, open, opened); error != ERROR_SUCCESS)
        return error;
    std::uint64_t id = opened.handle().handle();
    std::string log = opened.handle().log_name();
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        proto::EventLogCall call;
        auto* read = call.mutable_read_log();
        read->set_handle(id);
        read->set_flags(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ);
        read->set_buffer_size(read_buffer);
        proto::EventLogReply reply;
        error = client::call_subsystem(*handle.connection, call, reply);
        if (error != ERROR_SUCCESS)
            break;
        const std::string& bytes = reply.read_log().records();
        // Each answer moves the read on by one record at least, so the copy ends.
        if (!eventlog::sound_records(bytes)) {
            error = RPC_X_BAD_STUB_DATA;
            break;
        }
        for (const auto& record : eventlog::parse_records(bytes.data(), static_cast<DWORD>(bytes.size()))) {
            if (!file.write(json_of(log, record))) {
                error = file.error();
                break;
            }
            last_saved = record.header.RecordNumber;
        }
        if (error != ERROR_SUCCESS)
            break;
    }
    proto::EventLogCall close;
    close.mutable_close_handle()->set_handle(id);
    proto::EventLogReply closed;
    (void)client::call_subsystem(*handle.connection, close, closed);
    if (error != ERROR_HANDLE_EOF)
        return error == ERROR_SUCCESS ? ERROR_CANTWRITE : error;
    return file.keep();
}

BOOL backup(HANDLE hEventLog, LPCSTR path, DWORD& last_saved, std::optional<eventlog::EventHandle>& handle) {
    handle = eventlog::find_handle(hEventLog, HandleKind::Log);
    auto name = eventlog::opened_name(hEventLog);
    if (!handle || !name)
        return eventlog::fail_with(ERROR_INVALID_HANDLE);
    if (!path || !*path)
        return eventlog::fail_with(ERROR_INVALID_PARAMETER);
    DWORD error = save_log(*handle, *name, path, last_saved);
    return error == ERROR_SUCCESS ? TRUE : eventlog::fail_with(error);
}

} // namespace

extern "C" BOOL BackupEventLogA(HANDLE hEventLog, LPCSTR lpBackupFileName) {
    DWORD last_saved = 0;
    std::optional<eventlog::EventHandle> handle;
    return backup(hEventLog, lpBackupFileName, last_saved, handle);
}

extern "C" BOOL ClearEventLogA(HANDLE hEventLog, LPCSTR lpBackupFileName) {
    std::optional<eventlog::EventHandle> handle = eventlog::find_handle(hEventLog, HandleKind::Log);
    if (!handle)
        return eventlog::fail_with(ERROR_INVALID_HANDLE);
    // The daemon decides; asking first only spares a saved file that could not be cleared.
    if (!handle->connection->caller_is_admin())
        return eventlog::fail_with(ERROR_ACCESS_DENIED);
    DWORD through = 0xFFFFFFFFu;
    if (lpBackupFileName && !backup(hEventLog, lpBackupFileName, through, handle))
        return FALSE;
    // An empty log saved nothing, and so the clear drops nothing.
    if (through == 0)
        return TRUE;
    proto::EventLogCall call;
    call.mutable_clear_log()->set_handle(handle->id);
    call.mutable_clear_log()->set_through_record(through);
    proto::EventLogReply reply;
    DWORD error = client::call_subsystem(*handle->connection, call, reply);
    return error == ERROR_SUCCESS ? TRUE : eventlog::fail_with(error);
}
