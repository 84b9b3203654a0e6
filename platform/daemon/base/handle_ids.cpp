#include "daemon/base/handle_ids.h"

#include <atomic>
#include <random>

namespace ntsys::daemon {

namespace {

std::uint64_t random_base() {
    std::random_device device;
    // Above the predefined registry roots (0x8000000x) and aligned like a pointer.
    return (std::uint64_t(device()) << 20 | 0x100000000ull) & ~std::uint64_t(7);
}

} // namespace

std::uint64_t new_handle_id() {
    static std::atomic<std::uint64_t> next{random_base()};
    return next.fetch_add(8);
}

} // namespace ntsys::daemon
