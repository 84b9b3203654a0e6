// The daemon-internal registry access that the service control manager and the event log use.
#include "daemon/registry/registry_service.h"
#include "daemon/registry/writer_first_mutex.h"
#include "testing/temporary_folder.h"
#include "testing/test_instance.h"

#include <ntsys/registry.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <thread>
#include <vector>

using namespace ntsys;
using namespace ntsys::daemon;

namespace {

using ntsys::testing::TemporaryFolder;

// Opens the registry kept below root. A failure is recorded and gives null, so a test asserts the
// pointer before it goes on to use the registry.
std::unique_ptr<RegistryService> open_registry(const std::string& root,
                                               const std::string& computer_name = {}) {
    auto registry = RegistryService::try_create(root, computer_name);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds a registry.
    EXPECT_FALSE(registry.is_error()) << registry.error().to_string();
    return registry.is_error() ? nullptr : registry.release_value();
}

// The data counts the terminating zero: text("small") holds six bytes, not five.
RegistryValue text(const std::string& s) {
    return {REG_SZ, s + std::string(1, '\0')};
}

// The expected codes are cast to unsigned as well, so both sides of a comparison have the same
// type.
unsigned code_of(const Error& error) {
    return error.win32_code();
}

constexpr const char* services_key = "System\\CurrentControlSet\\Services";

} // namespace

TEST(RegistryService, SetValuesCreatesTheKeyWithAllValues) {
    TemporaryFolder root("ntsys-registry");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    RegistryService& registry = *owned;
    std::string key = std::string(services_key) + "\\Demo";
    ASSERT_FALSE(
        registry.set_values(key, {{"ImagePath", text("/bin/demo")}, {"Start", {REG_DWORD, "\3\0\0\0"}}})
            .is_error());

    // Both the path and the value name are spelled in another case than they were set with, so
    // this passes only if lookups ignore case.
    auto image = registry.query_value("system\\currentcontrolset\\services\\DEMO", "imagepath");
    ASSERT_FALSE(image.is_error());
    EXPECT_EQ(image.value().data, text("/bin/demo").data);
    auto values = registry.values_of(key);
    ASSERT_FALSE(values.is_error());
    ASSERT_EQ(values.value().size(), 2u);
    EXPECT_EQ(values.value()[1].name, "Start");
    auto names = registry.subkey_names(services_key);
    ASSERT_FALSE(names.is_error());
    // Searched for rather than compared as a whole list, since the standard keys put EventLog
    // below Services too.
    EXPECT_NE(std::find(names.value().begin(), names.value().end(), "Demo"), names.value().end());

    ASSERT_FALSE(registry.delete_value(key, "Start").is_error());
    EXPECT_EQ(code_of(registry.query_value(key, "Start").error()), unsigned(ERROR_FILE_NOT_FOUND));
    // Deleting what is already gone is an error, not a silent success.
    EXPECT_EQ(code_of(registry.delete_value(key, "Start").error()), unsigned(ERROR_FILE_NOT_FOUND));
}

TEST(RegistryService, AFailingSetValuesLeavesNothingBehind) {
    TemporaryFolder root("ntsys-registry");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    RegistryService& registry = *owned;
    // The good value comes first and the one after it has a name one character over the limit, so
    // the call fails with a valid value already in its list.
    std::vector<NamedRegistryValue> values = {{"Good", text("ok")},
                                              {std::string(NTSYS_MAX_VALUE_NAME + 1, 'n'), text("bad")}};
    auto result = registry.set_values("Software\\Half\\Written", values);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(code_of(result.error()), unsigned(ERROR_INVALID_PARAMETER));
    // Asks for the parent, not the full path: neither Written nor the key on the way to it may
    // remain.
    EXPECT_EQ(code_of(registry.subkey_names("Software\\Half").error()), unsigned(ERROR_FILE_NOT_FOUND));
}

