// The rendezvous of local servers: one private folder per user under ROOT/run/com, one socket per
// registered class in it, and the requests that cross such a socket.
#pragma once

#include "core/error.h"
#include "core/fd.h"
#include <ntsys/com.h>

#include <cstdint>
#include <string>

namespace ntsys::com {

enum class Request : std::uint8_t {
    CreateInstance = 1, // clsid, iid -> object id, the object's dual interface, its type library text
    Release = 2,        // object id: the client's one reference to the object goes
    LockServer = 3,     // lock (1) or unlock (0) the server for this client
    Invoke = 4,         // object id, a call by DISPID -> result, by-reference values, exception
};

// How an argument of an Invoke crosses: a value, or a reference whose final value comes back.
enum class Passing : std::uint8_t { ByValue = 0, ByReference = 1, VariantByReference = 2 };

// ROOT/run/com/<uid>, made by the daemon when missing; fails unless it is a folder of this
// user that nobody else may enter, so that nobody else can plant or swap a socket in it.
ErrorOr<std::string> user_rendezvous_folder();
std::string rendezvous_socket(const std::string& folder, REFCLSID clsid);

// Connects to a class's socket, checking before anything is sent that the server at the other end
// runs as this user; ECONNREFUSED or ENOENT when no server listens there.
ErrorOr<Fd> connect_rendezvous(const std::string& path);
// Listens on the socket path, which only this user may connect to.
ErrorOr<Fd> listen_rendezvous(const std::string& path);
// Whether an accepted caller is this user or root; everybody else is turned away.
bool caller_allowed(int fd);

// One message on the stream: a 4-byte length, then the bytes.
ErrorOr<void> send_message(int fd, const std::string& bytes);
ErrorOr<std::string> receive_message(int fd);

} // namespace ntsys::com
