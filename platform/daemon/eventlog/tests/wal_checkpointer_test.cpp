// The event log's WAL is copied back into its file while the writer goes on, and it never grows
// past what the writer lets it.
#include "daemon/eventlog/wal_checkpointer.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using ntsys::daemon::SqliteDatabase;
using ntsys::daemon::WalCheckpointer;

namespace {

SqliteDatabase open_wal(const std::string& path) {
    auto db = SqliteDatabase::open(path);
    EXPECT_FALSE(db.is_error());
    EXPECT_FALSE(db.value().execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL").is_error());
    return std::move(db.value());
}

// A WAL counts in its header how often it started again from its beginning.
std::uint32_t wal_restarts(const std::string& wal) {
    unsigned char header[16] = {};
    std::ifstream file(wal, std::ios::binary);
    file.read(reinterpret_cast<char*>(header), sizeof header);
    return std::uint32_t(header[12]) << 24 | std::uint32_t(header[13]) << 16 |
           std::uint32_t(header[14]) << 8 | header[15];
}

} // namespace

TEST(WalCheckpointer, CopiesWhileTheWriterGoesOnAndKeepsTheWalBounded) {
    char pattern[] = "/tmp/ntsys-wal-XXXXXX";
    std::string folder = ::mkdtemp(pattern);
    std::string path = folder + "/log.db";
    SqliteDatabase writer = open_wal(path);
    ASSERT_FALSE(writer.execute("CREATE TABLE t(x BLOB)").is_error());
    auto file_size = [](const std::string& name) {
        std::error_code error;
        auto size = std::filesystem::file_size(name, error);
        return error ? std::uintmax_t(0) : size;
    };
    std::uintmax_t page = 4096 + 24; // A WAL frame.
    {
        auto checkpointer = WalCheckpointer::try_create(open_wal(path), writer.get());
        ASSERT_FALSE(checkpointer.is_error());
        auto insert = ntsys::daemon::SqliteStatement(nullptr);
        insert = std::move(writer.prepare("INSERT INTO t VALUES(zeroblob(3000))").value());
        // Past the thread's mark but short of the writer's: only the thread can have copied.
        std::uintmax_t before = file_size(path);
        for (int i = 0; i < WalCheckpointer::copy_pages + 200; ++i)
            ASSERT_FALSE(insert.run().is_error());
        EXPECT_TRUE(ntsys::testing::wait_until([&] { return file_size(path) > before + 500 * 4096; },
                                               std::chrono::seconds(30)))
            << "the file stays at " << file_size(path) << " bytes";
        // Far past the writer's mark: the WAL starts again instead of growing on. How far past the
        // mark it gets first depends on how long the thread's copy holds the writer's off (five
        // times the mark seen on a busy disk), so what is checked is that it started again and
        // stayed far short of where it gets without the writer's copy (thirteen times the mark).
        std::uint32_t restarts_before = wal_restarts(path + "-wal");
        std::uintmax_t largest = 0;
        for (int i = 0; i < 4 * WalCheckpointer::writer_copy_pages; ++i) {
            ASSERT_FALSE(insert.run().is_error());
            largest = std::max(largest, file_size(path + "-wal"));
        }
        EXPECT_GE(wal_restarts(path + "-wal") - restarts_before, 1u) << "the WAL never started again";
        EXPECT_LT(largest, 8 * WalCheckpointer::writer_copy_pages * page);
    }
    // The entries are all there once the checkpointer has gone.
    auto count = writer.prepare("SELECT COUNT(*) FROM t");
    ASSERT_FALSE(count.is_error());
    ASSERT_TRUE(count.value().step().value());
    EXPECT_EQ(count.value().column_int(0),
              WalCheckpointer::copy_pages + 200 + 4 * WalCheckpointer::writer_copy_pages);
    std::filesystem::remove_all(folder);
}
