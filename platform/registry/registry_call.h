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

// Copies bytes into a caller's buffer of *size bytes under the Windows rules: with no buffer the size
// alone is given, a short buffer gives ERROR_MORE_DATA; *size becomes the size needed either way.
LSTATUS copy_out(const std::string& bytes, std::uint32_t needed, LPBYTE buffer, LPDWORD size);

// Copies a name into a buffer of *count characters, the terminating zero included; *count then
// holds the name's length without it. A short buffer gives ERROR_MORE_DATA.
LSTATUS copy_name(const std::string& name, LPSTR buffer, LPDWORD count);

} // namespace ntsys::client
