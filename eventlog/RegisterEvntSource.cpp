/*
 * Registers an event source in two phases: first the source's own key with its message file and
 * supported types, then its name in the Application key's shared "Sources" value. The second phase
 * runs only when both values of the first were written. The result starts out true and
 * record_failure turns it false, so a registry failure returns S_OK with a false result and the
 * details in the LastRegErr members. Nothing is rolled back: what was written before a failure
 * stays in the registry.
 */
#include "RegisterEvntSource.h"

#include "AddToSourceList.h"
#include "api_error_text.h"
#include "property_values.h"

#include <ntsys/synch.h>
#include <ntsys/text.h>

#include <algorithm>
#include <vector>

namespace {

const char application_key[] = "System\\CurrentControlSet\\Services\\EventLog\\Application";
const char16_t application_key_text[] = u"System\\CurrentControlSet\\Services\\EventLog\\Application";
const char16_t failure_source[] = u"Inkstand.RegisterEvntSource.RegisterEventSource";
constexpr DWORD sources_buffer_size = 10240;
// Every registration on the computer reads, changes and writes the one "Sources" value.
const char sources_mutex[] = "Global\\Inkstand.RegisterEvntSource.Sources";
// Thirty seconds, after which the guard gives up waiting.
constexpr DWORD sources_wait_ms = 30000;

// Holds the computer's mutex over the source list while it lives, so that two registrations at
// once do not lose one another's name. A caller who may not have it (only administrators may, and
// only they may write the list) goes on without it, and so does one that waited in vain.
class SourceListGuard {
  public:
    // The name is shared across the computer, so this opens the mutex if another process has
    // already created it. It is created unowned; ownership comes only from the wait.
    SourceListGuard() : m_mutex(CreateMutexA(nullptr, FALSE, sources_mutex)) {
        if (m_mutex) {
            DWORD waited = WaitForSingleObject(m_mutex, sources_wait_ms);
            // An abandoned mutex means its last holder ended without releasing it. Windows still
            // gives it to this thread, so it counts as owned and must be released.
            m_owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        }
    }
    ~SourceListGuard() {
        // Only the owning thread may release a mutex, so a wait that timed out closes the handle
        // without releasing.
        if (m_owned)
            ReleaseMutex(m_mutex);
        if (m_mutex)
            CloseHandle(m_mutex);
    }
    // A copy would release the mutex and close the handle a second time.
    SourceListGuard(const SourceListGuard&) = delete;
    SourceListGuard& operator=(const SourceListGuard&) = delete;

  private:
    HANDLE m_mutex;       // The computer's mutex, or null.
    bool m_owned = false; // This thread holds it.
};

// The object of a failure about the source's key, and of one about the Application key.
std::u16string about_source(const std::u16string& app_name) {
    return app_name + u", in the registry under " + application_key_text;
}
std::u16string about_application_key() {
    return std::u16string(application_key_text) + u", in the registry";
}

} // namespace

RegisterEvntSource::RegisterEvntSource(ntsys::ServerModule& module)
    : DispatchObject(module, IID__RegisterEvntSource) {}

HRESULT RegisterEvntSource::get_LastRegErrNum(LONG* result) {
    return hand_out(LastRegErrNum, result);
}
HRESULT RegisterEvntSource::put_LastRegErrNum(LONG value) {
    LastRegErrNum = value;
    return S_OK;
}
HRESULT RegisterEvntSource::get_LastRegErrSource(BSTR* result) {
    return hand_out(LastRegErrSource, result);
}
HRESULT RegisterEvntSource::put_LastRegErrSource(BSTR value) {
    LastRegErrSource = text_of(value);
    return S_OK;
}
HRESULT RegisterEvntSource::get_LastRegErrDescription(BSTR* result) {
    return hand_out(LastRegErrDescription, result);
}
HRESULT RegisterEvntSource::put_LastRegErrDescription(BSTR value) {
    LastRegErrDescription = text_of(value);
    return S_OK;
}

void RegisterEvntSource::record_failure(LONG number, const std::u16string& beginning,
                                        const std::u16string& object_text, LSTATUS status, LONG& result) {
    // The three members are replaced together, so they describe the latest failure only.
    LastRegErrNum = number;
    LastRegErrSource = failure_source;
    LastRegErrDescription = beginning + object_text + u".  The error was: " + GetAPIErrorText(status);
    result = INKWELL_FALSE;
}

HRESULT RegisterEvntSource::RegisterEventSource(BSTR* xstrFileName, BSTR* xstrFilePath, BSTR* xstrAppName,
                                                LONG* result) {
    if (!xstrFileName || !xstrFilePath || !xstrAppName || !result)
        return E_POINTER;
    *result = INKWELL_TRUE;
    std::u16string app_name = text_of(*xstrAppName);
    // File paths end in "/" here; the caller's folder gains it when it lacks one.
    std::u16string folder(trimmed(text_of(*xstrFilePath)));
    if (folder.empty() || folder.back() != u'/') {
        // The extra character copied is the zero that ends folder's own buffer; the slash then
        // takes its place. "/opt/app" becomes "/opt/app/" and an empty folder becomes "/". The new
        // string is allocated before the caller's is freed, so running out of memory leaves the
        // caller's string intact. On success the caller owns the replacement.
        BSTR replaced = SysAllocStringLen(folder.data(), static_cast<UINT>(folder.size() + 1));
        if (!replaced)
            return E_OUTOFMEMORY;
        replaced[folder.size()] = u'/';
        SysFreeString(*xstrFilePath);
        *xstrFilePath = replaced;
    }
    std::u16string message_file = text_of(*xstrFilePath) + text_of(*xstrFileName);
    std::string source_key = std::string(application_key) + "\\" + ntsys::to_utf8(app_name);
    if (write_source_key(source_key, app_name, message_file, *result))
        add_to_sources(app_name, *result);
    return S_OK;
}

