// Helmdesk's service client finds Osprey among the services and drives it as it drives any service.
#include "GenericService.h"
#include "osprey_fixture.h"

#include <ntsys/text.h>

using namespace ntsys::testing;
using namespace std::chrono_literals;
using helmdesk::ObjectData;
using helmdesk::Variant;

namespace {

class OspreyFromTheConsole : public OspreyFixture {};

TEST_F(OspreyFromTheConsole, ListedAndControlledThroughTheConsolesClient) {
    ASSERT_EQ(run_osprey({"-i"}).exit_code, 0);
    // Installing shows a box of its own, so the count is taken after it; the last check then sees
    // only boxes that the service or the client caused.
    size_t install_boxes = boxes().size();
    helmdesk::GenericService client;
    auto table = client.GetServiceStatus().object_as<ObjectData>();
    ASSERT_NE(table, nullptr);
    // Data rows count from 1, so 0 can stand for "not found".
    int row = 0;
    for (int r = 1; r <= table->DataRows(); ++r) {
        // The service name is in column 2. The checks below read the display name from column 1,
        // the state from 3, the service type from 4 and the start type from 5.
        if (table->Item(r, 2) == Variant(u"Osprey"))
            row = r;
    }
    ASSERT_NE(row, 0) << "Osprey is listed";
    EXPECT_EQ(table->Item(row, 1), Variant(u"A Test Service (Control OCX)"));
    EXPECT_EQ(client.CurrentStateStr(*table->Item(row, 3).to_long()), u"Stopped");
    EXPECT_EQ(client.StartTypeStr(*table->Item(row, 5).to_long()), u"Manual");
    EXPECT_EQ(client.ServiceTypeStr(*table->Item(row, 4).to_long()), u"Interactive/Own Proc");

    // A successful request does not prove that the new state has been reached, so each state is
    // polled for before the next request is sent; a pause, for one, needs a running service.
    auto reaches = [&](std::int32_t state) {
        return wait_until([&] { return client.CheckStatus(u"Osprey", state); }, 15s);
    };
    EXPECT_EQ(client.Control_Service(9, u"Osprey"), Variant(true));
    ASSERT_TRUE(reaches(SERVICE_RUNNING));
    EXPECT_EQ(client.Control_Service(SERVICE_CONTROL_PAUSE, u"Osprey"), Variant(true));
    ASSERT_TRUE(reaches(SERVICE_PAUSED));
    EXPECT_EQ(client.Control_Service(SERVICE_CONTROL_CONTINUE, u"Osprey"), Variant(true));
    ASSERT_TRUE(reaches(SERVICE_RUNNING));
    // A code from the user-defined range, 128 to 255, leaves the state as it is, so its arrival is
    // looked for in the log.
    EXPECT_EQ(client.Control_Service(200, u"Osprey"), Variant(true));
    EXPECT_TRUE(wait_for_count("[Control #200 received]", 1));
    EXPECT_EQ(client.Control_Service(SERVICE_CONTROL_STOP, u"Osprey"), Variant(true));
    EXPECT_TRUE(reaches(SERVICE_STOPPED));
    EXPECT_EQ(boxes().size(), install_boxes) << "no failure box";
}

} // namespace
