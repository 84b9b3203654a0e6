/*
 * These tests drive the public registry functions against a running daemon and check what a caller
 * sees: stored bytes, name matching, listing order, buffer sizes and error codes. The fixture
 * starts one TestInstance that all its suites share, so keys made by one test can still be there
 * for the next. Two parameterised suites take tables of cases, one for value types and one for
 * failures, and the label of a case names its test. The create, open, set and query helpers wrap
 * the API calls, while tests about sizes or raw handles call the functions directly.
 */
#include "registry/tests/registry_helpers.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace registry_test;
using ntsys::testing::TestInstance;

namespace {

// One daemon for every test of the program, so that the process's one connection stays valid.
class RegistryApi : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // GoogleTest runs this once for each suite derived from the fixture, so the instance is a
        // function-local static: the first suite constructs it and later ones find it running. A
        // plain local would end with this function, before any test ran.
        static TestInstance instance;
        ASSERT_TRUE(instance.running());
    }
};

// The label is both the test's name suffix and the name of the value written, so it must be unique
// in the table and made only of letters, digits and underscores, as GoogleTest requires.
struct ValueCase {
    const char* label;
    DWORD type;
    std::string data;
};

// GoogleTest finds this by argument-dependent lookup and shows the label for a failing case
// instead of dumping the struct's bytes.
void PrintTo(const ValueCase& value, std::ostream* out) {
    *out << value.label;
}

// Deriving from the fixture brings the shared daemon's setup to the parameterised tests too.
class ValueRoundTrip : public RegistryApi, public ::testing::WithParamInterface<ValueCase> {};

} // namespace

TEST_P(ValueRoundTrip, ComesBackAsStored) {
    Key key;
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, "Software\\RoundTrip", key), ERROR_SUCCESS);
    // The cases share one key, and each writes under its own label, so they do not overwrite one
    // another.
    ASSERT_EQ(set(key.get(), GetParam().label, GetParam().type, GetParam().data), ERROR_SUCCESS);
    Queried got = query(key.get(), GetParam().label);
    ASSERT_EQ(got.status, ERROR_SUCCESS);
    EXPECT_EQ(got.type, GetParam().type);
    EXPECT_EQ(got.data, GetParam().data);
}

