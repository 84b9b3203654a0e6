// The daemon's registry subsystem: state shared by every connection, and one session per connection.
#pragma once

#include "caller.h"
#include "error.h"
#include "ntsys.pb.h"
#include "options.h"

#include <ntsys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ntsys::daemon {

class Services;

// A value as the registry stores it: its type (REG_SZ, ...) and its bytes exactly as set.
struct RegistryValue {
    DWORD type = 0;
    std::string data;
};

struct NamedRegistryValue {
    std::string name;
    RegistryValue value;
};

class RegistrySession {
public:
    // Carries out one call; the result is the Win32 code of the reply.
    DWORD handle(const proto::RegistryCall& call, proto::RegistryReply& reply);

private:
    friend class RegistryService;
    explicit RegistrySession(const Caller& caller) : m_caller(caller) {}

    Caller m_caller; // Who this connection belongs to.
};

class RegistryService {
public:
    static ErrorOr<std::unique_ptr<RegistryService>> try_create(const Options& options, Services& services);

    std::unique_ptr<RegistrySession> open_session(const Caller& caller);
    // The name of the computer this instance is, as stored in the registry.
    std::string computer_name() const;

    // Access for the daemon's other subsystems (the service database, event log settings). Paths
    // are below HKEY_LOCAL_MACHINE, with "\\" between names, e.g. "System\\CurrentControlSet\\Services".
    // No rights are checked here: the calling subsystem checks its own caller. Errors carry Win32 codes.
    ErrorOr<RegistryValue> query_value(std::string_view key_path, std::string_view value_name);
    // Creates the key and any missing parents, then sets every value, all in one transaction.
    ErrorOr<void> set_values(std::string_view key_path, const std::vector<NamedRegistryValue>& values);
    ErrorOr<void> delete_value(std::string_view key_path, std::string_view value_name);
    ErrorOr<void> delete_key_tree(std::string_view key_path);
    ErrorOr<std::vector<std::string>> subkey_names(std::string_view key_path);
    ErrorOr<std::vector<NamedRegistryValue>> values_of(std::string_view key_path);

private:
    RegistryService() = default;

    std::string m_computer_name; // Cached from the registry at start.
};

} // namespace ntsys::daemon