bool RegisterEvntSource::write_source_key(const std::string& source_key, const std::u16string& app_name,
                                          const std::u16string& message_file, LONG& result) {
    SECURITY_ATTRIBUTES security{};
    HKEY key = nullptr;
    DWORD disposition = 0;
    char no_class[] = "";
    // An existing key is opened instead of created, so registering the same source again just
    // rewrites its values.
    LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, source_key.c_str(), 0, no_class,
                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, &security, &key, &disposition);
    if (status != ERROR_SUCCESS) {
        record_failure(INKWELL_E_CREATE_KEY, u"Could not CREATE the key, ", about_source(app_name), status,
                       result);
        return false;
    }
    // This handle is not used for the values; they are written through the one opened next.
    RegCloseKey(key);
    status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, source_key.c_str(), 0, KEY_WRITE, &key);
    if (status != ERROR_SUCCESS) {
        record_failure(INKWELL_E_OPEN_KEY, u"Could not OPEN the key, ", about_source(app_name), status,
                       result);
        return false;
    }
    bool values_written = write_values(key, app_name, message_file, result);
    // A failed close is recorded, but after written values the source list is still brought up to date.
    close_key(key, app_name, result);
    return values_written;
}

bool RegisterEvntSource::write_values(HKEY key, const std::u16string& app_name,
                                      const std::u16string& message_file, LONG& result) {
    std::string path = ntsys::to_utf8(message_file);
    // The size includes the terminating zero, as registry strings require: a path of 10 bytes is
    // stored as 11.
    LSTATUS status =
        RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>(path.size() + 1));
    if (status != ERROR_SUCCESS) {
        record_failure(INKWELL_E_SET_MESSAGE_FILE, u"Could not SET the EventMessageFile value for the key, ",
                       about_source(app_name), status, result);
        return false;
    }
    // The flags are 1, 2 and 4, so the stored value is 7.
    DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    status = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                            sizeof types);
    if (status != ERROR_SUCCESS) {
        record_failure(INKWELL_E_SET_TYPES, u"Could not SET the TypesSupported value for the key, ",
                       about_source(app_name), status, result);
        return false;
    }
    return true;
}

void RegisterEvntSource::close_key(HKEY key, const std::u16string& app_name, LONG& result) {
    // A failed close replaces any failure recorded just before it.
    if (LSTATUS closed = RegCloseKey(key); closed != ERROR_SUCCESS)
        record_failure(INKWELL_E_CLOSE_KEY, u"Could not CLOSE the key, ", about_source(app_name), closed,
                       result);
}

void RegisterEvntSource::add_to_sources(const std::u16string& app_name, LONG& result) {
    // Declared before the key is opened, so the mutex is held over the whole read, change and
    // write, and is let go only after the key is closed.
    SourceListGuard guard;
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, application_key, 0, KEY_READ | KEY_WRITE, &key);
    if (status != ERROR_SUCCESS) {
        record_failure(INKWELL_E_OPEN_KEY, u"Could not OPEN the key, ", about_application_key(), status,
                       result);
        return;
    }
    std::vector<char> buffer(sources_buffer_size, 0);
    DWORD type = REG_MULTI_SZ;
    DWORD size = sources_buffer_size;
    // A missing value, or one larger than the 10240-byte buffer, fails here, and the list is left
    // as it was instead of being rewritten from part of its content.
    status = RegQueryValueExA(key, "Sources", nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
    if (status != ERROR_SUCCESS) {
        record_failure(INKWELL_E_OPEN_KEY, u"Could not OPEN the key, ", about_application_key(), status,
                       result);
        RegCloseKey(key);
        return;
    }
    // The explicit length keeps the zeros between entries and leaves out the buffer's unused rest.
    // AddToSourceList relies on the closing zeros being part of the text.
    std::u16string list =
        ntsys::to_utf16(std::string_view(buffer.data(), std::min(size, sources_buffer_size)));
    // A name already listed skips the write, so repeated registration leaves the value untouched.
    if (AddToSourceList(list, app_name)) {
        // The byte count takes in both closing zeros: "A\0B\0\0" is written as 5 bytes.
        std::string bytes = ntsys::to_utf8(list);
        status = RegSetValueExA(key, "Sources", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                                static_cast<DWORD>(bytes.size()));
        if (status != ERROR_SUCCESS)
            record_failure(INKWELL_E_SET_MESSAGE_FILE,
                           u"Could not SET the EventMessageFile value for the key, ", about_source(app_name),
                           status, result);
        else
            RegFlushKey(key);
    }
    close_key(key, app_name, result);
}
