// Frames on a byte stream: a 4-byte little-endian length, then that many bytes of one message.
#pragma once

#include "core/error.h"
#include "core/system.h"

#include <google/protobuf/message_lite.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace ntsys {

// Larger frames are refused before anything is allocated for them.
constexpr std::uint32_t max_frame_size = 8 * 1024 * 1024;

// Memory that unfinished frames may hold at once, shared by the readers of one peer: a length alone
// costs nothing, the bytes that arrived are counted until their frame is complete.
class FrameAllowance {
  public:
    explicit FrameAllowance(size_t limit) : m_limit(limit) {}
    bool take(size_t bytes);
    void give_back(size_t bytes);

  private:
    std::mutex m_mutex; // Guards m_used.
    size_t m_limit;     // The most that may be held.
    size_t m_used = 0;  // What the readers hold now.
};

using system::Deadline;
using system::no_deadline;

ErrorOr<void> write_frame(int fd, const google::protobuf::MessageLite& message,
                          Deadline deadline = no_deadline);
// Reads one frame's bytes, allocating as they arrive; EPIPE at a clean end of stream, EPROTO for a
// length of 0 or over the limit, ENOBUFS when the frame would pass the allowance.
ErrorOr<std::string> read_frame_bytes(int fd, FrameAllowance* allowance = nullptr,
                                      Deadline deadline = no_deadline);
ErrorOr<void> read_frame(int fd, google::protobuf::MessageLite& message, Deadline deadline = no_deadline);

} // namespace ntsys
