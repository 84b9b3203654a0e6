// Event log functions of the Windows-shaped API.
#pragma once

#include <ntsys/types.h>
#include <ntsys/winerror.h>

#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

#define EVENTLOG_SEQUENTIAL_READ 0x0001u
#define EVENTLOG_SEEK_READ 0x0002u
#define EVENTLOG_FORWARDS_READ 0x0004u
#define EVENTLOG_BACKWARDS_READ 0x0008u

// One record as ReadEventLogA lays it out: this header, then the source and computer names
// (zero-terminated), the user id at UserSidOffset, the strings at StringOffset, the raw data at
// DataOffset, padding to a DWORD boundary, and the record's Length once more as its last DWORD.
struct EVENTLOGRECORD {
    DWORD Length;
    DWORD Reserved; // 0x654c664c, "LfLe"
    DWORD RecordNumber;
    DWORD TimeGenerated;
    DWORD TimeWritten;
    DWORD EventID;
    WORD EventType;
    WORD NumStrings;
    WORD EventCategory;
    WORD ReservedFlags;
    DWORD ClosingRecordNumber;
    DWORD StringOffset;
    DWORD UserSidLength;
    DWORD UserSidOffset;
    DWORD DataLength;
    DWORD DataOffset;
};
typedef EVENTLOGRECORD* PEVENTLOGRECORD;
#define NTSYS_EVENTLOG_SIGNATURE 0x654c664cu

extern "C" {

// A null or empty server name, or this computer's own name (with or without "\\"), is the local
// computer; another name reaches that computer through the remote shell. A source without a key under any
// log writes to the Application log.
HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);
// Returns once the entry is committed. lpUserSid is not taken on its word: the record carries the
// writer's own user as S-1-5-21-<uid>. ERROR_LOG_FILE_FULL when the log is full and its Retention
// lets nothing be overwritten.
BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData);

// Opens a log by its name, or the log a source of that name is registered under; else Application.
HANDLE OpenEventLogA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
BOOL CloseEventLog(HANDLE hEventLog);
// Sequential reads go on from the last record read (the oldest or newest at first); a seek read
// starts at dwRecordOffset. ERROR_INSUFFICIENT_BUFFER with the next record's size, ERROR_HANDLE_EOF
// at the end.
BOOL ReadEventLogA(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset, LPVOID lpBuffer,
                   DWORD nNumberOfBytesToRead, DWORD* pnBytesRead, DWORD* pnMinNumberOfBytesNeeded);
BOOL GetNumberOfEventLogRecords(HANDLE hEventLog, DWORD* NumberOfRecords);
BOOL GetOldestEventLogRecord(HANDLE hEventLog, DWORD* OldestRecord);

// ntsys's own: narrows what ReadEventLogA gives through a log handle to the entries that meet every
// field named in Fields; the daemon skips the others on its indexes, so a filter that takes few
// entries does not read the whole log. A null filter takes every entry again. A sequential read
// goes on from the last record it returned; a seek read still needs its record to exist.
#define NTSYS_FILTER_SOURCE 0x01u
#define NTSYS_FILTER_TYPE 0x02u
#define NTSYS_FILTER_EVENT_ID 0x04u
#define NTSYS_FILTER_WRITTEN_FROM 0x08u
#define NTSYS_FILTER_WRITTEN_TO 0x10u
#define NTSYS_FILTER_TYPES 0x20u
#define NTSYS_FILTER_CATEGORY 0x40u
#define NTSYS_FILTER_USER 0x80u
#define NTSYS_FILTER_COMPUTER 0x100u
struct NTSYS_EVENTLOG_FILTER {
    DWORD Fields;   // NTSYS_FILTER_... bits.
    LPCSTR Source;  // Compared without case.
    WORD EventType; // EVENTLOG_ERROR_TYPE, ...
    DWORD EventID;
    DWORD WrittenFrom; // Seconds since 1970, inclusive, on the written time.
    DWORD WrittenTo;   // Inclusive.
    // Any of several types: EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE, ...; the information bit
    // also takes EVENTLOG_SUCCESS entries, which are shown as information.
    WORD EventTypes = 0;
    WORD EventCategory = 0;
    LPCSTR User = nullptr;     // An account name of the log's computer, or "S-1-5-21-UID"; named there.
    LPCSTR Computer = nullptr; // Compared without case.
};
BOOL NtsysSetEventLogFilter(HANDLE hEventLog, const NTSYS_EVENTLOG_FILTER* lpFilter);

// Writes every entry of the log, oldest first, to a new file (mode 0600) of JSON lines, one entry
// a line with every field; the file is written by the caller on the calling computer, never by the
// daemon. ERROR_ALREADY_EXISTS when the file exists.
BOOL BackupEventLogA(HANDLE hEventLog, LPCSTR lpBackupFileName);
// Administrators only. With a file name, saves the log as BackupEventLogA does and then drops
// exactly the entries saved, up to the last of them; entries written meanwhile stay. Without one,
// drops every entry. Record numbers go on from where they were.
BOOL ClearEventLogA(HANDLE hEventLog, LPCSTR lpBackupFileName);
// The account a SID names on the computer (null for this one): S-1-5-21-UID, as entries carry
// their writer, is that computer's user UID, named there. The sizes are in characters: on entry
// the buffers' room, on return the length without the zero, or with ERROR_INSUFFICIENT_BUFFER the
// room needed. ERROR_NONE_MAPPED for a SID of no known account.
enum SID_NAME_USE { SidTypeUser = 1 };
typedef SID_NAME_USE* PSID_NAME_USE;
BOOL LookupAccountSidA(LPCSTR lpSystemName, PSID Sid, LPSTR Name, LPDWORD cchName, LPSTR ReferencedDomainName,
                       LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse);
// Signals the event (CreateEventA) whenever the log changes: written, overwritten or cleared; the
// watch ends when the log handle closes.
BOOL NotifyChangeEventLog(HANDLE hEventLog, HANDLE hEvent);
}
