/*
 * Carries out installation, settings and event log entries through the service manager, the
 * registry and the event log. Installing writes to two places, the manager and the event source
 * key, and takes the service back if the second step fails; uninstalling removes the service
 * first, then the source. Settings live below the service's key but do not need the service to be
 * installed. No state is kept between calls, and failures come back as false, an empty path or the
 * default text.
 */
#include "svcctl/service_installation.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/reg_key.h>
#include <ntsys/reg_value.h>
#include <ntsys/sc_handle.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

const std::string services_key = "System\\CurrentControlSet\\Services\\";
const std::string application_sources_key = "System\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr DWORD types_supported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

using ntsys::RegKey;
using ServiceHandle = ntsys::ScHandle;

// Registry text is stored with its terminating null, hence size() + 1: "abc" is written as 4
// bytes.
bool set_text(HKEY key, const char* name, DWORD type, const std::string& text) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

// An existing key is opened and its values overwritten. A failure after the key was created leaves
// it in place; install_service deletes it.
bool register_event_source(const std::string& name, const std::string& message_file) {
    RegKey key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (application_sources_key + name).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    DWORD types = types_supported;
    return set_text(key.get(), "EventMessageFile", REG_EXPAND_SZ, message_file) &&
           RegSetValueExA(key.get(), "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                          sizeof types) == ERROR_SUCCESS;
}

// A backslash in the section would address a deeper key. The key is a value name, where the
// registry allows one, so it is not checked for it.
bool valid_setting_names(const std::string& name, const std::string& section, const std::string& key) {
    return !name.empty() && !section.empty() && !key.empty() && section.find('\\') == std::string::npos;
}

// Name "Lean" and section "Main" give System\CurrentControlSet\Services\Lean\Parameters\Main.
std::string setting_key(const std::string& name, const std::string& section) {
    return services_key + name + "\\Parameters\\" + section;
}

} // namespace

std::string quoted_program_path() {
    char path[PATH_MAX] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer size means the path was cut off. The empty result makes
    // install_service refuse, so no wrong path gets registered.
    if (length == 0 || length >= sizeof path)
        return {};
    char resolved[PATH_MAX] = {};
    if (!::realpath(path, resolved))
        return {};
    // The quotes keep a path with spaces, such as /opt/my app/run, together as one program name.
    return "\"" + std::string(resolved) + "\"";
}

bool install_service(const ServiceInstallation& installation) {
    if (installation.name.empty() || installation.image_path.empty())
        return false;
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        return false;
    ServiceHandle service(CreateServiceA(
        manager.get(), installation.name.c_str(), installation.display_name.c_str(), SERVICE_ALL_ACCESS,
        installation.service_type, installation.start_type, SERVICE_ERROR_NORMAL,
        installation.image_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    // A name already in use fails here, before the event source is touched, so the existing
    // service keeps its registration.
    if (!service)
        return false;
    if (register_event_source(installation.name, installation.message_file))
        return true;
    DeleteService(service.get());
    // The key may be half filled or not exist at all; the result is ignored because the answer is
    // false either way.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (application_sources_key + installation.name).c_str());
    return false;
}

bool uninstall_service(const std::string& name) {
    if (name.empty())
        return false;
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return false;
    ServiceHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    // The source is removed only once the manager has accepted the deletion, so a service that
    // stays keeps its message file.
    if (!service || !DeleteService(service.get()))
        return false;
    // The result is ignored: true speaks for the service alone.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (application_sources_key + name).c_str());
    return true;
}

bool save_setting(const std::string& name, const std::string& section, const std::string& key,
                  const std::string& value) {
    if (!valid_setting_names(name, section, key))
        return false;
    RegKey setting;
    // Creates the missing levels of the path, which is why a setting can be saved before the
    // service exists.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, setting_key(name, section).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, setting.put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    return set_text(setting.get(), key.c_str(), REG_SZ, value);
}

std::string read_setting(const std::string& name, const std::string& section, const std::string& key,
                         const std::string& default_value) {
    if (!valid_setting_names(name, section, key))
        return default_value;
    RegKey setting;
    // Opens without creating, so reading leaves no empty key behind, and asks only for the right
    // to query, so that callers without write access succeed.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, setting_key(name, section).c_str(), 0, KEY_QUERY_VALUE,
                      setting.put()) != ERROR_SUCCESS)
        return default_value;
    std::string text;
    return ntsys::read_text_value(setting.get(), key.c_str(), text) == ERROR_SUCCESS ? text : default_value;
}

bool write_entry(const std::string& source, WORD type, DWORD id, const std::string& text) {
    if (source.empty())
        return false;
    HANDLE log = RegisterEventSourceA(nullptr, source.c_str());
    if (!log)
        return false;
    LPCSTR strings[] = {text.c_str()};
    BOOL written = ReportEventA(log, type, 0, id, nullptr, 1, 0, strings, nullptr);
    // The handle is closed whether or not the entry was written, so the result is held until then.
    DeregisterEventSource(log);
    return written;
}
