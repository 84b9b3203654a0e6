#include "com/server_connection.h"

#include "com/channel.h"
#include "com/server_call.h"
#include "com/server_process.h"
#include "com/wire.h"

#include <sys/socket.h>

namespace ntsys::com {

namespace {

// The connection whose call the serving thread is running, while it runs it.
thread_local const ServerConnection* t_caller = nullptr;

std::string status_reply(HRESULT hr) {
    wire::Writer reply;
    reply.i32(hr);
    return reply.take();
}

// The dual interface an object describes in its type information; callers reach it by that IID.
HRESULT dual_interface_of(IDispatch* object, IID& iid) {
    ComPtr<ITypeInfo> info;
    TYPEATTR* attributes = nullptr;
    if (FAILED(object->GetTypeInfo(0, 0, info.put())) || !info || FAILED(info->GetTypeAttr(&attributes)))
        return E_NOINTERFACE;
    // The attributes belong to the type information, so the GUID is copied before they are
    // released.
    iid = attributes->guid;
    info->ReleaseTypeAttr(attributes);
    return S_OK;
}

} // namespace

ServerConnection::ServerConnection(ServerProcess& process, Fd fd, ComPtr<IClassFactory> factory)
    : m_process(process), m_fd(std::move(fd)), m_factory(std::move(factory)) {}

ServerConnection::~ServerConnection() = default;

void ServerConnection::run() {
    for (;;) {
        auto request = receive_message(m_fd.get());
        if (request.is_error() || !serve_request(request.value()))
            break;
    }
    // A client that closed its end, died or sent something malformed keeps nothing, and its call
    // still running learns that nobody waits for it.
    m_client_gone = true;
    ::shutdown(m_fd.get(), SHUT_RDWR);
    release_everything();
    m_finished = true;
}

void ServerConnection::close() {
    // Only the reading side: the reply to the request that ended the server still goes out.
    ::shutdown(m_fd.get(), SHUT_RD);
}

void ServerConnection::reply(const std::string& bytes) {
    // Keeps the bytes of two replies from mixing on the socket.
    std::lock_guard guard(m_write_mutex);
    (void)send_message(m_fd.get(), bytes);
}

bool ServerConnection::serve_request(const std::string& bytes) {
    wire::Reader request(bytes);
    std::uint8_t kind = 0;
    if (!request.u8(kind))
        return false;
    std::string answer;
    switch (static_cast<Request>(kind)) {
    case Request::CreateInstance:
        answer = create_instance(request);
        break;
    case Request::Release:
        answer = release(request);
        break;
    case Request::LockServer:
        answer = lock_server(request);
        break;
    case Request::Invoke:
        return invoke(request);
    default:
        return false;
    }
    // Even a bare status holds an HRESULT, so an empty answer can only mean a malformed request,
    // and that ends the connection.
    if (answer.empty())
        return false;
    reply(answer);
    return true;
}

std::string ServerConnection::create_instance(wire::Reader& request) {
    CLSID clsid{};
    IID iid{};
    if (!request.guid(clsid) || !request.guid(iid) || !request.at_end())
        return {};
    if (m_process.ending())
        return status_reply(CO_E_SERVER_STOPPING);
    ComPtr<IDispatch> object;
    HRESULT hr = m_factory->CreateInstance(nullptr, IID_IDispatch, object.put_void());
    IID dual{};
    if (SUCCEEDED(hr))
        hr = dual_interface_of(object.get(), dual);
    // Only these three interfaces can be reached through the connection; for another IID the new
    // object is dropped again as the ComPtr goes.
    if (SUCCEEDED(hr) && !(iid == IID_IUnknown || iid == IID_IDispatch || iid == dual))
        hr = E_NOINTERFACE;
    if (FAILED(hr))
        return status_reply(hr);
    std::uint32_t id = m_next_object++;
    m_objects.emplace(id, std::move(object));
    // Counted only once the object is in the map, so a failed creation has nothing to give back.
    m_process.add_reference();
    wire::Writer reply;
    reply.i32(S_OK);
    reply.u32(id);
    reply.guid(dual);
    reply.bytes(m_process.type_library_text());
    return reply.take();
}

std::string ServerConnection::release(wire::Reader& request) {
    std::uint32_t id = 0;
    if (!request.u32(id) || !request.at_end())
        return {};
    auto found = m_objects.find(id);
    if (found == m_objects.end())
        return status_reply(E_INVALIDARG);
    // A call already posted holds its own reference to the object, so releasing it here does not
    // pull it from under that call.
    m_objects.erase(found);
    m_process.release_reference();
    return status_reply(S_OK);
}

std::string ServerConnection::lock_server(wire::Reader& request) {
    std::uint8_t lock = 0;
    if (!request.u8(lock) || !request.at_end())
        return {};
    if (lock) {
        ++m_locks;
        m_process.add_reference();
    } else if (m_locks > 0) {
        --m_locks;
        m_process.release_reference();
    }
    return status_reply(S_OK);
}

bool ServerConnection::invoke(wire::Reader& request) {
    std::uint32_t id = 0;
    if (!request.u32(id))
        return false;
    auto found = m_objects.find(id);
    if (found == m_objects.end()) {
        reply(status_reply(RPC_E_DISCONNECTED));
        return true;
    }
    std::shared_ptr<IncomingCall> call = IncomingCall::read(request, found->second);
    if (!call)
        return false;
    // The serving thread answers; this thread goes back to the socket, so that it sees the client
    // go even while the call runs, and answers its other requests meanwhile.
    auto self = shared_from_this();
    if (!m_process.post([self, call] {
            t_caller = self.get();
            std::string answer = call->run();
            t_caller = nullptr;
            self->reply(answer);
        }))
        reply(status_reply(CO_E_SERVER_STOPPING));
    return true;
}

void ServerConnection::release_everything() {
    // Counted before the clearing: two objects and one lock give three references. The objects go
    // first, since giving back the last reference may end the process.
    size_t held = m_objects.size() + static_cast<size_t>(m_locks);
    m_objects.clear();
    m_locks = 0;
    for (size_t i = 0; i < held; ++i)
        m_process.release_reference();
}

} // namespace ntsys::com

namespace ntsys {

bool caller_has_gone() {
    return com::t_caller != nullptr && com::t_caller->client_gone();
}

} // namespace ntsys
