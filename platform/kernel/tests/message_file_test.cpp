#include "kernel/message_source.h"
#include "kernel/message_table.h"
#include "testing/temporary_folder.h"

#include <ntsys/kernel.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ntsys::kernel::MessageEntry;
using ntsys::kernel::MessageTable;

// Formats one message and returns its text, or an empty string on failure, since the length is
// then 0. The arguments are held by value, so the array stays alive during the call.
std::string format_from(HMODULE module, DWORD flags, DWORD id, std::vector<DWORD_PTR> arguments = {}) {
    char buffer[256] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | flags, module,
                                  id, 0, buffer, sizeof(buffer),
                                  arguments.empty() ? nullptr : reinterpret_cast<va_list*>(arguments.data()));
    return std::string(buffer, length);
}

DWORD_PTR text(const char* value) {
    return reinterpret_cast<DWORD_PTR>(value);
}

TEST(MessageFile, FormatsItsMessagesWithInserts) {
    HMODULE module = LoadLibraryExA(NTSYS_TEST_MESSAGE_FILE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << GetLastError();
    // The id is looked up as a full 32-bit value, high bits included.
    EXPECT_EQ(format_from(module, 0, 0x40000002, {text("Source: Pendulum2.Kestrel.OnPause")}),
              "Source: Pendulum2.Kestrel.OnPause\r\n");
    EXPECT_EQ(format_from(module, 0, 0xC0000010, {text("OPEN"), text("SCM"), 5}),
              "Could not OPEN the SCM: error 5.\r\nSecond line.\r\n");
    EXPECT_EQ(format_from(module, FORMAT_MESSAGE_IGNORE_INSERTS, 1), "Devices\r\n");

    char path[512];
    ASSERT_GT(GetModuleFileNameA(module, path, sizeof(path)), 0u);
    // The reported path is absolute with links resolved, so the expected one is made canonical
    // before comparing.
    EXPECT_EQ(std::string(path), std::filesystem::canonical(NTSYS_TEST_MESSAGE_FILE).string());
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(MessageFile, UnknownIdFailsUnlessTheSystemHasIt) {
    HMODULE module = LoadLibraryExA(NTSYS_TEST_MESSAGE_FILE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    SetLastError(0);
    // Without the system flag the search ends at the module's own table.
    EXPECT_EQ(format_from(module, FORMAT_MESSAGE_IGNORE_INSERTS, 0x40000003), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // The table lacks this id too, but the added flag lets the lookup fall back to the system's
    // texts.
    EXPECT_EQ(
        format_from(module, FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, ERROR_ACCESS_DENIED),
        "You do not have the rights this operation needs.\r\n");
    EXPECT_TRUE(FreeLibrary(module));
    // A freed handle is no longer a module.
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(format_from(module, FORMAT_MESSAGE_IGNORE_INSERTS, 1), "");
}

TEST(MessageFile, BareNameIsFoundInTheCurrentFolder) {
    auto file = std::filesystem::path(NTSYS_TEST_MESSAGE_FILE);
    auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(file.parent_path());
    HMODULE module = LoadLibraryExA(file.filename().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // Restored before the assertion, which would leave the test on failure and strand later tests
    // in the wrong folder. The message is then read from outside that folder, so the loaded module
    // no longer depends on it.
    std::filesystem::current_path(old_cwd);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(format_from(module, FORMAT_MESSAGE_IGNORE_INSERTS, 1), "Devices\r\n");
    FreeLibrary(module);
}

TEST(Library, DataFileRunsNoCodeAndCodeLoadRunsIt) {
    ::unsetenv("KERNEL_TEST_LIBRARY_LOADED");
    // The data load must come first: once the code has run, the variable is set and could no
    // longer show that this load ran nothing.
    HMODULE data = LoadLibraryExA(NTSYS_TEST_LIBRARY, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::getenv("KERNEL_TEST_LIBRARY_LOADED"), nullptr);
    // A data file offers no functions, even though the same name is found once the library is
    // loaded as code.
    EXPECT_EQ(GetProcAddress(data, "kernel_test_answer"), nullptr);
    // It carries no message table.
    SetLastError(0);
    EXPECT_EQ(format_from(data, FORMAT_MESSAGE_IGNORE_INSERTS, 1), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(data));

    HMODULE code = LoadLibraryA(NTSYS_TEST_LIBRARY);
    ASSERT_NE(code, nullptr);
    EXPECT_NE(std::getenv("KERNEL_TEST_LIBRARY_LOADED"), nullptr);
    // GetProcAddress returns a generic pointer, so it is cast to the function's real type. The
    // function may be called only while the library stays loaded.
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(code, "kernel_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(code, "no_such_function"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(code));
}

// Binary mode and the stream iterators keep every byte, zeros included. A file that cannot be
// opened gives an empty string.
std::string read_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Damaged files next to the real message file: each must be refused, never read past its end.
TEST(Library, RefusesMissingAndDamagedFiles) {
    ntsys::testing::TemporaryFolder temporary("ntsys-library");
    const std::string& folder = temporary.path();
    std::string good = read_bytes(NTSYS_TEST_MESSAGE_FILE);
    std::string bad_count = good;
    auto table = bad_count.find("NTMSGTB1");
    ASSERT_NE(table, std::string::npos);
    // The entry count is the four bytes after the eight-character tag. This value claims far more
    // entries than the file could hold, so a reader that trusted it would run off the end.
    bad_count.replace(table + 8, 4, "\xff\xff\xff\x7f");
    struct Case {
        const char* name;
        std::string bytes;
        DWORD error;
    };
    // The three cases fail at different depths: no library at all, a library cut off after 200
    // bytes, and a whole library whose message table is wrong.
    for (const auto& c : {Case{"text.dll", "not a library\n", ERROR_BAD_FORMAT},
                          Case{"truncated.dll", good.substr(0, 200), ERROR_BAD_FORMAT},
                          Case{"bad_count.dll", bad_count, ERROR_BAD_FORMAT}}) {
        // The unnamed stream closes here, so the file is fully written before it is loaded.
        std::ofstream(folder + "/" + c.name, std::ios::binary) << c.bytes;
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExA((folder + "/" + c.name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE),
                  nullptr);
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExA((folder + "/missing.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A bare name that is found nowhere gives a different code from a missing file named with its
    // folder. The last error still holds that earlier code, so the check below needs no reset.
    EXPECT_EQ(LoadLibraryA("no_such_library_anywhere.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(MessageTable, RoundTripsAndRejectsRepeatsAndDamage) {
    // The ids are deliberately out of order, and one text is empty.
    auto blob = ntsys::kernel::encode_message_table({{7, "seven\r\n"}, {2, "two\r\n"}, {0xC0000001u, ""}});
    ASSERT_FALSE(blob.is_error());
    auto table = MessageTable::decode(blob.value());
    ASSERT_FALSE(table.is_error());
    EXPECT_EQ(table.value().find(2), "two\r\n");
    // An empty text counts as found, unlike the missing id below, which gives no value at all.
    EXPECT_EQ(table.value().find(0xC0000001u), "");
    EXPECT_FALSE(table.value().find(3));
    // A repeated id would make the lookup ambiguous, so encoding fails instead of choosing one.
    EXPECT_TRUE(ntsys::kernel::encode_message_table({{1, "a"}, {1, "b"}}).is_error());

    std::string text_beyond_end = blob.value();
    // Byte 16 comes after the eight-byte tag, the four-byte count and the first four bytes of the
    // entry.
    text_beyond_end[16] = '\x7f'; // First entry's offset.
    // The tag is one character short, then wrong, then the data stops within the entries, and
    // finally a text lies outside the blob. The explicit length 12 keeps the zero bytes, at which
    // a plain literal would end.
    for (const auto& damaged : {std::string("NTMSGTB"), std::string("XXMSGTB1\0\0\0\0", 12),
                                blob.value().substr(0, 20), text_beyond_end})
        EXPECT_TRUE(MessageTable::decode(damaged).is_error());
}

TEST(MessageSource, ParsesBlocksAndReportsTheBadLine) {
    // A line holding a single '.' closes a message, while ".." is ordinary text. The second block
    // uses bare line feeds, yet its one blank line comes out as "\r\n". Ids may be hexadecimal or
    // decimal.
    auto entries = ntsys::kernel::parse_message_source("; comment\r\n\r\nMessageId=0x10\r\nOne\r\n..\r\n.\r\n"
                                                       "MessageId=3\n\n.\n");
    ASSERT_FALSE(entries.is_error());
    ASSERT_EQ(entries.value().size(), 2u);
    EXPECT_EQ(entries.value()[0].id, 0x10u);
    EXPECT_EQ(entries.value()[0].text, "One\r\n..\r\n");
    EXPECT_EQ(entries.value()[1].text, "\r\n");
    struct Case {
        const char* source;
        const char* context;
    };
    for (auto c : {Case{"text first\n", "line 1: expected MessageId="},
                   Case{"\nMessageId=zz\n.\n", "line 2: message id is not a number"},
                   Case{"MessageId=0x100000000\n.\n", "line 1: message id is not a number"},
                   Case{"MessageId=1\nno end\n", "line 1: message has no closing '.' line"}}) {
        auto result = ntsys::kernel::parse_message_source(c.source);
        ASSERT_TRUE(result.is_error()) << c.source;
        EXPECT_EQ(result.error().context(), c.context);
    }
}

} // namespace
