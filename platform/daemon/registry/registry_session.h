// One connection's view of the registry: its open key handles and its caller's rights. Used from
// its connection's thread only; the handles go when the session goes.
#pragma once

#include "core/error.h"
#include "daemon/base/caller.h"
#include "daemon/base/session_handles.h"
#include "daemon/registry/key_tree.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <cstdint>
#include <unordered_map>

namespace ntsys::daemon {

class RegistryService;

class RegistrySession {
  public:
    // Data carried by one reply listing values, past its first value: a reply stays far below the
    // largest frame, and a key of many large values is read in several calls.
    static constexpr std::size_t values_reply_budget = 256 * 1024;

    // Carries out one call; the result is the Win32 code of the reply. An ordinary user's call
    // takes one of the ordinary call slots, unless it comes from an event loop: the loops are few
    // and bound their calls themselves, and a loop waiting for a slot would hold up its other clients.
    enum class From { Pool, EventLoop };
    DWORD handle(const proto::RegistryCall& call, proto::RegistryReply& reply, From from = From::Pool);

  private:
    friend class RegistryService;
    RegistrySession(RegistryService& registry, const Caller& caller)
        : m_registry(registry), m_caller(caller) {}

    DWORD carry_out(const proto::RegistryCall& call, proto::RegistryReply& reply);

    struct KeyHandle {
        KeyId key = 0;     // The key it names.
        REGSAM access = 0; // The rights it was opened with.
    };
    // A handle as a call may use it: its rights cut down to what the caller may do on the key now.
    struct ResolvedKey {
        KeyId key = 0;
        REGSAM access = 0;  // The handle's rights that the caller still has.
        REGSAM allowed = 0; // Every right the caller has on the key.
    };

    ErrorOr<ResolvedKey> resolve(std::uint64_t key);
    ErrorOr<ResolvedKey> resolve(std::uint64_t key, REGSAM needed);
    // What the caller may do on a key, from the hive the key belongs to: everything in their own
    // user hive (administrators everywhere), reading in HKEY_LOCAL_MACHINE, nothing in another user's.
    ErrorOr<REGSAM> rights_on(KeyId key) const;
    SizeLimit size_limit() const { return m_caller.is_admin() ? SizeLimit::Ignore : SizeLimit::Apply; }
    ErrorOr<KeyHandle> handle_for(const ResolvedKey& base, REGSAM desired);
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
    ErrorOr<void> enum_values(const proto::RegEnumValuesCall& call, proto::RegEnumValuesReply& reply);

    RegistryService& m_registry;                                          // The keys themselves.
    Caller m_caller;                                                      // Who this connection belongs to.
    SessionHandles<KeyHandle> m_handles{handle_caps::keys, "key handle"}; // This connection's keys.
};

} // namespace ntsys::daemon
