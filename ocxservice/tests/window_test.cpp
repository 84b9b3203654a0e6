// frmKestrel as it is loaded: a hidden window with its caption and place in twips, whose timer waits.
#include "frmKestrel.h"
#include "testing/test_instance.h"

#include <ntsys/com.h>
#include <ntsys/qtui.h>

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

TEST(frmKestrelWindow, HiddenWithItsCaptionAndPlace) {
    static int argc = 1;
    static char name[] = "osprey_window_test";
    static char* argv[] = {name, nullptr};
    // The form looks its control up in the registry: that of an instance of its own, not the default
    // instance of whoever runs the test, which would be started for it.
    ntsys::testing::TestInstance instance;
    QApplication application(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        frmKestrel form;
        EXPECT_EQ(form.windowTitle(), QString("Kestrel"));
        QRect place = form.geometry();
        EXPECT_EQ(ntsys::ui::pixels_to_twips_x(place.x()), 495);
        EXPECT_EQ(ntsys::ui::pixels_to_twips_y(place.y()), 6750);
        EXPECT_EQ(ntsys::ui::pixels_to_twips_x(place.width()), 2100);
        EXPECT_EQ(ntsys::ui::pixels_to_twips_y(place.height()), 675);
        EXPECT_FALSE(form.isVisible());
        auto* timer = form.findChild<QTimer*>("timerService");
        ASSERT_NE(timer, nullptr);
        EXPECT_FALSE(timer->isActive()) << "disabled until the service starts";
        EXPECT_EQ(timer->interval(), ntsys::ui::scaled_interval_ms(1000));
    }
    CoUninitialize();
}
