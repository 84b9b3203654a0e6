#include "core/frame.h"

#include "core/system.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace ntsys {

namespace {

// Waits until the stream is ready for `events` or the deadline has passed (ETIMEDOUT).
ErrorOr<void> wait_ready(int fd, short events, Deadline deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Error::from_errno("waiting for the stream", ETIMEDOUT);
        pollfd ready{fd, events, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
        if (polled > 0)
            return {};
        if (polled < 0 && errno != EINTR)
            return Error::from_errno("poll");
    }
}

ErrorOr<void> write_before(int fd, std::span<const char> bytes, Deadline deadline) {
    if (deadline == no_deadline)
        return system::write_all(fd, bytes);
    while (!bytes.empty()) {
        TRY(wait_ready(fd, POLLOUT, deadline));
        ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Error::from_errno("send");
        }
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
}

ErrorOr<void> read_before(int fd, std::span<char> bytes, Deadline deadline) {
    if (deadline == no_deadline)
        return system::read_exact(fd, bytes);
    while (!bytes.empty()) {
        TRY(wait_ready(fd, POLLIN, deadline));
        ssize_t got = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Error::from_errno("recv");
        }
        if (got == 0)
            return Error::from_errno("recv", EPIPE);
        bytes = bytes.subspan(static_cast<size_t>(got));
    }
    return {};
}

} // namespace

ErrorOr<void> write_frame(int fd, const google::protobuf::MessageLite& message, Deadline deadline) {
    size_t size = message.ByteSizeLong();
    if (size == 0 || size > max_frame_size)
        return Error::from_errno("write_frame", EMSGSIZE);
    std::string bytes(4 + size, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    if (!message.SerializeToArray(bytes.data() + 4, static_cast<int>(size)))
        return Error::from_errno("serialize", EPROTO);
    return write_before(fd, bytes, deadline);
}

bool FrameAllowance::take(size_t bytes) {
    std::lock_guard lock(m_mutex);
    if (bytes > m_limit - m_used)
        return false;
    m_used += bytes;
    return true;
}

void FrameAllowance::give_back(size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_used -= bytes;
}

namespace {

// The first piece of a body that is read at once; each further piece doubles what has arrived.
constexpr size_t first_piece = 64 * 1024;

// What a reader holds of its allowance, given back when the frame is done with.
class Held {
  public:
    explicit Held(FrameAllowance* allowance) : m_allowance(allowance) {}
    ~Held() {
        if (m_allowance)
            m_allowance->give_back(m_bytes);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool take(size_t bytes) {
        if (m_allowance && !m_allowance->take(bytes))
            return false;
        m_bytes += bytes;
        return true;
    }

  private:
    FrameAllowance* m_allowance; // Null: nothing is counted.
    size_t m_bytes = 0;          // Taken so far.
};

} // namespace

ErrorOr<std::string> read_frame_bytes(int fd, FrameAllowance* allowance, Deadline deadline) {
    unsigned char header[4];
    TRY(read_before(fd, {reinterpret_cast<char*>(header), sizeof(header)}, deadline));
    std::uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
    if (size == 0 || size > max_frame_size)
        return Error::from_errno("frame length " + std::to_string(size), EPROTO);
    // A peer that announces a large frame and sends nothing more holds one small piece, not the frame.
    Held held(allowance);
    std::string bytes;
    while (bytes.size() < size) {
        size_t have = bytes.size();
        size_t next = std::min<size_t>(size, std::max(first_piece, 2 * have));
        if (!held.take(next - have))
            return Error::from_errno("unfinished frames of one peer hold too much memory", ENOBUFS);
        bytes.resize(next);
        TRY(read_before(fd, {bytes.data() + have, next - have}, deadline));
    }
    return bytes;
}

ErrorOr<void> read_frame(int fd, google::protobuf::MessageLite& message, Deadline deadline) {
    auto bytes = TRY(read_frame_bytes(fd, nullptr, deadline));
    if (!message.ParseFromString(bytes))
        return Error::from_errno("parse frame", EPROTO);
    return {};
}

} // namespace ntsys