// The explicit lengths keep zeros that a plain C string would cut off: "one\0two\0\0" is 3+1+3+1+1
// = 9 bytes. The unterminated text and the unknown type 0x12345 show that the registry stores
// bytes and type as given, adding no zero and refusing no type.
INSTANTIATE_TEST_SUITE_P(Types, ValueRoundTrip,
                         ::testing::Values(ValueCase{"sz", REG_SZ, std::string("hello\0", 6)},
                                           ValueCase{"expand", REG_EXPAND_SZ,
                                                     std::string("%ROOT%\\x.dll\0", 13)},
                                           ValueCase{"multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
                                           ValueCase{"dword", REG_DWORD, dword_bytes(0xDEADBEEF)},
                                           ValueCase{"binary", REG_BINARY, std::string("\0\x01\xff\0", 4)},
                                           ValueCase{"empty", REG_BINARY, std::string()},
                                           ValueCase{"unterminated_sz", REG_SZ, std::string("abc")},
                                           ValueCase{"odd_type", 0x12345u, std::string("x")}),
                         [](const auto& info) { return std::string(info.param.label); });

// Keys and values are found whatever the case of their names, but listings show the spelling used
// when they were first made.
TEST_F(RegistryApi, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    Key created;
    DWORD disposition = 0;
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, "Software\\MixedCase\\Inner", created, KEY_ALL_ACCESS, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    ASSERT_EQ(set(created.get(), "ValueName", REG_SZ, std::string("1\0", 2)), ERROR_SUCCESS);
    // This replaces the data of "ValueName" rather than adding a second value, which the query for
    // "valuename" and the name listed at index 0 confirm below.
    ASSERT_EQ(set(created.get(), "VALUENAME", REG_SZ, std::string("2\0", 2)), ERROR_SUCCESS);

    Key again;
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\mixedcase\\INNER", again, KEY_ALL_ACCESS, &disposition),
              ERROR_SUCCESS);
    // The same path in other letters must open the existing key; a case-sensitive lookup would
    // report a new one.
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(query(again.get(), "valuename").data, std::string("2\0", 2));

    char name[64];
    DWORD length = sizeof(name);
    ASSERT_EQ(RegEnumValueA(again.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "ValueName");
    // The length that comes back leaves out the terminating zero: "ValueName" is 9 characters,
    // though it takes 10 in the buffer.
    EXPECT_EQ(length, 9u);
    Key parent;
    ASSERT_EQ(open(HKEY_LOCAL_MACHINE, "software", parent), ERROR_SUCCESS);
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        // The call overwrites the length with that of the name it returned, so it is reset each
        // round. After "Classes" it would be 7, too short for "MixedCase".
        length = sizeof(name);
        LSTATUS status = RegEnumKeyExA(parent.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        names.push_back(name);
    }
    // The exact list holds only if no earlier test in the same instance left another key below the
    // machine's "Software". A test that adds one there must not run before this.
    EXPECT_EQ(names, (std::vector<std::string>{"Classes", "MixedCase"}));
}

// Subkeys are listed in sorted order, values in the order they were first set.
TEST_F(RegistryApi, EnumerationOrders) {
    Key key;
    ASSERT_EQ(create(HKEY_CURRENT_USER, "Order", key), ERROR_SUCCESS);
    // The creation order differs from the sorted one, so a listing by age would give "beta" first
    // and fail.
    for (const char* sub : {"beta", "Alpha", "gamma"}) {
        Key child;
        ASSERT_EQ(create(key.get(), sub, child), ERROR_SUCCESS);
    }
    for (const char* value : {"z", "a", "m"})
        ASSERT_EQ(set(key.get(), value, REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), "Z", REG_DWORD, dword_bytes(2)), ERROR_SUCCESS); // keeps its place

    // Both helpers turn a failure into text, so one comparison covers names and statuses alike.
    // The 259 expected past the end is ERROR_NO_MORE_ITEMS.
    auto subkey = [&](DWORD index) {
        char name[16];
        DWORD length = sizeof(name);
        LSTATUS status = RegEnumKeyExA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        return status == ERROR_SUCCESS ? std::string(name) : "error " + std::to_string(status);
    };
    auto value = [&](DWORD index) {
        char name[16];
        DWORD length = sizeof(name);
        LSTATUS status = RegEnumValueA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        return status == ERROR_SUCCESS ? std::string(name) : "error " + std::to_string(status);
    };
    EXPECT_EQ(subkey(0) + subkey(1) + subkey(2), "Alphabetagamma");
    EXPECT_EQ(subkey(3), "error 259");
    // Setting "Z" after "z" changed the data of the first value without moving it, so "z" still
    // leads and index 3 is already past the end.
    EXPECT_EQ(value(0) + value(1) + value(2), "zam");
    EXPECT_EQ(value(3), "error 259");
}

