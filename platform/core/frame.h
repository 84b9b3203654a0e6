// Frames on a byte stream: a 4-byte little-endian length, then that many bytes of one message.
#pragma once

#include "error.h"

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <string>

namespace ntsys {

// Larger frames are refused before anything is allocated for them.
constexpr std::uint32_t max_frame_size = 8 * 1024 * 1024;

ErrorOr<void> write_frame(int fd, const google::protobuf::MessageLite& message);
// Reads one frame's bytes; EPIPE at a clean end of stream, EPROTO for a length of 0 or over the limit.
ErrorOr<std::string> read_frame_bytes(int fd);
ErrorOr<void> read_frame(int fd, google::protobuf::MessageLite& message);

} // namespace ntsys
