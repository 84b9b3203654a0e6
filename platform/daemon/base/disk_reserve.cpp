#include "daemon/base/disk_reserve.h"

#include "core/fd.h"
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ntsys::daemon {

namespace {

constexpr auto retry_interval = std::chrono::seconds(1);

// Free bytes for the daemon's user; a failed look counts as none.
std::uint64_t free_bytes(const std::string& path) {
    std::string folder = path.substr(0, path.rfind('/'));
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0)
        return 0;
    return std::uint64_t(::geteuid() == 0 ? status.f_bfree : status.f_bavail) * status.f_frsize;
}

bool whole(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           std::uint64_t(status.st_blocks) * 512 >= std::uint64_t(DiskReserve::size);
}

} // namespace

void DiskReserve::release_if_short() {
    if (free_bytes(m_path) >= std::uint64_t(size))
        return;
    if (::unlink(m_path.c_str()) == 0)
        log::warning("the file system of the instance is full: its reserve is freed so that the "
                     "databases open; writes are refused until there is room again");
}

bool DiskReserve::writable() {
    if (m_in_place.load(std::memory_order_acquire))
        return true;
    std::lock_guard lock(m_mutex);
    if (m_in_place.load(std::memory_order_relaxed))
        return true;
    auto now = std::chrono::steady_clock::now();
    if (m_tried != std::chrono::steady_clock::time_point{} && now - m_tried < retry_interval)
        return false;
    m_tried = now;
    if (!make())
        return false;
    m_in_place.store(true, std::memory_order_release);
    return true;
}

// The room is taken for good, not only promised: a file system that runs full later cannot take
// it back. A reserve that cannot be made whole is not left half made.
bool DiskReserve::make() {
    if (whole(m_path))
        return true;
    if (free_bytes(m_path) < 2 * std::uint64_t(size))
        return false;
    Fd file(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return false;
    if (::posix_fallocate(file.get(), 0, size) != 0) {
        file = Fd();
        ::unlink(m_path.c_str());
        return false;
    }
    return true;
}

} // namespace ntsys::daemon