namespace {

// The defaulted comparison lets whole vectors be compared in one expectation, covering name, type
// and data together.
struct Listed {
    std::string name;
    DWORD type;
    std::string data;
    bool operator==(const Listed&) const = default;
};

// Only the size of the data is printed, since a failed comparison could otherwise write out
// hundreds of kilobytes.
void PrintTo(const Listed& value, std::ostream* out) {
    *out << value.name << "/" << value.type << "/" << value.data.size() << " bytes";
}

// Gathers what NtsysRegEnumValues lists; stops once it holds `limit` values.
struct Gathered {
    std::vector<Listed> values;
    // The default is never reached in practice, so a Gathered made without a limit takes the whole
    // listing.
    std::size_t limit = SIZE_MAX;
};

BOOL gather(LPCSTR name, DWORD length, DWORD type, const BYTE* data, DWORD size, LPVOID context) {
    auto* gathered = static_cast<Gathered*>(context);
    // The pointers are valid only during the callback, so name and data are copied, using the
    // lengths given rather than searching for a zero.
    gathered->values.push_back(
        {std::string(name, length), type, std::string(reinterpret_cast<const char*>(data), size)});
    // The value that reaches the limit is still kept: with a limit of 2, the first call returns
    // true (1 < 2) and the second false. A limit of 0 would therefore still gather one.
    return gathered->values.size() < gathered->limit;
}

// The values as RegEnumValueA gives them one by one, from the index on.
std::vector<Listed> one_by_one(HKEY key, DWORD from) {
    std::vector<Listed> values;
    // Both buffers have room for the largest name, its zero and the largest data, so
    // ERROR_MORE_DATA cannot cut the comparison short.
    std::vector<char> name(NTSYS_MAX_VALUE_NAME + 1);
    std::string data(NTSYS_MAX_VALUE_SIZE, '\0');
    for (DWORD index = from;; ++index) {
        // Each call replaces both sizes with those of the value just read, so they start again
        // from the full buffers.
        DWORD length = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()), type = 0;
        // Any failure counts as the end, not just ERROR_NO_MORE_ITEMS, so a caller has to check
        // the number of values separately.
        if (RegEnumValueA(key, index, name.data(), &length, nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
            return values;
        values.push_back({std::string(name.data(), length), type, data.substr(0, size)});
    }
}

} // namespace

// Listing a key's values in few calls gives what enumerating them one by one gives, large values
// (more than one reply's worth) and the default value included.
TEST_F(RegistryApi, ValuesListedTogetherMatchTheOneByOneEnumeration) {
    Key key;
    ASSERT_EQ(create(HKEY_CURRENT_USER, "Listed", key), ERROR_SUCCESS);
    // The empty name makes this the default value; being set first, it takes index 0, and "empty"
    // ends up at index 4.
    ASSERT_EQ(set(key.get(), "", REG_SZ, std::string("default\0", 8)), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), "small", REG_DWORD, dword_bytes(7)), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), "big", REG_BINARY, std::string(300 * 1024, 'b')), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), "bigger", REG_BINARY, std::string(NTSYS_MAX_VALUE_SIZE, 'B')), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), "empty", REG_BINARY, ""), ERROR_SUCCESS);
    // The starts cover the whole list, its middle, its last value, the index just past the end and
    // one far beyond. The last two must gather nothing and still succeed, unlike RegEnumValueA,
    // which reports an error there.
    for (DWORD from : {0u, 2u, 4u, 5u, 99u}) {
        Gathered gathered;
        EXPECT_EQ(NtsysRegEnumValues(key.get(), from, gather, &gathered), ERROR_SUCCESS) << from;
        EXPECT_EQ(gathered.values, one_by_one(key.get(), from)) << "from " << from;
    }
    // Two empty lists would also match above, so this makes sure that all five values were really
    // read.
    EXPECT_EQ(one_by_one(key.get(), 0).size(), 5u);

    Gathered first_two{{}, 2};
    EXPECT_EQ(NtsysRegEnumValues(key.get(), 0, gather, &first_two), ERROR_SUCCESS);
    EXPECT_EQ(first_two.values.size(), 2u) << "the callback stops the listing";

    Key write_only;
    // KEY_SET_VALUE alone gives no right to read, so the listing must be refused even though the
    // key exists and holds values.
    ASSERT_EQ(open(HKEY_CURRENT_USER, "Listed", write_only, KEY_SET_VALUE), ERROR_SUCCESS);
    Gathered none;
    EXPECT_EQ(NtsysRegEnumValues(write_only.get(), 0, gather, &none), ERROR_ACCESS_DENIED);
    EXPECT_EQ(NtsysRegEnumValues(key.get(), 0, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    // This made-up handle is not null, so it passes the local check and the refusal has to come
    // from the lookup of the key.
    EXPECT_EQ(NtsysRegEnumValues(reinterpret_cast<HKEY>(ULONG_PTR(0x7777000)), 0, gather, &none),
              ERROR_INVALID_HANDLE);
    // None of the refused listings may have reached the callback.
    EXPECT_TRUE(none.values.empty());
}

// One 20-byte value is read with no buffer, a short one and an exact one, then the same rules are
// checked on enumeration.
TEST_F(RegistryApi, BufferSizesFollowTheWindowsRules) {
    Key key;
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, "Software\\Sizes", key), ERROR_SUCCESS);
    const std::string text("a longer text value\0", 20);
    ASSERT_EQ(set(key.get(), "Text", REG_SZ, text), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key.get(), "Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 20u) << "no buffer: the size alone, terminating zero included";
    EXPECT_EQ(type, DWORD(REG_SZ));

    char small[8];
    // The size is both input and output, so it is set before each call; left at 20, it would claim
    // more room than the 8 bytes there are.
    size = sizeof(small);
    EXPECT_EQ(RegQueryValueExA(key.get(), "Text", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 20u) << "a short buffer: the size needed";

    char exact[20];
    size = sizeof(exact);
    EXPECT_EQ(RegQueryValueExA(key.get(), "Text", nullptr, &type, reinterpret_cast<BYTE*>(exact), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(exact, size), text);

    char name[5];
    // The array has 5 characters but only 4 are declared, so the call must go by the count it is
    // given.
    DWORD length = 4;
    EXPECT_EQ(RegEnumValueA(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA)
        << "\"Text\" needs 5 characters with its zero";
    DWORD data_size = 3;
    // Now the name fits exactly, four letters and a zero, so ERROR_MORE_DATA can only come from
    // the data, for which just 3 bytes are declared.
    length = sizeof(name);
    EXPECT_EQ(RegEnumValueA(key.get(), 0, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(small),
                            &data_size),
              ERROR_MORE_DATA);
    EXPECT_EQ(data_size, 20u);
}

namespace {

// Each case is a function that gets the scratch key's handle and returns the status to compare;
// cases that need other rights or a root ignore the handle and open their own.
struct ErrorCase {
    const char* label;
    LSTATUS expected;
    std::function<LSTATUS(HKEY scratch)> call;
};

void PrintTo(const ErrorCase& error, std::ostream* out) {
    *out << error.label;
}

class RegistryErrors : public RegistryApi, public ::testing::WithParamInterface<ErrorCase> {};

// The Key is local, so a case that only wants the status of opening a path has no handle to look
// after.
LSTATUS open_and_close(HKEY root, const char* path) {
    Key key;
    return open(root, path, key);
}

} // namespace

// Each case runs against a fresh key "Software\Scratch" that holds a value "present" and a subkey "Child".
TEST_P(RegistryErrors, GiveTheWindowsCode) {
    Key scratch;
    // create also succeeds on a key that exists, so this setup can repeat in the shared daemon,
    // and it puts "Child" back after the case that deletes it.
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, "Software\\Scratch", scratch), ERROR_SUCCESS);
    ASSERT_EQ(set(scratch.get(), "present", REG_DWORD, dword_bytes(7)), ERROR_SUCCESS);
    Key child;
    ASSERT_EQ(create(scratch.get(), "Child", child), ERROR_SUCCESS);
    EXPECT_EQ(GetParam().call(scratch.get()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RegistryErrors,
    ::testing::Values(
        ErrorCase{"missing_key", ERROR_FILE_NOT_FOUND,
                  [](HKEY) { return open_and_close(HKEY_LOCAL_MACHINE, "Software\\NoSuchKey"); }},
        ErrorCase{"missing_value", ERROR_FILE_NOT_FOUND, [](HKEY k) { return query(k, "absent").status; }},
        ErrorCase{"delete_missing_value", ERROR_FILE_NOT_FOUND,
                  [](HKEY k) { return RegDeleteValueA(k, "absent"); }},
        ErrorCase{"delete_missing_key", ERROR_FILE_NOT_FOUND,
                  [](HKEY k) { return RegDeleteKeyA(k, "Nope"); }},
        ErrorCase{"unknown_handle", ERROR_INVALID_HANDLE,
                  [](HKEY) { return query(reinterpret_cast<HKEY>(ULONG_PTR(0x7777000)), "x").status; }},
        ErrorCase{"closed_handle", ERROR_INVALID_HANDLE,
                  [](HKEY) {
                      // A raw HKEY is used because the case closes it by hand twice; the second
                      // close is the one whose status counts.
                      HKEY key = nullptr;
                      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key);
                      RegCloseKey(key);
                      return RegCloseKey(key);
                  }},
        ErrorCase{"empty_segment", ERROR_INVALID_PARAMETER,
                  [](HKEY k) { return open_and_close(k, "Child\\\\Deeper"); }},
        ErrorCase{"leading_backslash", ERROR_INVALID_PARAMETER,
                  [](HKEY k) { return open_and_close(k, "\\Child"); }},
        ErrorCase{"long_segment", ERROR_INVALID_PARAMETER,
                  [](HKEY k) {
                      Key key;
                      return create(k, std::string(256, 'n').c_str(), key);
                  }},
        ErrorCase{"long_path", ERROR_INVALID_PARAMETER,
                  [](HKEY k) {
                      // Segments of 200 stay shorter than the 256 refused in the case before, so
                      // the total length is what is tested. Each round adds 201 characters: 200,
                      // 401, 602 and so on.
                      std::string path = std::string(200, 'p');
                      while (path.size() < NTSYS_MAX_KEY_PATH)
                          path += "\\" + std::string(200, 'p');
                      Key key;
                      return create(k, path.c_str(), key);
                  }},
        ErrorCase{
            "value_too_large", ERROR_INVALID_PARAMETER,
            [](HKEY k) { return set(k, "big", REG_BINARY, std::string(NTSYS_MAX_VALUE_SIZE + 1, 'b')); }},
        ErrorCase{"reserved_pointer", ERROR_INVALID_PARAMETER,
                  [](HKEY k) {
                      // The reserved pointer must itself be null; pointing to a zero is not
                      // enough. The size is supplied so that nothing else is wrong with the call.
                      DWORD reserved = 0, size = 0;
                      return RegQueryValueExA(k, "present", &reserved, nullptr, nullptr, &size);
                  }},
        ErrorCase{"buffer_without_size", ERROR_INVALID_PARAMETER,
                  [](HKEY k) {
                      // Without a size there is no telling how much the buffer holds, so
                      // RegQueryValueExA refuses before sending anything.
                      BYTE buffer[8];
                      return RegQueryValueExA(k, "present", nullptr, nullptr, buffer, nullptr);
                  }},
        ErrorCase{"key_has_children", ERROR_KEY_HAS_CHILDREN,
                  [](HKEY) { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Scratch"); }},
        ErrorCase{"write_through_read_handle", ERROR_ACCESS_DENIED,
                  [](HKEY) {
                      // Rights belong to the handle, not the key: the setup has just written
                      // through its own handle, yet this one, opened for reading, may not.
                      Key key;
                      open(HKEY_LOCAL_MACHINE, "Software\\Scratch", key, KEY_READ);
                      return set(key.get(), "v", REG_DWORD, dword_bytes(1));
                  }},
        ErrorCase{"read_through_write_handle", ERROR_ACCESS_DENIED,
                  [](HKEY) {
                      Key key;
                      // The reverse case: KEY_WRITE does not include the right to query values.
                      open(HKEY_LOCAL_MACHINE, "Software\\Scratch", key, KEY_WRITE);
                      return query(key.get(), "present").status;
                  }},
        ErrorCase{"enumerate_without_right", ERROR_ACCESS_DENIED,
                  [](HKEY) {
                      Key key;
                      // KEY_QUERY_VALUE allows reading values only; listing subkeys needs
                      // KEY_ENUMERATE_SUB_KEYS.
                      open(HKEY_LOCAL_MACHINE, "Software\\Scratch", key, KEY_QUERY_VALUE);
                      char name[16];
                      DWORD length = sizeof(name);
                      return RegEnumKeyExA(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
                  }},
        ErrorCase{"create_below_read_handle", ERROR_ACCESS_DENIED,
                  [](HKEY) {
                      Key parent, key;
                      // KEY_READ lacks KEY_CREATE_SUB_KEY, and the right is judged on the parent's
                      // handle, whatever access is asked for the new key.
                      open(HKEY_LOCAL_MACHINE, "Software\\Scratch", parent, KEY_READ);
                      return create(parent.get(), "New", key);
                  }},
        ErrorCase{"deleted_key", ERROR_KEY_DELETED,
                  [](HKEY k) {
                      Key child;
                      // The handle is opened before the key is deleted, so it is still a known
                      // handle to a key that is gone. That is why the code is ERROR_KEY_DELETED
                      // and not ERROR_INVALID_HANDLE.
                      open(k, "Child", child, KEY_ALL_ACCESS);
                      RegDeleteKeyA(k, "Child");
                      return set(child.get(), "v", REG_DWORD, dword_bytes(1));
                  }},
        ErrorCase{"enum_past_end", ERROR_NO_MORE_ITEMS,
                  [](HKEY k) {
                      char name[16];
                      DWORD length = sizeof(name);
                      // "Child" is the only subkey, at index 0, so index 1 is the first past the
                      // end.
                      return RegEnumKeyExA(k, 1, name, &length, nullptr, nullptr, nullptr, nullptr);
                  }}),
    [](const auto& info) { return std::string(info.param.label); });

// A key made under HKEY_CLASSES_ROOT must be found under the machine's "Software\Classes", here in
// other letters as well, which shows both paths reach the same key.
TEST_F(RegistryApi, ClassesRootIsMachineSoftwareClasses) {
    Key classes;
    ASSERT_EQ(create(HKEY_CLASSES_ROOT, "Some.ProgId\\CLSID", classes), ERROR_SUCCESS);
    // The value is set with a null name and read back with an empty one; both mean the default
    // value.
    ASSERT_EQ(set(classes.get(), nullptr, REG_SZ, std::string("{1}\0", 4)), ERROR_SUCCESS);
    Key machine;
    ASSERT_EQ(open(HKEY_LOCAL_MACHINE, "Software\\Classes\\some.progid\\clsid", machine), ERROR_SUCCESS);
    EXPECT_EQ(query(machine.get(), "").data, std::string("{1}\0", 4))
        << "the default value has the empty name";
}

// A key made again after deletion must start empty, so the old value may not come back with the
// name.
TEST_F(RegistryApi, DeleteRemovesKeyAndValues) {
    Key key;
    ASSERT_EQ(create(HKEY_CURRENT_USER, "Gone", key), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), "v", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    // The first handle is still open here, and the name is spelled in another case; neither may
    // stop the deletion.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "gone"), ERROR_SUCCESS);
    Key again;
    ASSERT_EQ(create(HKEY_CURRENT_USER, "Gone", again), ERROR_SUCCESS);
    EXPECT_EQ(query(again.get(), "v").status, ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegDeleteValueA(again.get(), "absent"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegFlushKey(again.get()), ERROR_SUCCESS);
}

// No test here creates the event log keys, so they must come with the instance itself.
TEST_F(RegistryApi, NewInstanceHasTheStandardKeys) {
    Key application;
    ASSERT_EQ(
        open(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\EventLog\\Application", application),
        ERROR_SUCCESS);
    Queried sources = query(application.get(), "Sources");
    EXPECT_EQ(sources.type, DWORD(REG_MULTI_SZ));
    // A REG_MULTI_SZ ends each text with a zero and the list with one more: 11 letters and 2 zeros
    // make 13 bytes.
    EXPECT_EQ(sources.data, std::string("Application\0\0", 13));
    for (const char* path : {"Software\\Classes\\CLSID", "Software\\Classes\\TypeLib",
                             "System\\CurrentControlSet\\Services\\EventLog\\System"})
        EXPECT_EQ(open_and_close(HKEY_LOCAL_MACHINE, path), ERROR_SUCCESS) << path;
}
