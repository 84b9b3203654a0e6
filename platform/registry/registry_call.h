// The client side of the registry calls: an HKEY carried as a number, one call at a time.
#pragma once

#include "proto/ntsys.pb.h"

#include <ntsys/registry.h>

#include <cstdint>

namespace ntsys::client {

inline std::uint64_t key_id_of(HKEY key) {
    return static_cast<std::uint64_t>(reinterpret_cast<ULONG_PTR>(key));
}
inline HKEY key_of(std::uint64_t id) {
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(id));
}

// Sends one registry call to the daemon that holds its key; the result is the reply's Win32 code.
DWORD registry_call(proto::RegistryCall& call, proto::RegistryReply& reply);

// Copies a value's data into a caller's buffer of *size bytes under the Windows rules: with no
// buffer the size alone is given, a short buffer gives ERROR_MORE_DATA; *size becomes the size
// needed either way. A reply is outside input (it may come from another computer): a size past the
// largest value, or data that is not exactly that size when it was asked for, gives
// RPC_X_BAD_STUB_DATA and nothing is written.
LSTATUS copy_out(const std::string& bytes, std::uint32_t needed, LPBYTE buffer, LPDWORD size);

// Copies a name into a buffer of *count characters, the terminating zero included; *count then
// holds the name's length without it. A short buffer gives ERROR_MORE_DATA; a name longer than
// `longest` or holding a zero is no name (RPC_X_BAD_STUB_DATA).
LSTATUS copy_name(const std::string& name, std::size_t longest, LPSTR buffer, LPDWORD count);

// Whether a name from a reply could be one: at most `longest` bytes and no zero in it.
bool sound_name(const std::string& name, std::size_t longest);

} // namespace ntsys::client
