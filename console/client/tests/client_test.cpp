// The console's service client against a real daemon holding test services.
#include "GenericService.h"
#include "test_services.h"

#include "client/daemon_connection.h"
#include "testing/msgbox_log.h"
#include "testing/test_instance.h"

#include <ntsys/kernel.h>
#include <ntsys/text.h>

#include <gtest/gtest.h>

#include <api_error_text.h>

#include <chrono>
#include <map>

namespace {

using helmdesk::GenericService;
using helmdesk::ObjectData;
using helmdesk::Variant;
using namespace helmdesk::testing;

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log path is set before a client runs, so that a box raised by any call in the test
        // is recorded.
        m_box_log = m_instance.root() + "/boxes.jsonl";
        ::setenv("NTSYS_MSGBOX_LOG", m_box_log.c_str(), 1);
        ASSERT_TRUE(m_instance.running());
        // Alpha is created before the services it depends on. Its start type and error control are
        // left at the helper's defaults, which the report test expects to be demand start and
        // normal.
        ASSERT_TRUE(create_service(
            TestService("Alpha", "Alpha Service").depending_on(std::vector<std::string>{"Beta", "Gamma"})));
        ASSERT_TRUE(create_service(TestService("Beta", "Beta Service")
                                       .of_type(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS)
                                       .starting(SERVICE_AUTO_START)
                                       .on_error(SERVICE_ERROR_SEVERE)
                                       .in_group("Helpers")));
        ASSERT_TRUE(create_service(TestService("Gamma", "Gamma Service").in_mode("stoponly")));
    }

    std::vector<ntsys::testing::MessageBoxRecord> boxes() const {
        return ntsys::testing::read_msgbox_log(m_box_log);
    }

    // Maps the service name in column 2 to its 1-based row. A repeated name overwrites the earlier
    // row, so a map smaller than DataRows reveals duplicates.
    static std::map<std::u16string, int> rows_by_name(const ObjectData& table) {
        std::map<std::u16string, int> rows;
        for (int r = 1; r <= table.DataRows(); ++r)
            rows[table.Item(r, 2).to_text()] = r;
        return rows;
    }

    static DWORD table_start_type(const ObjectData& table, int row) {
        return DWORD(table.Item(row, 5).to_long().value_or(-1));
    }

    // Builds the same text as ShowFailureMessage; a change to the wording there must be made here
    // too.
    static std::string failure_text(DWORD error) {
        return "Failed: Error " + std::to_string(error) + ", " + ntsys::to_utf8(GetAPIErrorText(LONG(error)));
    }

    ntsys::testing::TestInstance m_instance;
    std::string m_box_log;
};