TEST(RegistryService, DeleteKeyTreeTakesEverythingBelow) {
    TemporaryFolder root("ntsys-registry");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    RegistryService& registry = *owned;
    ASSERT_FALSE(registry.set_values("Software\\Tree\\A\\B", {{"v", text("1")}}).is_error());
    // With no values the call just creates the key, which gives Tree a second branch beside A\B.
    ASSERT_FALSE(registry.set_values("Software\\Tree\\C", {}).is_error());
    ASSERT_FALSE(registry.delete_key_tree("Software\\Tree").is_error());
    // A lookup by path reports a deleted key as not found; ERROR_KEY_DELETED is for callers that
    // still hold its id.
    EXPECT_EQ(code_of(registry.query_value("Software\\Tree\\A\\B", "v").error()),
              unsigned(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(code_of(registry.delete_key_tree("Software\\Tree").error()), unsigned(ERROR_FILE_NOT_FOUND));

    // Gone from the file as well, not only from memory.
    owned.reset();
    // The old service was reset first because an assignment alone would open the new one before
    // destroying the old, with both on the same file for a moment.
    owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    EXPECT_EQ(code_of(owned->subkey_names("Software\\Tree").error()), unsigned(ERROR_FILE_NOT_FOUND));
}

TEST(RegistryService, ComputerNameIsStoredAndKeptUntilOverridden) {
    TemporaryFolder root("ntsys-registry");
    // The temporary service is destroyed when this check ends, so the file is closed again before
    // the next registry opens it. The fifteenth character is the hyphen after "with", where the
    // name is cut.
    EXPECT_EQ(open_registry(root.path(), "first-box-with-a-long-name")->computer_name(), "FIRST-BOX-WITH-");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->computer_name(), "FIRST-BOX-WITH-") << "kept without --computer-name";
    auto stored =
        owned->query_value("System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName");
    ASSERT_FALSE(stored.is_error());
    // Compared as raw bytes, so the stored name must carry its terminating zero as well.
    EXPECT_EQ(stored.value().data, text("FIRST-BOX-WITH-").data);
    owned.reset();
    EXPECT_EQ(open_registry(root.path(), "second")->computer_name(), "SECOND");
}

// Writers and readers on several threads: every read sees a whole value, and every write lands.
TEST(RegistryService, ThreadsReadAndWriteSafely) {
    TemporaryFolder root("ntsys-registry");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    RegistryService& registry = *owned;
    // Each writer has a key of its own, so the last value of every key is known in advance in
    // spite of the threads' timing.
    constexpr int writers = 4, rounds = 50;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::jthread> threads;
    for (int w = 0; w < writers; ++w) {
        // The number w is captured by value, because the loop goes on changing its own copy while
        // the thread starts.
        threads.emplace_back([&, w] {
            std::string key = "Software\\Threads\\W" + std::to_string(w);
            // A round writes one letter a thousand times, so a read that mixed two rounds would
            // show as a value with more than one letter.
            for (int round = 0; round < rounds; ++round)
                (void)registry.set_values(key,
                                          {{"v", {REG_BINARY, std::string(1000, char('a' + round % 26))}}});
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!done) {
                // The key may not exist yet when the first reads come; such an error is passed
                // over and not counted as torn.
                auto value = registry.query_value("Software\\Threads\\W0", "v");
                if (!value.is_error() &&
                    value.value().data.find_first_not_of(value.value().data[0]) != std::string::npos)
                    ++torn;
                (void)registry.subkey_names("Software\\Threads");
            }
        });
    }
    // The writers were added first and so have the indices 0 to 3. The readers behind them run
    // until done is set, so joining them here would never return.
    for (int w = 0; w < writers; ++w)
        threads[w].join();
    // Set after the last write, so the readers keep reading for as long as any writer is at work.
    done = true;
    for (std::size_t t = writers; t < threads.size(); ++t)
        threads[t].join();
    EXPECT_EQ(torn, 0);
    for (int w = 0; w < writers; ++w) {
        auto value = registry.query_value("Software\\Threads\\W" + std::to_string(w), "v");
        ASSERT_FALSE(value.is_error());
        // The last round is 49, and 49 % 26 is 23, so each key must end up holding a thousand
        // times 'x'.
        EXPECT_EQ(value.value().data, std::string(1000, char('a' + (rounds - 1) % 26)));
    }
}

