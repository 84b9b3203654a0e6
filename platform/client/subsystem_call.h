// One call of a subsystem to a daemon: the subsystem's call goes into the envelope, and its reply
// comes out of the answer. Every subsystem's client side sends its calls through here.
#pragma once

#include "client/daemon_connection.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <utility>

namespace ntsys::client {

// Where each subsystem's call and reply sit in the envelope.
template <auto Body, auto Answered, auto Answer> struct Slot {
    static auto* body(proto::Call& call) { return (call.*Body)(); }
    static bool answered(const proto::Reply& reply) { return (reply.*Answered)(); }
    static auto* reply(proto::Reply& reply) { return (reply.*Answer)(); }
};

template <typename Body> struct Envelope;
template <>
struct Envelope<proto::RegistryCall>
    : Slot<&proto::Call::mutable_registry, &proto::Reply::has_registry, &proto::Reply::mutable_registry> {};
template <>
struct Envelope<proto::EventLogCall>
    : Slot<&proto::Call::mutable_eventlog, &proto::Reply::has_eventlog, &proto::Reply::mutable_eventlog> {};
template <>
struct Envelope<proto::ScmCall>
    : Slot<&proto::Call::mutable_scm, &proto::Reply::has_scm, &proto::Reply::mutable_scm> {};
template <>
struct Envelope<proto::SyncCall>
    : Slot<&proto::Call::mutable_sync, &proto::Reply::has_sync, &proto::Reply::mutable_sync> {};
template <>
struct Envelope<proto::NetworkCall>
    : Slot<&proto::Call::mutable_network, &proto::Reply::has_network, &proto::Reply::mutable_network> {};

// Sends the call and leaves the whole answer in the caller's Reply (which may live on an arena).
// The result is the reply's Win32 code, or RPC_S_CALL_FAILED when the daemon went away.
template <typename Body> DWORD call_into(Connection& connection, Body body, proto::Reply& answer) {
    proto::Call call;
    *Envelope<Body>::body(call) = std::move(body);
    return connection.call(call, answer);
}

// The same, giving the subsystem's reply; it stays as it was when the daemon sent none.
template <typename Body, typename Reply>
DWORD call_subsystem(Connection& connection, Body body, Reply& reply) {
    proto::Reply answer;
    DWORD error = call_into(connection, std::move(body), answer);
    if (Envelope<Body>::answered(answer))
        reply.Swap(Envelope<Body>::reply(answer));
    return error;
}

} // namespace ntsys::client
