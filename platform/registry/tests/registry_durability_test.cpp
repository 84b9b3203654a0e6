// What the registry keeps when ntsysd is killed, and what becomes of handles when connections end.
#include "registry/tests/registry_helpers.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

using namespace registry_test;
using ntsys::testing::TestInstance;

namespace {

constexpr int values_per_key = 5;

// Distinct, fairly large data, so a value cut short or mixed up with another shows.
std::string pattern(int key, int value) {
    std::string data = "key " + std::to_string(key) + " value " + std::to_string(value) + ";";
    while (data.size() < 3000)
        data += data;
    return data;
}

std::string key_path(int key) {
    return "Software\\Crash\\K" + std::to_string(key);
}

struct Acknowledged {
    int key;
    int value; // -1 for the key's creation.
};

// The writer: keys with several values each, reporting every acknowledged write on the pipe
// until a call fails because the daemon is gone.
[[noreturn]] void write_until_failure(int report) {
    for (int key = 0;; ++key) {
        Key created;
        if (create(HKEY_LOCAL_MACHINE, key_path(key).c_str(), created) != ERROR_SUCCESS)
            std::_Exit(0);
        Acknowledged ack{key, -1};
        (void)!::write(report, &ack, sizeof(ack));
        for (int value = 0; value < values_per_key; ++value) {
            if (set(created.get(), ("V" + std::to_string(value)).c_str(), REG_BINARY, pattern(key, value)) !=
                ERROR_SUCCESS)
                std::_Exit(0);
            ack = {key, value};
            (void)!::write(report, &ack, sizeof(ack));
        }
    }
}

// Reads acknowledgements until the count is reached or the pipe ends; every wait has a deadline.
bool read_acks(int fd, std::vector<Acknowledged>& acks, std::size_t until) {
    while (acks.size() < until) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0)
            return false;
        Acknowledged ack{};
        ssize_t got = ::read(fd, &ack, sizeof(ack));
        if (got == 0)
            return true;
        if (got != sizeof(ack))
            return false;
        acks.push_back(ack);
    }
    return true;
}

bool reaped(pid_t child) {
    return ntsys::testing::wait_until([&] { return ::waitpid(child, nullptr, WNOHANG) == child; },
                                      std::chrono::seconds(10));
}

} // namespace

TEST(RegistryDurability, SigkillKeepsEveryAcknowledgedWriteAndNoTornValue) {
    TestInstance instance;
    ASSERT_TRUE(reconnect());
    Key before;
    ASSERT_EQ(open(HKEY_LOCAL_MACHINE, "Software", before), ERROR_SUCCESS);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t writer = ::fork();
    if (writer == 0) {
        ::close(report[0]);
        write_until_failure(report[1]);
    }
    ::close(report[1]);
    std::vector<Acknowledged> acks;
    ASSERT_TRUE(read_acks(report[0], acks, 300)) << "the writer stalled";
    instance.stop(SIGKILL);
    ASSERT_TRUE(read_acks(report[0], acks, SIZE_MAX)) << "the writer did not stop";
    ::close(report[0]);
    ASSERT_TRUE(reaped(writer));
    ASSERT_TRUE(instance.start());
    // The client notices the dead connection before sending and reconnects; the old handle then
    // names nothing on the new daemon.
    EXPECT_EQ(query(before.get(), "x").status, ERROR_INVALID_HANDLE)
        << "a handle from before the restart must not name anything now";

    ::testing::Test::RecordProperty("acknowledged_writes", static_cast<int>(acks.size()));
    std::set<std::pair<int, int>> acknowledged;
    for (const auto& ack : acks)
        acknowledged.insert({ack.key, ack.value});
    int last_key = acks.back().key;
    // Every key up to one past the last acknowledged: its values are a run from V0, each whole.
    for (int key = 0; key <= last_key + 1; ++key) {
        Key found;
        LSTATUS opened = open(HKEY_LOCAL_MACHINE, key_path(key).c_str(), found);
        if (acknowledged.count({key, -1})) {
            ASSERT_EQ(opened, ERROR_SUCCESS) << "acknowledged key " << key << " is missing";
        }
        if (opened != ERROR_SUCCESS)
            continue;
        bool gap = false;
        for (int value = 0; value < values_per_key; ++value) {
            Queried got = query(found.get(), ("V" + std::to_string(value)).c_str());
            if (acknowledged.count({key, value})) {
                ASSERT_EQ(got.status, ERROR_SUCCESS) << "acknowledged value K" << key << "\\V" << value;
            }
            if (got.status != ERROR_SUCCESS) {
                gap = true;
                continue;
            }
            EXPECT_FALSE(gap) << "K" << key << "\\V" << value << " after a missing one";
            EXPECT_EQ(got.data, pattern(key, value)) << "K" << key << "\\V" << value << " is not whole";
        }
    }
}