namespace {

// One call to be refused: how to build it and the code the session must answer with.
struct WireCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* label;
    DWORD expected;
    // Fills in an empty call. It is given the handle of a key opened with full access, which a
    // case may use, shift to a wrong number or ignore.
    std::function<void(proto::RegistryCall&, std::uint64_t open_key)> build;
};

// gtest finds this function by the argument's type and prints the label for a parameter, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const WireCase& wire, std::ostream* out) {
    *out << wire.label;
}

class RegistryWire : public ::testing::TestWithParam<WireCase> {};

// A predefined root can be given as the key of a call at once, without a handle opened before.
constexpr std::uint64_t local_machine = 0x80000002u;

} // namespace

// Calls as a hostile client could send them, past every check of the client library: the session
// refuses each with its code and stays usable.
TEST_P(RegistryWire, RefusesWhatTheClientLibraryWouldNeverSend) {
    TemporaryFolder root("ntsys-registry");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    // The caller has administrator rights, so a refusal is due to the call itself and not to who
    // sends it.
    auto session = owned->open_session(Caller{1, 0, 0, Rights::Administrator});
    proto::RegistryCall open;
    // A proper call first: it shows that the session works and yields the live handle that most
    // cases build on.
    open.mutable_create_key()->set_key(local_machine);
    open.mutable_create_key()->set_sub_key("Software\\Wire");
    open.mutable_create_key()->set_desired_access(KEY_ALL_ACCESS);
    proto::RegistryReply opened;
    ASSERT_EQ(session->handle(open, opened), DWORD(ERROR_SUCCESS));

    proto::RegistryCall call;
    GetParam().build(call, opened.create_key().handle());
    proto::RegistryReply reply;
    EXPECT_EQ(session->handle(call, reply), GetParam().expected);
    // The same call once more on the same session. The key exists by now, so creating it again
    // opens it.
    EXPECT_EQ(session->handle(open, opened), DWORD(ERROR_SUCCESS)) << "still serving";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RegistryWire,
    ::testing::Values(WireCase{"no_body", ERROR_INVALID_FUNCTION, [](proto::RegistryCall&, std::uint64_t) {}},
                      WireCase{"zero_byte_in_path", ERROR_INVALID_PARAMETER,
                               [](proto::RegistryCall& call, std::uint64_t key) {
                                   call.mutable_open_key()->set_key(key);
                                   // The length is given explicitly; without it the string would
                                   // end at the zero and the path would be a plain "a".
                                   call.mutable_open_key()->set_sub_key(std::string("a\0b", 3));
                               }},
                      WireCase{"trailing_backslash", ERROR_INVALID_PARAMETER,
                               [](proto::RegistryCall& call, std::uint64_t key) {
                                   call.mutable_create_key()->set_key(key);
                                   // The backslash at the end leaves an empty last name in the
                                   // path.
                                   call.mutable_create_key()->set_sub_key("a\\");
                                   call.mutable_create_key()->set_desired_access(KEY_ALL_ACCESS);
                               }},
                      WireCase{"oversized_value", ERROR_INVALID_PARAMETER,
                               [](proto::RegistryCall& call, std::uint64_t key) {
                                   call.mutable_set_value()->set_key(key);
                                   // One byte over the limit, so a bound that is off by one shows
                                   // up here.
                                   call.mutable_set_value()->set_data(
                                       std::string(NTSYS_MAX_VALUE_SIZE + 1, 'x'));
                               }},
                      WireCase{"long_value_name", ERROR_INVALID_PARAMETER,
                               [](proto::RegistryCall& call, std::uint64_t key) {
                                   call.mutable_query_value()->set_key(key);
                                   // The limit on names holds for a query as well, which answers
                                   // that the parameter is invalid and not that the value was not
                                   // found.
                                   call.mutable_query_value()->set_name(
                                       std::string(NTSYS_MAX_VALUE_NAME + 1, 'n'));
                               }},
                      WireCase{"zero_byte_in_value_name", ERROR_INVALID_PARAMETER,
                               [](proto::RegistryCall& call, std::uint64_t key) {
                                   call.mutable_set_value()->set_key(key);
                                   // Two bytes long, so the zero belongs to the name: a zero is
                                   // refused at the very end too, not just in the middle.
                                   call.mutable_set_value()->set_name(std::string("a\0", 2));
                               }},
                      WireCase{"handle_of_nobody", ERROR_INVALID_HANDLE,
                               [](proto::RegistryCall& call, std::uint64_t key) {
                                   // The session has handed out a single handle so far, so a
                                   // number eight above it belongs to nobody.
                                   call.mutable_enum_key()->set_key(key + 8);
                               }},
                      WireCase{"users_root", ERROR_NOT_SUPPORTED,
                               [](proto::RegistryCall& call, std::uint64_t) {
                                   // This root is told apart from an unknown handle: the answer is
                                   // "not supported" and not "invalid handle".
                                   call.mutable_enum_key()->set_key(0x80000003u);
                               }},
                      WireCase{"values_of_a_handle_of_nobody", ERROR_INVALID_HANDLE,
                               [](proto::RegistryCall& call, std::uint64_t key) {
                                   call.mutable_enum_values()->set_key(key + 8);
                               }},
                      WireCase{"huge_index", ERROR_NO_MORE_ITEMS,
                               [](proto::RegistryCall& call, std::uint64_t key) {
                                   call.mutable_enum_value()->set_key(key);
                                   // The largest 32-bit index. Adding one to it gives 0, so a
                                   // bound check written as index + 1 would let it through even
                                   // for this key without values.
                                   call.mutable_enum_value()->set_index(0xFFFFFFFFu);
                               }},
                      WireCase{"delete_hive_root", ERROR_ACCESS_DENIED,
                               [](proto::RegistryCall& call, std::uint64_t) {
                                   // No subkey is named, so the call aims at the root itself.
                                   call.mutable_delete_key()->set_key(0x80000001u);
                               }}),
    [](const auto& info) { return std::string(info.param.label); });

