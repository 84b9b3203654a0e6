// Keys read from registry.db on one thread and added to the tree on another at a restart: reading
// the rows and adding the keys each take about half of a large registry's load.
#pragma once

#include "daemon/registry/key_tree.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ntsys::daemon {

struct KeyRow {
    KeyId id = 0;
    KeyId parent = 0; // 0 for a hive's root.
    std::string name;
    std::int64_t written = 0;
};

using KeyRows = std::vector<KeyRow>;

// Batches of rows from the reader to the adder, a few at most, so that the rows in flight stay
// small beside the tree.
class KeyRowQueue {
  public:
    static constexpr std::size_t batch_rows = 4096;

    // Waits for room; false once the adder has given up.
    bool push(KeyRows batch);
    // The next batch, or nothing once the reader has finished and every batch was taken.
    std::optional<KeyRows> pop();
    // The reader has no more rows.
    void finish();
    // The adder takes no more rows.
    void give_up();

  private:
    static constexpr std::size_t most_batches = 4;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<KeyRows> m_batches; // Read and not yet taken.
    bool m_finished = false;
    bool m_given_up = false;
};

} // namespace ntsys::daemon
