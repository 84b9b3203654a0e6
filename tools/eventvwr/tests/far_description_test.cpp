// The viewer describes another computer's entries through that computer's registrations and message
// files, never this computer's. Through the stand-in shell and, where network namespaces can be made,
// through the real ssh to the far computer's sshd.
#include "eventlog/tests/eventlog_test_support.h"
#include "testing/test_instance.h"

#include "testing/both_shells.h"

#include <ntsys/event_messages.h>
#include <ntsys/reg_key.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

using ntsys::testing::TwoComputers;

namespace {

const std::string application_key = std::string(eventlog_test::eventlog_key) + "\\Application\\";

// Registers the source's files in that computer's Application log.
void register_files(HKEY machine, const std::string& source, const std::string& events,
                    const std::string& categories = {}) {
    ntsys::RegKey key;
    ASSERT_EQ(RegCreateKeyExA(machine, (application_key + source).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    for (auto [name, value] :
         {std::pair{"EventMessageFile", events}, std::pair{"CategoryMessageFile", categories}}) {
        if (value.empty())
            continue;
        ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_EXPAND_SZ,
                                 reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
    }
}

void write_far(const char* source, WORD category, DWORD id, std::vector<LPCSTR> strings) {
    HANDLE handle = RegisterEventSourceA("\\\\FARPC", source);
    ASSERT_NE(handle, nullptr) << GetLastError();
    ASSERT_TRUE(ReportEventA(handle, EVENTLOG_INFORMATION_TYPE, category, id, nullptr,
                             static_cast<WORD>(strings.size()), 0, strings.data(), nullptr))
        << GetLastError();
    DeregisterEventSource(handle);
}

class FarDescription : public ntsys::testing::BothShells {};

} // namespace

TEST_P(FarDescription, EntriesOfAnotherComputerAreDescribedByItsOwnFiles) {
    TwoComputers& computers = this->computers();
    // The far computer's message file is a copy of its own, where this computer has none.
    std::string far_file = computers.remote().root() + "/FarMessages.dll";
    std::filesystem::copy_file(VIEWER_TEST_MESSAGES, far_file);
    HKEY far_machine = nullptr;
    ASSERT_EQ(RegConnectRegistryA("\\\\FARPC", HKEY_LOCAL_MACHINE, &far_machine), ERROR_SUCCESS);
    register_files(far_machine, "FarOnly", far_file, far_file);
    register_files(far_machine, "FarMissing", computers.remote().root() + "/Gone.dll");
    RegCloseKey(far_machine);
    // This computer knows a source of that name with its own file: it must not be used for far entries.
    register_files(HKEY_LOCAL_MACHINE, "HereOnly", VIEWER_TEST_MESSAGES);
    write_far("FarOnly", 7, 7, {"one", "two"});
    write_far("HereOnly", 0, 7, {"one"});
    write_far("FarMissing", 0, 7, {"one"});

    auto listed = ntsys::testing::run_program(ntsys::testing::program_path("eventvwr"),
                                              {"--server", "\\\\FARPC", "list"});
    ASSERT_EQ(listed.exit_code, 0) << listed.errors;
    for (const char* expected : {
             "Only one, and %3 that the entry lacks.",
             "The source HereOnly has no message file registered in the Application log",
             "Gone.dll of source FarMissing was not found",
         })
        EXPECT_NE(listed.output.find(expected), std::string::npos) << expected << "\n" << listed.output;

    // The category's text comes from the far file too.
    HANDLE log = OpenEventLogA("\\\\FARPC", "Application");
    ASSERT_NE(log, nullptr);
    ntsys::EventMessageTexts texts;
    ASSERT_EQ(ntsys::get_event_message_texts(log, "FarOnly", 7, 7, texts), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(texts.category.has_value());
    EXPECT_EQ(*texts.category, "Only %1, and %3 that the entry lacks.\r\n") << "as FormatMessageA gives it";
    EXPECT_EQ(texts.files, std::vector<std::string>{far_file});
    EXPECT_EQ(ntsys::get_event_message_texts(log, "Far\\Only", 7, 0, texts), DWORD(ERROR_INVALID_PARAMETER));
    CloseEventLog(log);
}

INSTANTIATE_TEST_SUITE_P(Shells, FarDescription, ::testing::Values(false, true), FarDescription::shell_name);

// A file the caller could not read itself gives no texts, though the daemon could read it.
TEST(FarDescriptionRights, OnlyFilesTheCallerCouldReadAreRead) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    ntsys::testing::TestInstance instance;
    std::string private_file = instance.root() + "/Private.dll";
    std::filesystem::copy_file(VIEWER_TEST_MESSAGES, private_file);
    ASSERT_EQ(::chmod(private_file.c_str(), 0600), 0);
    register_files(HKEY_LOCAL_MACHINE, "Private", private_file);
    HANDLE own = OpenEventLogA(nullptr, "Application");
    ntsys::EventMessageTexts texts;
    ASSERT_EQ(ntsys::get_event_message_texts(own, "Private", 7, 0, texts), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(texts.message.has_value()) << "an administrator reads it";
    CloseEventLog(own);
    int code = ntsys::testing::run_unprivileged([] {
        HANDLE log = OpenEventLogA(nullptr, "Application");
        ntsys::EventMessageTexts seen;
        if (!log || ntsys::get_event_message_texts(log, "Private", 7, 0, seen) != ERROR_SUCCESS)
            return 1;
        return !seen.message && !seen.file_read && seen.files.size() == 1 ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}