// Values listed in one reply stop at the data budget and say that more follow; asking again from the
// next index gives the rest, so a key of large values never makes an oversized frame.
TEST(RegistryService, ListedValuesStopAtTheBudgetAndSayMoreFollow) {
    TemporaryFolder root("ntsys-registry");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    // Just over half the budget: one such value fits into a reply, while two together exceed it by
    // at least one byte.
    const std::size_t large = RegistrySession::values_reply_budget / 2 + 1;
    std::vector<NamedRegistryValue> values = {
        {"one", {REG_BINARY, std::string(large, '1')}},
        {"two", {REG_BINARY, std::string(large, '2')}},
        {"three", {REG_BINARY, std::string(large, '3')}},
        {"four", text("small")},
    };
    ASSERT_FALSE(owned->set_values("Software\\Large", values).is_error());
    auto session = owned->open_session(Caller{1, 0, 0, Rights::Administrator});
    proto::RegistryCall open;
    open.mutable_open_key()->set_key(local_machine);
    open.mutable_open_key()->set_sub_key("Software\\Large");
    open.mutable_open_key()->set_desired_access(KEY_READ);
    proto::RegistryReply opened;
    ASSERT_EQ(session->handle(open, opened), DWORD(ERROR_SUCCESS));

    std::vector<std::string> seen;
    std::vector<std::size_t> per_reply;
    // Four values need at most four replies, so the limit of eight matters only when replies go on
    // claiming that more follow; the loop then still ends.
    for (std::uint32_t index = 0; per_reply.size() < 8;) {
        proto::RegistryCall call;
        call.mutable_enum_values()->set_key(opened.open_key().handle());
        call.mutable_enum_values()->set_index(index);
        proto::RegistryReply reply;
        ASSERT_EQ(session->handle(call, reply), DWORD(ERROR_SUCCESS));
        std::size_t data = 0;
        for (const auto& value : reply.enum_values().values()) {
            seen.push_back(value.name() + ":" + std::to_string(value.data().size()));
            data += value.data().size();
        }
        // A reply with a single value may exceed the budget, since a value larger than that could
        // otherwise never be listed.
        EXPECT_TRUE(reply.enum_values().values_size() == 1 || data <= RegistrySession::values_reply_budget);
        per_reply.push_back(reply.enum_values().values_size());
        // Moves on by as many values as came, so the next call starts at the first one not yet
        // seen: index 0, then 1, then 2.
        index += reply.enum_values().values_size();
        if (!reply.enum_values().more())
            break;
    }
    std::string l = std::to_string(large);
    // The order is that of setting; by name, "four" would come first.
    EXPECT_EQ(seen, (std::vector<std::string>{"one:" + l, "two:" + l, "three:" + l, "four:6"}));
    // The third large value leaves room for the six bytes of "four", so the last reply holds two.
    EXPECT_EQ(per_reply, (std::vector<std::size_t>{1, 1, 2})) << "each large value fills a reply";
}

