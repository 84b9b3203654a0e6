#include "core/frame.h"

#include "core/system.h"

#include <algorithm>

namespace ntsys {

ErrorOr<void> write_frame(int fd, const google::protobuf::MessageLite& message, Deadline deadline) {
    size_t size = message.ByteSizeLong();
    if (size == 0 || size > max_frame_size)
        return Error::from_errno("write_frame", EMSGSIZE);
    std::string bytes(4 + size, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    if (!message.SerializeToArray(bytes.data() + 4, static_cast<int>(size)))
        return Error::from_errno("serialize", EPROTO);
    return system::write_all(fd, bytes, deadline);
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
    TRY(system::read_exact(fd, {reinterpret_cast<char*>(header), sizeof(header)}, deadline));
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
        TRY(system::read_exact(fd, {bytes.data() + have, next - have}, deadline));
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
