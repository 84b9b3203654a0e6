// Room kept on the instance's file system for a start during a full-disk incident: a file of its
// own in the root. A daemon that starts on a file system with less room than that gives the
// reserve's room to its databases, which then open and serve reads; writes are refused with
// ERROR_DISK_FULL until the reserve can be made again, that is until room has come back.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace ntsys::daemon {

class DiskReserve {
  public:
    static constexpr off_t size = 1024 * 1024;

    explicit DiskReserve(const std::string& root) : m_path(root + "/disk-reserve") {}

    // Before the databases open: frees the reserve when the file system has less room than it.
    void release_if_short();
    // Whether a write may go ahead: the reserve is in place, or can be made again now. While it is
    // missing it is tried at most once a second.
    bool writable();

  private:
    bool make();

    std::string m_path;                              // The reserve file.
    std::atomic<bool> m_in_place{false};             // The file holds the whole reserve.
    std::mutex m_mutex;                              // Guards m_tried and making the file.
    std::chrono::steady_clock::time_point m_tried{}; // The last attempt to make it.
};

} // namespace ntsys::daemon