// Checks the whole table in one pass: the captions and widths of the 11 columns, then the cells of
// Alpha and Beta, whose settings differ.
TEST_F(ClientTest, ReportListsServicesWithTheirConfiguration) {
    GenericService client;
    auto table = client.GetServiceStatus().object_as<ObjectData>();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->DataCols(), 11);
    auto rows = rows_by_name(*table);
    ASSERT_EQ(rows.size(), std::size_t(table->DataRows())) << "service names repeat";
    ASSERT_TRUE(rows.count(u"Alpha") && rows.count(u"Beta") && rows.count(u"Gamma"));

    const char16_t* captions[] = {u"Display Name",    u"Service Name",  u"Current",     u"Service Type",
                                  u"Start Type",      u"Error Control", u"Path",        u"Controls Accepted",
                                  u"LoadOrder Group", u"Tag ID",        u"Dependencies"};
    // The shown columns have fractional widths as doubles; columns 7 to 11 have a zero held as a
    // 16-bit integer.
    const Variant widths[] = {0.26,
                              0.12,
                              0.07,
                              0.12,
                              0.09,
                              0.2,
                              std::int16_t(0),
                              std::int16_t(0),
                              std::int16_t(0),
                              std::int16_t(0),
                              std::int16_t(0)};
    Variant columns = table->ColumnArray();
    // The table counts columns from 1 and the expected arrays from 0, hence c - 1.
    for (int c = 1; c <= 11; ++c) {
        EXPECT_EQ(*columns.array()->at({c, 1}), Variant(captions[c - 1])) << "column " << c;
        EXPECT_EQ(*columns.array()->at({c, 2}), widths[c - 1]) << "column " << c;
    }

    int alpha = rows[u"Alpha"], beta = rows[u"Beta"];
    EXPECT_EQ(table->Item(alpha, 1), Variant(u"Alpha Service"));
    EXPECT_EQ(table->Item(alpha, 3), Variant(std::int32_t(SERVICE_STOPPED)));
    EXPECT_EQ(table->Item(alpha, 4), Variant(std::int32_t(SERVICE_WIN32_OWN_PROCESS)));
    EXPECT_EQ(table->Item(alpha, 5), Variant(std::int32_t(SERVICE_DEMAND_START)));
    EXPECT_EQ(table->Item(alpha, 6), Variant(std::int32_t(SERVICE_ERROR_NORMAL)));
    EXPECT_EQ(ntsys::to_utf8(table->Item(alpha, 7).to_text()), image_path_of(TestService("Alpha")));
    EXPECT_EQ(table->Item(alpha, 11), Variant(u"Beta")) << "only the first dependency";
    // 0x110 is own process (0x10) plus the interactive flag (0x100).
    EXPECT_EQ(table->Item(beta, 4), Variant(std::int32_t(0x110)));
    EXPECT_EQ(table->Item(beta, 5), Variant(std::int32_t(SERVICE_AUTO_START)));
    EXPECT_EQ(table->Item(beta, 6), Variant(std::int32_t(SERVICE_ERROR_SEVERE)));
    EXPECT_EQ(table->Item(beta, 9), Variant(u"Helpers"));
    // A service without dependencies has an empty text in this cell.
    EXPECT_EQ(table->Item(beta, 11), Variant(u""));
    // Only the type of the tag is checked, not its value.
    EXPECT_EQ(table->Item(beta, 10).type(), Variant::Type::Long);
    EXPECT_EQ(client.ServiceTypeStr(*table->Item(beta, 4).to_long()), u"Interactive/Own Proc");
    EXPECT_TRUE(boxes().empty());
}

// The configurations come in one call and each row's open, queries and close are answered from it,
// so a refresh costs as many round trips for 300 services as for 10.
TEST_F(ClientTest, RefreshOfTenAndOfThreeHundredServicesMakesTheSameRoundTrips) {
    auto add_services = [](int from, int to) {
        for (int i = from; i < to; ++i)
            ASSERT_TRUE(create_service(TestService("Many" + std::to_string(i))
                                           .starting(i % 2 ? SERVICE_AUTO_START : SERVICE_DISABLED)));
    };
    struct Refresh {
        std::shared_ptr<ObjectData> table;
        std::uint64_t round_trips = 0;
    };
    auto refresh = [] {
        GenericService client;
        std::uint64_t before = ntsys::client::round_trips();
        auto table = client.GetServiceStatus().object_as<ObjectData>();
        return Refresh{table, ntsys::client::round_trips() - before};
    };
    add_services(0, 7); // With Alpha, Beta and Gamma: 10.
    Refresh ten = refresh();
    add_services(7, 297);
    Refresh many = refresh();
    ASSERT_NE(ten.table, nullptr);
    ASSERT_NE(many.table, nullptr);
    EXPECT_EQ(many.table->DataRows() - ten.table->DataRows(), 290);
    EXPECT_EQ(many.round_trips, ten.round_trips);
    auto rows = rows_by_name(*many.table);
    for (int i : {0, 1, 150, 296}) {
        std::string name = "Many" + std::to_string(i);
        ASSERT_EQ(rows.count(ntsys::to_utf16(name)), 1u) << name;
        int row = rows[ntsys::to_utf16(name)];
        EXPECT_EQ(table_start_type(*many.table, row), i % 2 ? SERVICE_AUTO_START : SERVICE_DISABLED) << name;
        EXPECT_EQ(ntsys::to_utf8(many.table->Item(row, 7).to_text()), image_path_of(TestService(name)));
    }
}