namespace {

// Opens the key below the machine root, creating it when missing, and returns its id. For a key
// that exists this is its present id, so the tests also use it as a lookup. A failure is recorded
// and gives 0.
KeyId made_key(RegistryService& registry, const char* path) {
    auto opened = registry.open_key(registry.machine_root(), path, IfMissing::Create);
    EXPECT_FALSE(opened.is_error());
    return opened.is_error() ? 0 : opened.value().id;
}

// A registry.db as it was written before key ids were kept unique.
void write_reused_ids_database(const std::string& path) {
    sqlite3* db = nullptr;
    // A failed ASSERT leaves this function alone and not the test that called it; the test goes on
    // with whatever file there is.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The id column has no AUTOINCREMENT. SQLite then gives a new row the highest id present plus
    // one, so once the newest key is deleted its id is handed out again.
    const char* old = R"(
CREATE TABLE reg_keys(
  id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,
  written INTEGER NOT NULL, UNIQUE(parent, folded));
CREATE TABLE reg_values(
  key_id INTEGER NOT NULL, folded TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,
  data BLOB NOT NULL, sequence INTEGER NOT NULL, PRIMARY KEY(key_id, folded)) WITHOUT ROWID;
INSERT INTO reg_keys VALUES(1, 0, 'Machine', 'machine', 1), (2, 1, 'Software', 'software', 1),
  (3, 2, 'Kept', 'kept', 1);
INSERT INTO reg_values VALUES(3, 'v', 'V', 1, CAST('old' AS BLOB), 1);
)";
    // An EXPECT and not an ASSERT, so the database is closed below even when the script fails.
    EXPECT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

} // namespace

TEST(RegistryService, KeyIdsAreNeverGivenAgainAlsoAfterARestart) {
    TemporaryFolder root("ntsys-registry");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    KeyId first = made_key(*owned, "Software\\Gone");
    ASSERT_FALSE(owned->delete_leaf_key(owned->machine_root(), "Software\\Gone").is_error());
    KeyId second = made_key(*owned, "Software\\Next");
    // Gone was the newest key when it was deleted, which is the case where "highest present plus
    // one" would give its id again.
    EXPECT_GT(second, first);
    ASSERT_FALSE(owned->delete_leaf_key(owned->machine_root(), "Software\\Next").is_error());

    owned.reset();
    // What the old service held in memory is lost here, so the new one must learn from the file
    // which ids were used, although their keys are no longer in it.
    owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    EXPECT_GT(made_key(*owned, "Software\\AfterRestart"), second);
    // Whoever still holds the old id is told that the key was deleted and does not reach the newer
    // key.
    EXPECT_EQ(code_of(owned->check_key(second).error()), unsigned(ERROR_KEY_DELETED));
}

