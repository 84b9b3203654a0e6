#include "frame.h"

#include "system.h"

namespace ntsys {

ErrorOr<void> write_frame(int fd, const google::protobuf::MessageLite& message) {
    size_t size = message.ByteSizeLong();
    if (size == 0 || size > max_frame_size)
        return Error::from_errno("write_frame", EMSGSIZE);
    std::string bytes(4 + size, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    if (!message.SerializeToArray(bytes.data() + 4, static_cast<int>(size)))
        return Error::from_errno("serialize", EPROTO);
    return system::write_all(fd, bytes);
}

ErrorOr<std::string> read_frame_bytes(int fd) {
    unsigned char header[4];
    TRY(system::read_exact(fd, {reinterpret_cast<char*>(header), sizeof(header)}));
    std::uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
    if (size == 0 || size > max_frame_size)
        return Error::from_errno("frame length " + std::to_string(size), EPROTO);
    std::string bytes(size, '\0');
    TRY(system::read_exact(fd, bytes));
    return bytes;
}

ErrorOr<void> read_frame(int fd, google::protobuf::MessageLite& message) {
    auto bytes = TRY(read_frame_bytes(fd));
    if (!message.ParseFromString(bytes))
        return Error::from_errno("parse frame", EPROTO);
    return {};
}

} // namespace ntsys