TEST_F(ClientTest, DriversOnlyWhenAskedFor) {
    GenericService client;
    // 0x0B is 1, 2 and 8 combined, the three driver types that the loop below accepts.
    client.ServiceType(0x0B);
    auto table = client.GetServiceStatus().object_as<ObjectData>();
    ASSERT_NE(table, nullptr) << "this computer lists no file systems";
    for (int r = 1; r <= table->DataRows(); ++r) {
        auto type = table->Item(r, 4).to_long();
        EXPECT_TRUE(type == 1 || type == 2 || type == 8) << "row " << r << " type " << type.value_or(-1);
    }
    EXPECT_EQ(rows_by_name(*table).count(u"Alpha"), 0u);

    client.ServiceType(0x3B);
    auto everything = client.GetServiceStatus().object_as<ObjectData>();
    // The wider filter must add exactly Alpha, Beta and Gamma, which holds only while the instance
    // has no other Win32 services.
    EXPECT_EQ(everything->DataRows(), table->DataRows() + 3);
}

// Walks the client through failure, success, failure and success. A failed report returns the last
// good table, or no object if there has been none; a successful one must not alter a table that
// somebody still holds.
TEST_F(ClientTest, FailedReportKeepsThePreviousTable) {
    GenericService client;
    client.ComputerName(u"\\\\NOWHERE");
    EXPECT_EQ(client.GetServiceStatus().object(), nullptr) << "no report has succeeded yet";
    client.ComputerName(u"");
    auto first = client.GetServiceStatus().object_as<ObjectData>();
    ASSERT_NE(first, nullptr);
    client.ComputerName(u"\\\\NOWHERE");
    // The same object is expected, not merely an equal one.
    EXPECT_EQ(client.GetServiceStatus().object(), first);
    client.ServiceType(0x30);
    client.ComputerName(u"");
    auto second = client.GetServiceStatus().object_as<ObjectData>();
    EXPECT_NE(second, first) << "a successful report makes a new table";
    EXPECT_EQ(first->DataCols(), 11) << "the earlier holder keeps its table";
}

TEST_F(ClientTest, ControlCodesOutsideTheTableOpenNothing) {
    GenericService client;
    // The values sit beside the accepted ones: 8 and 10 around the start code 9, 127 and 256
    // around the user-defined range, with 0 and -1 below the first control.
    for (int code : {0, 6, 8, 10, 127, 256, -1})
        EXPECT_EQ(client.Control_Service(code, u"Alpha"), Variant(false)) << code;
    EXPECT_TRUE(boxes().empty());
}