// Thousands of removed keys make the registry move its keys together: what callers hold are ids,
// which still name the same keys afterwards, and removed keys' ids stay deleted.
TEST(RegistryService, KeysHeldByIdOutlastManyRemovedKeys) {
    TemporaryFolder root("ntsys-registry");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    RegistryService& registry = *owned;
    // Before is made ahead of the deep trees and After behind them, so the kept keys have ids on
    // both sides of the thousands that go.
    KeyId before = made_key(registry, "Software\\Before");
    ASSERT_FALSE(registry.set_value_of(before, "v", text("before")).is_error());
    // A path of 1900 keys, each named "a". With its top key a tree has 1901 keys, so the three
    // trees make 5703 to remove.
    std::string deep;
    for (int i = 0; i < 1900; ++i)
        deep += "\\a";
    std::vector<KeyId> removed;
    for (int tree = 0; tree < 3; ++tree) {
        std::string path = "Software\\Deep" + std::to_string(tree) + deep;
        // Keeps the id of the deepest key alone; it is deleted as part of its tree and never by a
        // call of its own.
        removed.push_back(made_key(registry, path.c_str()));
    }
    KeyId after = made_key(registry, "Software\\After");
    ASSERT_FALSE(registry.set_value_of(after, "v", text("after")).is_error());
    for (int tree = 0; tree < 3; ++tree)
        ASSERT_FALSE(registry.delete_key_tree("Software\\Deep" + std::to_string(tree)).is_error());

    // Read through the ids taken before the removal, not by path, as a caller with an open key
    // would do.
    for (auto [key, data] : {std::pair{before, "before"}, {after, "after"}}) {
        auto value = registry.query_value_of(key, "v");
        ASSERT_FALSE(value.is_error()) << value.error().to_string();
        EXPECT_EQ(value.value().data, text(data).data);
    }
    for (KeyId key : removed)
        EXPECT_EQ(code_of(registry.check_key(key).error()), unsigned(ERROR_KEY_DELETED));
    KeyId later = made_key(registry, "Software\\Before\\Later");
    EXPECT_GT(later, removed.back());
    // Another spelling of the same path must find the key just made and not create a second one
    // beside it.
    EXPECT_EQ(made_key(registry, "software\\before\\LATER"), later);
    auto listed = registry.subkey_names("Software");
    ASSERT_FALSE(listed.is_error());
    // Classes comes from the standard keys. Nothing of the three Deep trees is left, and the rest
    // is in name order.
    EXPECT_EQ(listed.value(), (std::vector<std::string>{"After", "Before", "Classes"}));
}

TEST(RegistryService, AnOlderDatabaseKeepsItsDataAndStopsReusingIds) {
    TemporaryFolder root("ntsys-registry");
    write_reused_ids_database(root.path() + "/registry.db");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    RegistryService& registry = *owned;
    auto kept = registry.query_value("Software\\Kept", "v");
    ASSERT_FALSE(kept.is_error()) << kept.error().to_string();
    // Exactly three bytes: the old row holds no terminating zero, and none is added in reading it.
    EXPECT_EQ(kept.value().data, "old");
    // The key still has the id of its old row, since the values are tied to their key by that
    // number.
    EXPECT_EQ(made_key(registry, "Software\\Kept"), 3);

    KeyId newest = made_key(registry, "Software\\Newest");
    ASSERT_FALSE(registry.delete_leaf_key(registry.machine_root(), "Software\\Newest").is_error());
    owned.reset();
    owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    EXPECT_GT(made_key(*owned, "Software\\Later"), newest);
    // Read once more after the second opening, so the data must also outlast whatever the first
    // one changed in the file.
    EXPECT_FALSE(owned->query_value("Software\\Kept", "v").is_error());
}

TEST(RegistryService, SubkeysAreListedInNameOrderAlsoAfterARestart) {
    TemporaryFolder root("ntsys-registry");
    auto owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    // Compared folded and as unsigned bytes: '_' lies between the capitals and the small letters.
    for (const char* name : {"delta", "Bravo", "\xc3\xa9t\xc3\xa9", "alpha", "_under", "Echo", "charlie"})
        made_key(*owned, (std::string("Software\\Listed\\") + name).c_str());
    // Takes a key out of the middle of the order, and by another spelling than it was created
    // with.
    ASSERT_FALSE(owned->delete_leaf_key(owned->machine_root(), "Software\\Listed\\DELTA").is_error());
    // Asks for one index after another until the first error and appends that error's code, so the
    // result shows both the order and how the listing ended. The service is looked up through
    // owned on each call, which lets the same lambda serve after the reopening.
    auto listed = [&] {
        RegistryService& registry = *owned;
        KeyId key = made_key(registry, "Software\\Listed");
        std::string names;
        for (std::size_t i = 0;; ++i) {
            auto entry = registry.subkey_at(key, i);
            if (entry.is_error())
                return names + "/" + std::to_string(code_of(entry.error()));
            names += entry.value().name + " ";
        }
    };
    // The '_' (0x5F) precedes 'a' (0x61), so names are folded to small letters; among capitals it
    // would come after 'E' (0x45). The name starting with byte 0xC3 is last, whereas as signed
    // chars it would be first. 259 is ERROR_NO_MORE_ITEMS, given for the index after the six
    // names.
    EXPECT_EQ(listed(), "_under alpha Bravo charlie Echo \xc3\xa9t\xc3\xa9 /259");
    owned.reset();
    owned = open_registry(root.path());
    ASSERT_TRUE(owned);
    // The same order is now expected of keys loaded from the file instead of added one by one.
    EXPECT_EQ(listed(), "_under alpha Bravo charlie Echo \xc3\xa9t\xc3\xa9 /259");
}