TEST(RegistryDurability, HandlesDieWithTheirConnection) {
    TestInstance instance;
    ASSERT_TRUE(reconnect());
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // The child's own connection: it opens a key, tells its handle and exits.
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key);
        (void)!::write(channel[1], &key, sizeof(key));
        std::_Exit(key ? 0 : 1);
    }
    HKEY foreign = nullptr;
    ASSERT_EQ(::read(channel[0], &foreign, sizeof(foreign)), ssize_t(sizeof(foreign)));
    ASSERT_TRUE(reaped(child));
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(query(foreign, "x").status, ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(foreign), ERROR_INVALID_HANDLE);
    Key own;
    ASSERT_EQ(open(HKEY_LOCAL_MACHINE, "Software", own), ERROR_SUCCESS);
    EXPECT_NE(own.get(), foreign) << "handle values are never reused";
    ::close(channel[0]);
    ::close(channel[1]);
}

// Key values are the client's own: one it never gave, or one whose daemon has gone, is refused
// without a call, while a root still needs the daemon.
TEST(RegistryDurability, KeyValuesAreCheckedBeforeTheDaemonIsReached) {
    TestInstance instance;
    ASSERT_TRUE(reconnect());
    Key stale;
    ASSERT_EQ(open(HKEY_LOCAL_MACHINE, "Software", stale), ERROR_SUCCESS);
    instance.stop();
    EXPECT_EQ(query(stale.get(), "x").status, ERROR_INVALID_HANDLE);
    EXPECT_EQ(query(reinterpret_cast<HKEY>(ULONG_PTR(0x7777000)), "x").status, ERROR_INVALID_HANDLE);
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &opened), RPC_S_SERVER_UNAVAILABLE)
        << "a root is the daemon's";
    ASSERT_TRUE(instance.start());
    EXPECT_EQ(query(stale.get(), "x").status, ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(stale.release()), ERROR_INVALID_HANDLE);
}

TEST(RegistryDurability, ValuesKeepTheOrderTheyWereFirstSetAcrossARestart) {
    TestInstance instance;
    for (const char* path : {"Software\\Order\\One", "Software\\Order\\Two"}) {
        Key key;
        ASSERT_EQ(create(HKEY_LOCAL_MACHINE, path, key), ERROR_SUCCESS);
        for (const char* name : {"z", "a", "m", "Z"})
            ASSERT_EQ(set(key.get(), name, REG_SZ, std::string("x\0", 2)), ERROR_SUCCESS);
    }
    instance.stop();
    ASSERT_TRUE(instance.start());
    reconnect();
    for (const char* path : {"Software\\Order\\One", "Software\\Order\\Two"}) {
        Key key;
        ASSERT_EQ(open(HKEY_LOCAL_MACHINE, path, key), ERROR_SUCCESS);
        std::string names;
        char name[16];
        for (DWORD index = 0;; ++index) {
            DWORD length = sizeof(name);
            if (RegEnumValueA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            names += name;
        }
        EXPECT_EQ(names, "zam") << path;
    }
}
