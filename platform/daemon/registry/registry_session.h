// One connection's view of the registry: its open key handles and its caller's rights. Used from
// its connection's thread only; the handles go when the session goes.
#pragma once

#include "caller.h"
#include "error.h"
#include "key_tree.h"
#include "ntsys.pb.h"

#include <ntsys/types.h>

#include <cstdint>
#include <unordered_map>

namespace ntsys::daemon {

class RegistryService;

class RegistrySession {
  public:
    // Carries out one call; the result is the Win32 code of the reply.
    DWORD handle(const proto::RegistryCall& call, proto::RegistryReply& reply);

  private:
    friend class RegistryService;
    RegistrySession(RegistryService& registry, const Caller& caller)
        : m_registry(registry), m_caller(caller) {}

    enum class Hive { Machine, User };
    struct KeyHandle {
        KeyId key = 0;             // The key it names.
        REGSAM access = 0;         // The rights it was opened with.
        Hive hive = Hive::Machine; // Where it lives, which decides who may write.
    };

    ErrorOr<KeyHandle> resolve(std::uint64_t key);
    ErrorOr<KeyHandle> resolve(std::uint64_t key, REGSAM needed);
    bool may_write(Hive hive) const { return m_caller.is_admin() || hive == Hive::User; }
    ErrorOr<KeyHandle> handle_for(const KeyHandle& base, REGSAM desired);
    ErrorOr<std::uint64_t> add_handle(const KeyHandle& handle);

    ErrorOr<void> create_key(const proto::RegCreateKeyCall& call, proto::RegCreateKeyReply& reply);
    ErrorOr<void> open_key(const proto::RegOpenKeyCall& call, proto::RegOpenKeyReply& reply);
    ErrorOr<void> close_key(const proto::RegCloseKeyCall& call);
    ErrorOr<void> flush_key(const proto::RegFlushKeyCall& call);
    ErrorOr<void> delete_key(const proto::RegDeleteKeyCall& call);
    ErrorOr<void> set_value(const proto::RegSetValueCall& call);
    ErrorOr<void> query_value(const proto::RegQueryValueCall& call, proto::RegQueryValueReply& reply);
    ErrorOr<void> delete_value(const proto::RegDeleteValueCall& call);
    ErrorOr<void> enum_key(const proto::RegEnumKeyCall& call, proto::RegEnumKeyReply& reply);
    ErrorOr<void> enum_value(const proto::RegEnumValueCall& call, proto::RegEnumValueReply& reply);

    RegistryService& m_registry;                            // The keys themselves.
    Caller m_caller;                                        // Who this connection belongs to.
    std::unordered_map<std::uint64_t, KeyHandle> m_handles; // Open handles by id.
};

} // namespace ntsys::daemon
