#include "client_channel.h"

#include "channel.h"

namespace ntsys::com {

HRESULT ClientChannel::call(const std::string& request, std::string& reply) {
    std::lock_guard guard(m_mutex);
    if (!m_fd.valid())
        return RPC_E_DISCONNECTED;
    auto answered = send_message(m_fd.get(), request);
    if (!answered.is_error()) {
        auto bytes = receive_message(m_fd.get());
        if (!bytes.is_error()) {
            reply = bytes.release_value();
            return S_OK;
        }
    }
    m_fd.reset();
    return RPC_E_DISCONNECTED;
}

} // namespace ntsys::com