// Two readers that always overlap, each taking the lock again before the other lets go: a lock that
// lets new readers in while a writer waits would never let the writer in.
TEST(RegistryLock, AWaitingWriterGoesBeforeNewReaders) {
    WriterFirstMutex mutex;
    std::atomic<bool> stop{false};
    std::atomic<int> holding{0};
    // A reader stays inside until the other one overwrites holding, so the two hold the lock in
    // turn without a gap. Once a writer waits, the other reader is kept out and cannot do that;
    // the limit of 50 rounds of about a millisecond then makes the one inside leave, and the
    // writer gets its turn.
    auto reader = [&](int me) {
        while (!stop) {
            mutex.lock_shared();
            holding = me;
            // Lets go only once the other reader holds it too, or after a while.
            for (int i = 0; i < 50 && holding == me && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            mutex.unlock_shared();
        }
    };
    std::jthread first(reader, 1), second(reader, 2);
    // Waits for a reader to be inside, so the writer does not simply find a lock that nobody has
    // taken yet.
    ASSERT_TRUE(ntsys::testing::wait_until([&] { return holding != 0; }, std::chrono::seconds(5)));
    auto asked = std::chrono::steady_clock::now();
    std::jthread writer([&] {
        // Getting in is all that counts, so the lock is let go at once; stop then tells both the
        // readers and the test that it happened.
        mutex.lock();
        mutex.unlock();
        stop = true;
    });
    bool got_in = ntsys::testing::wait_until([&] { return stop.load(); }, std::chrono::seconds(2));
    // Needed when the writer did not get in: the readers end their loops, the lock falls free and
    // the joins below can return.
    stop = true;
    writer.join();
    first.join();
    second.join();
    // got_in was taken before stop was set by the test itself, so it is true only if the writer
    // set it.
    EXPECT_TRUE(got_in) << "the writer waited "
                        << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
                        << " s behind readers";
}

// Writers change two counters together; readers must never see them apart, nor two writers mix.
TEST(RegistryLock, ReadersSeeOnlyWholeWrites) {
    WriterFirstMutex mutex;
    // Plain numbers and not atomics: the mutex alone keeps the threads from reading and changing
    // them at the same time.
    long first = 0, second = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0}, reads{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (!stop) {
                std::shared_lock lock(mutex);
                if (first != second)
                    ++torn;
                ++reads;
            }
        });
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                std::unique_lock lock(mutex);
                ++first;
                // Gives other threads a chance to run while the counters differ, so a lock that
                // let a reader or a second writer in would be noticed.
                std::this_thread::yield();
                ++second;
            }
        });
    // The readers have the indices 0 to 3 and the writers 4 and 5. The writers end by themselves,
    // while the readers need stop, which is set once the writing is over.
    for (std::size_t i = 4; i < threads.size(); ++i)
        threads[i].join();
    stop = true;
    for (std::size_t i = 0; i < 4; ++i)
        threads[i].join();
    EXPECT_EQ(torn.load(), 0);
    // Two writers add 20000 each. If they ever mixed, an increment could be lost and the sum come
    // out lower. No lock is needed here, as all threads are joined.
    EXPECT_EQ(first, 40000);
    EXPECT_EQ(second, 40000);
    // Without a single read the check for torn ones would pass and prove nothing.
    EXPECT_GT(reads.load(), 0);
}
