#include "daemon/discovery/bus_connections.h"

#include "core/fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace ntsys::daemon {

namespace {

constexpr const char* usual_address = "unix:path=/var/run/dbus/system_bus_socket";

// A value of an address with its %XX escapes undone; false when one is broken.
bool unescape(std::string_view value, std::string& out) {
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // "%41" has size 3 and passes at i = 0, while "%4" has size 2 and fails, so the two digits
        // are never read past the end.
        if (i + 2 >= value.size())
            return false;
        // Exactly two hex digits: an unsigned parse takes no sign, prefix or space.
        unsigned byte = 0;
        const char* digits = value.data() + i + 1;
        auto [end, error] = std::from_chars(digits, digits + 2, byte, 16);
        if (error != std::errc() || end != digits + 2)
            return false;
        out += static_cast<char>(byte);
        i += 2;
    }
    return true;
}

// "unix:path=/a,guid=12" adds /a and ignores the guid. A pair with no '=', a broken escape or an
// empty value is skipped alone; the entry's other pairs still count.
void add_places(std::string_view entry, BusPlaces& places) {
    constexpr std::string_view transport = "unix:";
    if (!entry.starts_with(transport))
        return;
    std::string_view rest = entry.substr(transport.size());
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string value;
        if (!unescape(pair.substr(equals + 1), value) || value.empty())
            continue;
        std::string_view key = pair.substr(0, equals);
        if (key == "path")
            places.paths.push_back(value);
        else if (key == "abstract")
            places.abstract_names.push_back(value);
    }
}

// Comparing device and inode matches two spellings of one socket, such as /var/run and /run where
// one links to the other. Differing paths do not match if either cannot be looked up.
bool same_file(const std::string& first, const std::string& second) {
    if (first == second)
        return true;
    struct stat one {
    }, other{};
    return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 &&
           one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// False also for descriptors that are not sockets or have no peer, as getpeername() fails on them.
bool leads_to(int fd, const BusPlaces& places) {
    sockaddr_un peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX)
        return false;
    // The length includes the family field; nothing after it means an unnamed peer, as with a
    // socketpair.
    size_t name_length =
        length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    if (name_length == 0)
        return false;
    // An abstract name starts with a zero byte and ends by length, not by a terminator: a
    // name_length of 4 leaves 3 bytes to compare.
    if (peer.sun_path[0] == '\0') {
        std::string name(peer.sun_path + 1, name_length - 1);
        for (const auto& abstract : places.abstract_names) {
            if (abstract == name)
                return true;
        }
        return false;
    }
    std::string path(peer.sun_path, ::strnlen(peer.sun_path, name_length));
    for (const auto& place : places.paths) {
        if (same_file(path, place))
            return true;
    }
    return false;
}

} // namespace

BusPlaces system_bus_places(const char* address) {
    std::string_view rest = address && *address ? address : usual_address;
    BusPlaces places;
    while (!rest.empty()) {
        size_t semicolon = rest.find(';');
        add_places(rest.substr(0, semicolon), places);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    }
    return places;
}

int cut_connections_to(const BusPlaces& places) {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc/self/fd"), ::closedir);
    if (!folder)
        return 0;
    int cut = 0;
    while (dirent* entry = ::readdir(folder.get())) {
        char* end = nullptr;
        long number = std::strtol(entry->d_name, &end, 10);
        // Passes over "." and ".." and the descriptor this listing itself uses.
        if (end == entry->d_name || *end != '\0' || number == ::dirfd(folder.get()))
            continue;
        // Shutdown acts on the socket both descriptors share, so a thread blocked on the original
        // wakes, while its number stays open for its owner to close.
        Fd copy(::fcntl(static_cast<int>(number), F_DUPFD_CLOEXEC, 0));
        if (copy.valid() && leads_to(copy.get(), places) && ::shutdown(copy.get(), SHUT_RDWR) == 0)
            ++cut;
    }
    return cut;
}

} // namespace ntsys::daemon
