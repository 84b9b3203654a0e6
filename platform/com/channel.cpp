#include "com/channel.h"

#include "com/guid_text.h"

#include "client/daemon_connection.h"

#include "core/frame.h"
#include "core/instance.h"
#include "core/system.h"

#include <sys/socket.h>
#include <sys/stat.h>

namespace ntsys::com {

namespace {

// A folder of this user's own that nobody else can write to or search.
bool private_folder_of_this_user(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

DWORD ask_daemon_for_folder() {
    auto connection = client::local_connection();
    if (connection.is_error())
        return connection.error().win32_code();
    proto::Call call;
    call.mutable_com_folder();
    proto::Reply reply;
    return connection.value()->call(call, reply);
}

} // namespace

ErrorOr<std::string> user_rendezvous_folder() {
    std::string com = instance::com_dir(instance::root_from_environment());
    std::string folder = com + "/" + std::to_string(::geteuid());
    if (private_folder_of_this_user(folder))
        return folder;
    // Nobody but the daemon may write into run/com, so nobody can make this user's folder first.
    if (DWORD error = ask_daemon_for_folder(); error != ERROR_SUCCESS)
        return Error::from_win32(error, "the daemon made no folder " + folder);
    // The daemon checked it; so does this process, which trusts it with its sockets.
    if (!private_folder_of_this_user(folder))
        return Error::from_win32(static_cast<unsigned>(E_ACCESSDENIED), folder + " is not this user's own");
    return folder;
}

std::string rendezvous_socket(const std::string& folder, REFCLSID clsid) {
    return folder + "/" + guid_to_text(clsid);
}

ErrorOr<Fd> connect_rendezvous(const std::string& path) {
    auto fd = TRY(system::unix_connect(path));
    auto peer = TRY(system::peer_credentials(fd.get()));
    if (peer.uid != ::geteuid())
        return Error::from_win32(static_cast<unsigned>(E_ACCESSDENIED), path + " is served by another user");
    return fd;
}

ErrorOr<Fd> listen_rendezvous(const std::string& path) {
    auto fd = TRY(system::unix_listen(path, 64));
    // Nobody else can enter the folder; the socket's own mode says the same.
    if (::chmod(path.c_str(), 0600) < 0)
        return Error::from_errno("chmod " + path);
    return fd;
}

bool caller_allowed(int fd) {
    auto peer = system::peer_credentials(fd);
    return peer && (peer.value().uid == ::geteuid() || peer.value().uid == 0);
}

ErrorOr<void> send_message(int fd, const std::string& bytes) {
    if (bytes.empty() || bytes.size() > max_frame_size)
        return Error::from_errno("send_message", EMSGSIZE);
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<char>((bytes.size() >> (8 * i)) & 0xFF);
    frame += bytes;
    return system::write_all(fd, frame);
}

ErrorOr<std::string> receive_message(int fd) {
    return read_frame_bytes(fd);
}

} // namespace ntsys::com
