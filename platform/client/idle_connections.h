// This process's connections to other computers, each kept for a while after its last handle let go
// so that the next handle made with the same settings does not pay for a new remote shell.
#pragma once

#include "client/daemon_connection.h"

#include <chrono>
#include <memory>
#include <string>

namespace ntsys::client {

// How long a connection no handle holds stays open for the next one.
inline constexpr std::chrono::seconds idle_connection_time{10};

// One way of reaching a computer: every handle made with the same remote-shell arguments by the same
// user shares its connection. Only the thread holding `connecting` hands its connection out.
struct ConnectionSlot;

// The slot of a way of reaching a computer, made on first use. `key` names it completely.
std::shared_ptr<ConnectionSlot> connection_slot(const std::string& key);

// Held while handing out or making the slot's connection: one attempt at a time per slot.
std::unique_lock<std::mutex> lock_slot(ConnectionSlot& slot);

// A share of the slot's connection for a new handle: the one other handles use, or the idle one if
// it still answers within `answer_ms`. Null when there is none or it broke (it is then dropped).
std::shared_ptr<Connection> reuse_connection(const std::shared_ptr<ConnectionSlot>& slot, int answer_ms);

// Makes a new connection the slot's (an old one stays with the handles that still hold it) and
// returns a share of it.
std::shared_ptr<Connection> keep_connection(const std::shared_ptr<ConnectionSlot>& slot,
                                            std::shared_ptr<Connection> connection);

} // namespace ntsys::client
