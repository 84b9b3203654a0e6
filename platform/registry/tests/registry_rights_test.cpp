// A caller who is not an administrator reads HKEY_LOCAL_MACHINE, changes nothing there, and owns
// their own HKEY_CURRENT_USER.
#include "registry/tests/registry_helpers.h"
#include "testing/pipe_signal.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace registry_test;
using ntsys::testing::PipeSignal;
using ntsys::testing::TestInstance;

namespace {

// Exercises the registry as two users against one daemon: the process's own user and the one that
// run_unprivileged switches to. A function run as the other user answers with a number, where 0
// means all went well and others name the step that went wrong. The parent then opens the same
// keys itself, because a correct error code does not prove that nothing was changed.
// HKEY_CURRENT_USER differs between the two users, while HKEY_LOCAL_MACHINE is shared. Each test
// skips itself when the process cannot drop its privileges.
struct Check {
    const char* label;
    LSTATUS expected;
    std::function<LSTATUS()> call;
};

// Gives back only the status; the key closes itself on return, so no handle is carried from one
// check into the next.
LSTATUS open_guarded(REGSAM access) {
    Key key;
    return open(HKEY_LOCAL_MACHINE, "Software\\Guarded", key, access);
}

LSTATUS create_and_close(HKEY root, const char* path, REGSAM access) {
    Key key;
    return create(root, path, key, access);
}

// The position in this table is what the child reports, so the parent must look up labels in the
// same table. The paths rely on what the test creates first: Software\Guarded with the value v = 1
// and the subkey Leaf.
const std::vector<Check> unprivileged_checks = {
    {"open for reading", ERROR_SUCCESS, [] { return open_guarded(KEY_READ); }},
    {"read a value", ERROR_SUCCESS,
     [] {
         // The status of the open is not looked at: if it failed, the query would not give the
         // four bytes of 1 either. The result is then -1, which differs from the expected
         // ERROR_SUCCESS.
         Key key;
         open(HKEY_LOCAL_MACHINE, "Software\\Guarded", key, KEY_READ);
         Queried got = query(key.get(), "v");
         return got.data == dword_bytes(1) ? got.status : LSTATUS(-1);
     }},
    {"open with KEY_WRITE", ERROR_ACCESS_DENIED, [] { return open_guarded(KEY_WRITE); }},
    {"open with KEY_SET_VALUE", ERROR_ACCESS_DENIED, [] { return open_guarded(KEY_SET_VALUE); }},
    {"open with DELETE", ERROR_ACCESS_DENIED, [] { return open_guarded(KEY_READ | DELETE); }},
    {"open with GENERIC_WRITE", ERROR_ACCESS_DENIED, [] { return open_guarded(GENERIC_WRITE); }},
    {"open with KEY_ALL_ACCESS", ERROR_ACCESS_DENIED, [] { return open_guarded(KEY_ALL_ACCESS); }},
    {"create an existing key for writing", ERROR_ACCESS_DENIED,
     [] { return create_and_close(HKEY_LOCAL_MACHINE, "Software\\Guarded", KEY_WRITE); }},
    {"create a new key for reading", ERROR_ACCESS_DENIED,
     [] { return create_and_close(HKEY_LOCAL_MACHINE, "Software\\Guarded\\New", KEY_READ); }},
    {"create below the classes root", ERROR_ACCESS_DENIED,
     [] { return create_and_close(HKEY_CLASSES_ROOT, "Intruder", KEY_WRITE); }},
    {"set a value on the root itself", ERROR_ACCESS_DENIED,
     [] { return set(HKEY_LOCAL_MACHINE, "x", REG_DWORD, dword_bytes(2)); }},
    {"delete a key", ERROR_ACCESS_DENIED,
     [] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Guarded\\Leaf"); }},
    {"delete a value", ERROR_ACCESS_DENIED,
     [] {
         // Opened for reading on purpose. An open for writing is already refused by the checks
         // above, so this one reaches the delete itself and shows that a handle with read rights
         // does not allow it.
         Key key;
         open(HKEY_LOCAL_MACHINE, "Software\\Guarded", key, KEY_READ);
         return RegDeleteValueA(key.get(), "v");
     }},
    {"write the own user hive", ERROR_SUCCESS,
     [] {
         // A failed create is returned as it is, so the set is tried only on a key that was really
         // opened.
         Key key;
         LSTATUS status = create(HKEY_CURRENT_USER, "Software\\Mine", key, KEY_ALL_ACCESS);
         return status != ERROR_SUCCESS ? status : set(key.get(), "mine", REG_DWORD, dword_bytes(3));
     }},
};

// Runs every check in the child; the exit code is 1 + the index of the first one that failed.
int run_checks() {
    for (std::size_t i = 0; i < unprivileged_checks.size(); ++i) {
        // Stops at the first mismatch, so later checks have not run when one is reported. If "read
        // a value" at index 1 fails, the result is 2.
        if (unprivileged_checks[i].call() != unprivileged_checks[i].expected)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

} // namespace

TEST(RegistryRights, ReadOnlyCallerReadsButChangesNothing) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    {
        // The block closes both handles before the child starts; the checks open the key again by
        // its path.
        Key guarded, leaf;
        ASSERT_EQ(create(HKEY_LOCAL_MACHINE, "Software\\Guarded", guarded), ERROR_SUCCESS);
        ASSERT_EQ(set(guarded.get(), "v", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
        ASSERT_EQ(create(guarded.get(), "Leaf", leaf), ERROR_SUCCESS);
    }
    int failed = ntsys::testing::run_unprivileged(run_checks);
    ASSERT_GE(failed, 0) << "the child could not become another user";
    // Turns the result back into an index: 2 gives the label at index 1. The conditional keeps the
    // index at 0 when nothing failed, instead of going below the start of the table.
    EXPECT_EQ(failed, 0) << "failed check: "
                         << unprivileged_checks[std::size_t(failed > 0 ? failed - 1 : 0)].label;

    Key guarded;
    ASSERT_EQ(open(HKEY_LOCAL_MACHINE, "Software\\Guarded", guarded), ERROR_SUCCESS);
    EXPECT_EQ(query(guarded.get(), "v").data, dword_bytes(1));
    char name[16];
    DWORD length = sizeof(name);
    // Index 1 is the second value. With v found above, having none there means v is still the only
    // one.
    EXPECT_EQ(RegEnumValueA(guarded.get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // The length is both the buffer's size going in and the name's length coming out, so it is set
    // back before the next call.
    length = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(guarded.get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS)
        << "only Leaf";
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "x").status, ERROR_FILE_NOT_FOUND);
    Key classes;
    EXPECT_EQ(open(HKEY_CLASSES_ROOT, "Intruder", classes), ERROR_FILE_NOT_FOUND);
    Key mine;
    // The child did create Software\Mine, but in its own hive; finding it here would mean that
    // both users share one.
    EXPECT_EQ(open(HKEY_CURRENT_USER, "Software\\Mine", mine), ERROR_FILE_NOT_FOUND)
        << "the other user's hive is not this user's";
}

namespace {

const char victim_key[] = "System\\CurrentControlSet\\Services\\Victim";

} // namespace

// Deleting the newest key must not free its id for the next key made anywhere: a handle kept open
// on the deleted key would then write into the new one.
TEST(RegistryRights, AHandleToADeletedKeyNeverReachesALaterKey) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    PipeSignal deleted, created;
    // The parent's part runs on a thread because run_unprivileged gives its result only when the
    // child is done, and the child waits halfway for the new key. The order is: child deletes,
    // thread creates, child tries its old handle.
    std::jthread administrator([&] {
        if (!deleted.wait())
            return;
        Key victim;
        // EXPECT, not ASSERT: an ASSERT would leave the lambda on failure before created is
        // raised, and the child would wait for nothing.
        EXPECT_EQ(create(HKEY_LOCAL_MACHINE, victim_key, victim), ERROR_SUCCESS);
        created.raise();
    });
    int failed = ntsys::testing::run_unprivileged([&] {
        Key stale;
        if (create(HKEY_CURRENT_USER, "Stale", stale) != ERROR_SUCCESS ||
            RegDeleteKeyA(HKEY_CURRENT_USER, "Stale") != ERROR_SUCCESS)
            return 10;
        // Raised only after the delete, so that the victim is created while Stale is already gone
        // and its handle still open.
        deleted.raise();
        if (!created.wait())
            return 11;
        // The 13 bytes are the 12 characters and the terminating zero. Writing, reading and
        // creating a subkey are each tried through the old handle, with a number of their own from
        // 12 to 14.
        if (set(stale.get(), "ImagePath", REG_SZ, std::string("/tmp/planted", 13)) != ERROR_KEY_DELETED)
            return 12;
        if (query(stale.get(), "ImagePath").status != ERROR_KEY_DELETED)
            return 13;
        Key below;
        return create(stale.get(), "Below", below) == ERROR_KEY_DELETED ? 0 : 14;
    });
    // Joined before the key is opened below, so the thread has finished creating it.
    administrator.join();
    ASSERT_GE(failed, 0) << "the child could not become another user";
    EXPECT_EQ(failed, 0);
    Key victim;
    ASSERT_EQ(open(HKEY_LOCAL_MACHINE, victim_key, victim), ERROR_SUCCESS);
    // Looks from the new key's side: neither the value ImagePath nor a subkey such as Below may
    // have landed in it.
    EXPECT_EQ(query(victim.get(), "ImagePath").status, ERROR_FILE_NOT_FOUND);
    char name[16];
    DWORD length = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(victim.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

namespace {

const std::string chunk(8192, 'x');
// Eight chunks of 8192 bytes are exactly these 65536 bytes, so a ninth can never fit.
constexpr DWORD small_limit = 64 * 1024;

LSTATUS set_chunk(HKEY key, int number) {
    return set(key, ("v" + std::to_string(number)).c_str(), REG_BINARY, chunk);
}

// Fills HKCU\Big with chunks until a write fails; returns 0 when that was the size limit, soon enough.
int fill_own_hive() {
    Key big;
    if (create(HKEY_CURRENT_USER, "Big", big) != ERROR_SUCCESS)
        return 10;
    int written = 0;
    LSTATUS status = ERROR_SUCCESS;
    // The cap of 20 ends the loop if no limit is applied; the status is then still ERROR_SUCCESS
    // and the check below gives 11.
    while (written < 20 && (status = set_chunk(big.get(), written)) == ERROR_SUCCESS)
        ++written;
    if (status != ERROR_REGISTRY_QUOTA_LIMIT || written < 5 || written > 8)
        return 11;
    for (int i = 0; i < 1000 && status == ERROR_SUCCESS; ++i) {
        Key key;
        status = create(big.get(), ("k" + std::to_string(i)).c_str(), key);
    }
    return status == ERROR_REGISTRY_QUOTA_LIMIT ? 0 : 12;
}

// After a restart the hive is as full as before; deleting values makes room again.
int find_hive_still_full() {
    Key big;
    if (open(HKEY_CURRENT_USER, "Big", big, KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return 20;
    // The name v100 is not one the filling used, so this needs new room instead of replacing a
    // value.
    if (set_chunk(big.get(), 100) != ERROR_REGISTRY_QUOTA_LIMIT)
        return 21;
    // Filling wrote at least five values, so v0 and v1 exist. Removing them frees 16384 bytes of
    // data, and the 8192 of one chunk must then fit.
    if (RegDeleteValueA(big.get(), "v0") != ERROR_SUCCESS ||
        RegDeleteValueA(big.get(), "v1") != ERROR_SUCCESS)
        return 22;
    return set_chunk(big.get(), 101) == ERROR_SUCCESS ? 0 : 23;
}

} // namespace

TEST(RegistryRights, AnOrdinaryUsersHiveStopsAtTheSizeLimit) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    {
        // The limit is set before the other user's hive receives anything.
        Key control;
        ASSERT_EQ(create(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control", control), ERROR_SUCCESS);
        ASSERT_EQ(set(control.get(), "UserHiveSizeLimit", REG_DWORD, dword_bytes(small_limit)),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(ntsys::testing::run_unprivileged(fill_own_hive), 0);
    // The restart shows that the hive's fullness is known again from what was stored and does not
    // begin at zero.
    instance.stop();
    ASSERT_TRUE(instance.start());
    ASSERT_TRUE(reconnect());
    EXPECT_EQ(ntsys::testing::run_unprivileged(find_hive_still_full), 0);

    Key mine;
    ASSERT_EQ(create(HKEY_CURRENT_USER, "Big", mine), ERROR_SUCCESS);
    // Sixteen chunks are 131072 bytes, twice the limit, and all must be accepted in this user's
    // own hive.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(set_chunk(mine.get(), i), ERROR_SUCCESS) << "administrators are not limited";
}