// Takes Alpha through its life: stopped, running, paused, continued and stopped again. The order
// matters, because each request depends on the state before it and the boxes are compared in the
// order they were shown.
TEST_F(ClientTest, StartControlAndCheckStatus) {
    GenericService client;
    EXPECT_TRUE(client.CheckStatus(u"Alpha", SERVICE_STOPPED));
    EXPECT_FALSE(client.CheckStatus(u"NoSuchService", SERVICE_STOPPED));
    // 128 is a code the client sends, but Alpha is not running, so the manager refuses it and the
    // first box appears.
    EXPECT_EQ(client.Control_Service(128, u"Alpha"), Variant(false));
    // The service cannot be opened, so this failure adds no box.
    EXPECT_EQ(client.Control_Service(9, u"NoSuchService"), Variant(false));
    EXPECT_EQ(client.Control_Service(9, u"Alpha"), Variant(true));
    // The start returns before the service has to be running, so the state is polled for up to ten
    // seconds.
    ASSERT_TRUE(ntsys::testing::wait_until([&] { return client.CheckStatus(u"Alpha", SERVICE_RUNNING); },
                                           std::chrono::seconds(10)));
    EXPECT_FALSE(client.CheckStatus(u"Alpha", SERVICE_STOPPED));
    // Starting a running service is refused, which shows the second box.
    EXPECT_EQ(client.Control_Service(9, u"Alpha"), Variant(false));
    EXPECT_EQ(client.Control_Service(200, u"Alpha"), Variant(true));
    EXPECT_EQ(client.Control_Service(SERVICE_CONTROL_PAUSE, u"Alpha"), Variant(true));
    // The pause must have taken effect before continue is sent.
    ASSERT_TRUE(ntsys::testing::wait_until([&] { return client.CheckStatus(u"Alpha", SERVICE_PAUSED); },
                                           std::chrono::seconds(10)));
    EXPECT_EQ(client.Control_Service(SERVICE_CONTROL_CONTINUE, u"Alpha"), Variant(true));
    EXPECT_EQ(client.Control_Service(SERVICE_CONTROL_STOP, u"Alpha"), Variant(true));
    EXPECT_TRUE(ntsys::testing::wait_until([&] { return client.CheckStatus(u"Alpha", SERVICE_STOPPED); },
                                           std::chrono::seconds(10)));
    // The refused 128 is missing, which shows that it did not reach the service; pause, continue
    // and stop are not in this record either.
    EXPECT_EQ(recorded_codes("Alpha"), std::vector<int>{200});

    auto shown = boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, failure_text(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(shown[1].text, failure_text(ERROR_SERVICE_ALREADY_RUNNING));
    for (const auto& box : shown) {
        EXPECT_EQ(box.title, "Helmdesk");
        EXPECT_EQ(box.style, 0u) << "OK button, no icon";
    }
}

TEST_F(ClientTest, RefusedControlShowsTheSystemReason) {
    GenericService client;
    ASSERT_TRUE(start_and_wait_running("Gamma"));
    // Gamma accepts stop only: pausing it is refused by the manager.
    EXPECT_EQ(client.Control_Service(SERVICE_CONTROL_PAUSE, u"Gamma"), Variant(false));
    // Shutdown asks for the stop right, so the service opens and the refusal comes from the
    // control request itself.
    EXPECT_EQ(client.Control_Service(SERVICE_CONTROL_SHUTDOWN, u"Gamma"), Variant(false));
    auto shown = boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, failure_text(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_EQ(shown[1].text, failure_text(ERROR_INVALID_SERVICE_CONTROL))
        << "shutdown is not among its controls";
    // A stop still succeeds after the two refusals, so they left the service running and under
    // control.
    EXPECT_EQ(client.Control_Service(SERVICE_CONTROL_STOP, u"Gamma"), Variant(true));
}

// Both cases fail while the manager is being opened, before Alpha is looked up, and that path is
// silent.
TEST_F(ClientTest, UnreachableOrUnprivilegedGetsFalseWithoutMessage) {
    GenericService client;
    client.ComputerName(u"\\\\NOWHERE");
    EXPECT_EQ(client.Control_Service(9, u"Alpha"), Variant(false));
    EXPECT_FALSE(client.CheckStatus(u"Alpha", SERVICE_STOPPED));
    if (ntsys::testing::can_drop_privileges()) {
        // The result packs two findings into one number: 1 if the report was listed, 2 if the
        // start succeeded, 3 if both. Only 0 means that both were denied.
        int code = ntsys::testing::run_unprivileged([] {
            GenericService user;
            bool listed = user.GetServiceStatus().object() != nullptr;
            bool started = user.Control_Service(9, u"Alpha") == Variant(true);
            return (listed ? 1 : 0) | (started ? 2 : 0);
        });
        EXPECT_EQ(code, 0) << "a non-administrator cannot open the manager with full access";
    }
    EXPECT_TRUE(boxes().empty());
}

} // namespace
