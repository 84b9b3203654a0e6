/*
 * Sends a request over a stream socket and waits for its reply, holding the lock throughout, so
 * replies need no number to be matched to callers. Any failure closes the socket, and later calls
 * then fail at once.
 */
#include "com/client_channel.h"

#include "com/channel.h"

#include "core/frame.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace ntsys::com {

HRESULT ClientChannel::call(const std::string& request, std::string& reply) {
    std::lock_guard guard(m_mutex);
    if (!m_fd.valid())
        return RPC_E_DISCONNECTED;
    if (!send_message(m_fd.get(), request).is_error() && receive_reply(reply))
        return S_OK;
    // Part of a reply may still be on its way, and the next call would take it for its own.
    m_fd.reset();
    return RPC_E_DISCONNECTED;
}

// The server sends nothing but the one reply, so whatever arrives belongs to it: most replies come
// in with the first read, length and all.
bool ClientChannel::receive_reply(std::string& reply) {
    reply.resize(4096);
    size_t have = 0;
    size_t wanted = 4;
    while (have < wanted) {
        ssize_t got = ::recv(m_fd.get(), reply.data() + have, reply.size() - have, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
        // `wanted == 4` means the length is not decoded yet; as zero is refused, this runs once.
        // Bytes 0A 00 00 00 give length 10 and wanted 14.
        if (have >= 4 && wanted == 4) {
            std::uint32_t length = 0;
            for (int i = 3; i >= 0; --i)
                length = (length << 8) | static_cast<unsigned char>(reply[i]);
            if (length == 0 || length > max_frame_size)
                return false;
            wanted = 4 + length;
            if (reply.size() < wanted)
                reply.resize(wanted);
        }
    }
    if (have != wanted)
        return false;
    reply.erase(0, 4);
    reply.resize(wanted - 4);
    return true;
}

} // namespace ntsys::com
