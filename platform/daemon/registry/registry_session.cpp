/*
 * Serves the registry calls of one connection. A call goes from handle() through carry_out() to
 * the method for its body, which turns the key number it was sent into a key id and rights with
 * resolve(), checks those rights, and only then asks the shared RegistryService for the work.
 * Methods report failure as an ErrorOr, and carry_out() turns it into the Win32 code of the reply.
 * The state kept between calls is the handle table, filled by create_key() and open_key() and
 * emptied by close_key().
 */
#include "daemon/registry/registry_session.h"

#include "daemon/base/handle_ids.h"
#include "daemon/registry/key_access.h"
#include "daemon/registry/registry_service.h"

#include <ntsys/registry.h>

namespace ntsys::daemon {

namespace {

// The predefined HKEY numbers of the Win32 API. close_key() tests the first three as one range, so
// they must stay consecutive.
constexpr std::uint64_t classes_root = 0x80000000u;
constexpr std::uint64_t current_user = 0x80000001u;
constexpr std::uint64_t local_machine = 0x80000002u;
constexpr std::uint64_t users = 0x80000003u;

Error win32(DWORD code, const char* context) {
    return Error::from_win32(code, context);
}

// FILETIME: 100 ns units since 1601.
std::uint64_t file_time_of(std::int64_t unix_ns) {
    // The constant is the span from 1601 to 1970 in 100 ns units: unix_ns 0 gives exactly that
    // number, and one second (1000000000 ns) adds 10000000. Anything finer than 100 ns is dropped.
    return std::uint64_t(unix_ns / 100) + 116444736000000000ull;
}

} // namespace

DWORD RegistrySession::handle(const proto::RegistryCall& call, proto::RegistryReply& reply, From from) {
    if (m_caller.is_admin() || from == From::EventLoop)
        return carry_out(call, reply);
    // A local object, so the slot stays taken until carry_out() has returned.
    CallSlot slot(m_registry.ordinary_call_slots());
    return carry_out(call, reply);
}

DWORD RegistrySession::carry_out(const proto::RegistryCall& call, proto::RegistryReply& reply) {
    using Body = proto::RegistryCall;
    switch (call.body_case()) {
    case Body::kCreateKey:
        return win32_code_of(create_key(call.create_key(), *reply.mutable_create_key()));
    case Body::kOpenKey:
        return win32_code_of(open_key(call.open_key(), *reply.mutable_open_key()));
    case Body::kCloseKey:
        // Called only to mark this reply body as present, since the reply has nothing to fill in.
        // As in the other cases, that happens before the work, so a failed call carries its body
        // too.
        reply.mutable_close_key();
        return win32_code_of(close_key(call.close_key()));
    case Body::kFlushKey:
        reply.mutable_flush_key();
        return win32_code_of(flush_key(call.flush_key()));
    case Body::kDeleteKey:
        reply.mutable_delete_key();
        return win32_code_of(delete_key(call.delete_key()));
    case Body::kSetValue:
        reply.mutable_set_value();
        return win32_code_of(set_value(call.set_value()));
    case Body::kQueryValue:
        return win32_code_of(query_value(call.query_value(), *reply.mutable_query_value()));
    case Body::kDeleteValue:
        reply.mutable_delete_value();
        return win32_code_of(delete_value(call.delete_value()));
    case Body::kEnumKey:
        return win32_code_of(enum_key(call.enum_key(), *reply.mutable_enum_key()));
    case Body::kEnumValue:
        return win32_code_of(enum_value(call.enum_value(), *reply.mutable_enum_value()));
    case Body::kEnumValues:
        return win32_code_of(enum_values(call.enum_values(), *reply.mutable_enum_values()));
    // Protobuf also reports this for a body whose field number it doesn't know, so a call of an
    // unknown kind ends in ERROR_INVALID_FUNCTION.
    case Body::BODY_NOT_SET:
        break;
    }
    return ERROR_INVALID_FUNCTION;
}

ErrorOr<RegistrySession::ResolvedKey> RegistrySession::resolve(std::uint64_t key) {
    KeyHandle handle;
    switch (key) {
    case local_machine:
        // Predefined keys start with every right; the mask at the end of the function cuts them
        // down to the caller's own.
        handle = {m_registry.machine_root(), KEY_ALL_ACCESS};
        break;
    case classes_root:
        // HKEY_CLASSES_ROOT is a key inside the machine hive, looked up on each use. It isn't
        // created here, so while it is missing the call fails with the lookup's error.
        handle = {
            TRY(m_registry.open_key(m_registry.machine_root(), "Software\\Classes", IfMissing::Fail)).id,
            KEY_ALL_ACCESS};
        break;
    case current_user:
        handle = {TRY(m_registry.user_root(m_caller.uid)), KEY_ALL_ACCESS};
        break;
    case users:
        // A user's hive is reached only as that user's HKEY_CURRENT_USER.
        return win32(ERROR_NOT_SUPPORTED, "HKEY_USERS is not served");
    default:
        const KeyHandle* found = m_handles.find(key);
        if (!found)
            return m_handles.invalid();
        handle = *found;
        break;
    }
    // Worked out again on every call instead of being trusted from the time of opening. An
    // ordinary user naming HKEY_LOCAL_MACHINE gets KEY_ALL_ACCESS & KEY_READ, which is KEY_READ.
    REGSAM allowed = TRY(rights_on(handle.key));
    return ResolvedKey{handle.key, handle.access & allowed, allowed};
}

ErrorOr<RegistrySession::ResolvedKey> RegistrySession::resolve(std::uint64_t key, REGSAM needed) {
    ResolvedKey resolved = TRY(resolve(key));
    // Every needed bit must be there, not just one of them.
    if ((resolved.access & needed) != needed)
        return win32(ERROR_ACCESS_DENIED, "the handle lacks the right");
    return resolved;
}

ErrorOr<REGSAM> RegistrySession::rights_on(KeyId key) const {
    KeyOwner owner = TRY(m_registry.owner_of(key));
    // An empty owner.user compares unequal to any uid, so a machine key falls through to the last
    // line, where having no owner means reading only and having another owner means nothing.
    if (m_caller.is_admin() || owner.user == m_caller.uid)
        return KEY_ALL_ACCESS;
    return owner.user ? REGSAM(0) : REGSAM(KEY_READ);
}

// The handle a new open of a key below base gets, checked against what the caller may do.
ErrorOr<RegistrySession::KeyHandle> RegistrySession::handle_for(const ResolvedKey& base, REGSAM desired) {
    if (base.allowed == 0)
        return win32(ERROR_ACCESS_DENIED, "another user's key");
    // Goes by what the caller may do, not by the rights of the base handle, so a key opened for
    // reading can still lead to a subkey opened for writing. The base's rights hold for the subkey
    // because rights_on() decides by hive.
    Writable writable = (base.allowed & key_write_rights) ? Writable::Yes : Writable::No;
    REGSAM access = key_access_of(desired, writable);
    // Keeps the write rights that the caller isn't allowed; a single one left refuses the open.
    if (access & key_write_rights & ~base.allowed)
        return win32(ERROR_ACCESS_DENIED, "read-only caller asked for write rights");
    // Key 0 is a placeholder: the caller must set the real id before add_handle().
    return KeyHandle{0, access};
}

ErrorOr<std::uint64_t> RegistrySession::add_handle(const KeyHandle& handle) {
    return m_handles.add(handle);
}

ErrorOr<void> RegistrySession::create_key(const proto::RegCreateKeyCall& call,
                                          proto::RegCreateKeyReply& reply) {
    ResolvedKey base = TRY(resolve(call.key()));
    KeyHandle handle = TRY(handle_for(base, call.desired_access()));
    // Tried without creating first, because only a key that is really missing needs
    // KEY_CREATE_SUB_KEY on the parent handle and counts against the size limit.
    auto existing = m_registry.open_key(base.key, call.sub_key(), IfMissing::Fail);
    if (existing.is_error() && existing.error().win32_code() != ERROR_FILE_NOT_FOUND)
        return existing.error();
    if (existing.is_error() && !(base.access & KEY_CREATE_SUB_KEY))
        return win32(ERROR_ACCESS_DENIED, "the parent handle may not create subkeys");
    OpenedKey opened =
        existing.is_error()
            ? TRY(m_registry.open_key(base.key, call.sub_key(), IfMissing::Create, size_limit()))
            : existing.value();
    handle.key = opened.id;
    reply.set_handle(TRY(add_handle(handle)));
    reply.set_disposition(opened.disposition);
    return {};
}

ErrorOr<void> RegistrySession::open_key(const proto::RegOpenKeyCall& call, proto::RegOpenKeyReply& reply) {
    ResolvedKey base = TRY(resolve(call.key()));
    KeyHandle handle = TRY(handle_for(base, call.desired_access()));
    handle.key = TRY(m_registry.open_key(base.key, call.sub_key(), IfMissing::Fail)).id;
    reply.set_handle(TRY(add_handle(handle)));
    return {};
}

ErrorOr<void> RegistrySession::close_key(const proto::RegCloseKeyCall& call) {
    // These numbers are never entries of the handle table, so closing them succeeds and changes
    // nothing.
    if (call.key() >= classes_root && call.key() <= local_machine)
        return {};
    TRY(m_handles.take(call.key()));
    return {};
}

ErrorOr<void> RegistrySession::flush_key(const proto::RegFlushKeyCall& call) {
    // Needs a valid handle to a living key but no particular right. The flush itself takes no key
    // and covers the whole registry.
    TRY(m_registry.check_key(TRY(resolve(call.key())).key));
    return m_registry.flush();
}

ErrorOr<void> RegistrySession::delete_key(const proto::RegDeleteKeyCall& call) {
    ResolvedKey base = TRY(resolve(call.key()));
    // Tests the caller's rights, not the handle's, so the handle need not have been opened with
    // DELETE. KEY_READ doesn't contain it, which keeps ordinary users from deleting machine keys.
    if (!(base.allowed & DELETE))
        return win32(ERROR_ACCESS_DENIED, "read-only caller");
    return m_registry.delete_leaf_key(base.key, call.sub_key());
}

ErrorOr<void> RegistrySession::set_value(const proto::RegSetValueCall& call) {
    ResolvedKey handle = TRY(resolve(call.key(), KEY_SET_VALUE));
    return m_registry.set_value_of(handle.key, call.name(), RegistryValue{call.type(), call.data()},
                                   size_limit());
}

ErrorOr<void> RegistrySession::query_value(const proto::RegQueryValueCall& call,
                                           proto::RegQueryValueReply& reply) {
    ResolvedKey handle = TRY(resolve(call.key(), KEY_QUERY_VALUE));
    RegistryValue value = TRY(m_registry.query_value_of(handle.key, call.name()));
    reply.set_type(value.type);
    // Sent even when the data isn't wanted, so a client can learn the size first. It must be read
    // before the data is moved out below.
    reply.set_size(static_cast<std::uint32_t>(value.data.size()));
    if (call.want_data())
        reply.set_data(std::move(value.data));
    return {};
}

ErrorOr<void> RegistrySession::delete_value(const proto::RegDeleteValueCall& call) {
    ResolvedKey handle = TRY(resolve(call.key(), KEY_SET_VALUE));
    return m_registry.delete_value_of(handle.key, call.name());
}

ErrorOr<void> RegistrySession::enum_key(const proto::RegEnumKeyCall& call, proto::RegEnumKeyReply& reply) {
    ResolvedKey handle = TRY(resolve(call.key(), KEY_ENUMERATE_SUB_KEYS));
    // No cursor is kept between calls: the index is looked up afresh, so a change to the key in
    // between can shift what it names.
    SubkeyEntry entry = TRY(m_registry.subkey_at(handle.key, call.index()));
    reply.set_name(entry.name);
    reply.set_last_write_time(file_time_of(entry.written));
    return {};
}

ErrorOr<void> RegistrySession::enum_value(const proto::RegEnumValueCall& call,
                                          proto::RegEnumValueReply& reply) {
    ResolvedKey handle = TRY(resolve(call.key(), KEY_QUERY_VALUE));
    NamedRegistryValue entry = TRY(m_registry.value_at(handle.key, call.index()));
    reply.set_name(entry.name);
    reply.set_type(entry.value.type);
    reply.set_size(static_cast<std::uint32_t>(entry.value.data.size()));
    if (call.want_data())
        reply.set_data(std::move(entry.value.data));
    return {};
}

ErrorOr<void> RegistrySession::enum_values(const proto::RegEnumValuesCall& call,
                                           proto::RegEnumValuesReply& reply) {
    ResolvedKey handle = TRY(resolve(call.key(), KEY_QUERY_VALUE));
    std::size_t data_sent = 0;
    for (std::size_t index = call.index();; ++index) {
        auto entry = m_registry.value_at(handle.key, index);
        // Running out of values is the normal end and leaves more unset; any other error fails the
        // call.
        if (entry.is_error())
            return entry.error().is_win32(ERROR_NO_MORE_ITEMS) ? ErrorOr<void>() : entry.error();
        std::string& data = entry.value().value.data;
        // The first value goes out whatever its size, or one above the budget could never be read.
        // With values of 200, 50 and 10 KiB, the first two make 250 and fit; the third would make
        // 260, over 256, so more is set and the client goes on at its index plus 2. Names aren't
        // counted.
        if (reply.values_size() > 0 && data_sent + data.size() > values_reply_budget) {
            reply.set_more(true);
            return {};
        }
        data_sent += data.size();
        auto* value = reply.add_values();
        value->set_name(std::move(entry.value().name));
        value->set_type(entry.value().value.type);
        // Reads the size while data still holds the bytes; the next line moves them away.
        value->set_size(static_cast<std::uint32_t>(data.size()));
        value->set_data(std::move(data));
    }
}

} // namespace ntsys::daemon
