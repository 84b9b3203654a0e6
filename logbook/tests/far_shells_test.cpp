// Logbook on another computer through the stand-in shell and, where network namespaces can be made,
// through the real ssh to the far computer's sshd: the far entries are listed, categorised,
// described and named by that computer, and a new one joins the list through the far watch.
#include "logbook_fixture.h"

#include "testing/both_shells.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

using namespace logbook;
using namespace logbook::testing;

namespace {

int g_argc = 1;
char g_program[] = "logbook_far_shells_tests";
char* g_argv[] = {g_program, nullptr};

class LogbookFarShells : public ntsys::testing::BothShells {
  protected:
    void SetUp() override {
        BothShells::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            m_application = std::make_unique<QApplication>(g_argc, g_argv);
    }

    // Writes the entry on the far computer as a program there would; only it registers the source.
    bool write_far(const TestEntry& entry) {
        std::string local_root = computers().local().root();
        ::setenv("NTSYS_ROOT", computers().remote().root().c_str(), 1);
        register_quill();
        bool written = write_entry("Quill", entry);
        ::setenv("NTSYS_ROOT", local_root.c_str(), 1);
        return written;
    }

    std::unique_ptr<QApplication> m_application;
};

} // namespace

TEST_P(LogbookFarShells, FarEntriesAreShownAsTheFarComputerHasThemAndFollowed) {
    ASSERT_TRUE(write_far({EVENTLOG_WARNING_TYPE, 2, 101, {"far"}, {}}));
    auto window = open_window("\\\\FARPC");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QString("Logbook - Application Log on \\\\FARPC"));
    EXPECT_EQ(column_texts(*window, EntryModel::Computer), QStringList({"FARPC"}));
    EXPECT_EQ(column_texts(*window, EntryModel::Category), QStringList({"Network"}));
    passwd* writer = ::getpwuid(::getuid());
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(column_texts(*window, EntryModel::User), QStringList({QString::fromUtf8(writer->pw_name)}));
    const ntsys::eventlog::EventRecord* record = window->model().record_at(0);
    ASSERT_NE(record, nullptr);
    LogNaming naming = window->model().naming();
    EXPECT_EQ(naming.description(*record).trimmed(), QString("The backup of far finished."));

    ASSERT_TRUE(write_far({EVENTLOG_ERROR_TYPE, 0, 32, {}, {}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->model().rowCount() == 2; }, 5000));
    EXPECT_EQ(column_texts(*window, EntryModel::Event), QStringList({"32", "101"}));
    EXPECT_EQ(window->StatusText(), QString("2 events in the log"));
}

INSTANTIATE_TEST_SUITE_P(logbook, LogbookFarShells, ::testing::Values(false, true),
                         LogbookFarShells::shell_name);
