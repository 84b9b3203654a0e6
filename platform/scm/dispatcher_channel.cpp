/*
 * Takes the control socket a service process inherits out of its environment, once, and then
 * carries whole protobuf messages over it as frames in both directions.
 */
#include "scm/dispatcher_channel.h"

#include "core/frame.h"
#include "core/system.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace ntsys::scm {

namespace {

constexpr const char* channel_variable = "NTSYS_SERVICE_CHANNEL";

// getsockopt fails on a descriptor that is closed or no socket, so plain files and pipes are
// turned down too.
bool is_stream_socket(int fd) {
    int type = 0;
    socklen_t length = sizeof(type);
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

} // namespace

Fd take_service_channel() {
    const char* text = std::getenv(channel_variable);
    if (!text)
        return Fd();
    int fd = -1;
    // Parsing stops at the first character that is no digit: "7x" gives 7 but leaves end at the x,
    // which the check below refuses.
    auto [end, error] = std::from_chars(text, text + std::strlen(text), fd);
    ::unsetenv(channel_variable);
    if (error != std::errc() || *end != '\0' || fd < 0 || !is_stream_socket(fd))
        return Fd();
    if (system::set_cloexec(fd, true).is_error())
        return Fd();
    return Fd(fd);
}

ErrorOr<void> send_to_manager(int channel, const proto::ServiceChannelToManager& message) {
    return write_frame(channel, message);
}

ErrorOr<proto::ServiceChannelToService> receive_from_manager(int channel) {
    proto::ServiceChannelToService message;
    TRY(read_frame(channel, message));
    return message;
}

} // namespace ntsys::scm
