// Start-up with many Always-shown Ids: the window is up when OnInit returns, the first scan
// comes from the event loop and lays the column out once for all its panels.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include <memory>
#include <string>

#include "app_fixture.h"
#include "device_settings.h"
#include "gui_test_support.h"
#include "scrolled_device_list.h"
#include "test_support.h"
#include "vek_app.h"
#include "vek_devlist.h"
#include "vek_sim.h"

namespace {

class AppStartupTest : public AppFixture {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        MakeApp();
    }

    void TearDown() override {
        EndApp();
        vek_sim::reset();
        settings_reset_for_testing();
    }

    vek_test::TempDir dir;
};

TEST_F(AppStartupTest, ManyAlwaysShownIdsComeInOneScanAfterTheWindowIsUp) {
    constexpr int kAlwaysIds = 100;
    std::string settings;
    for (int i = 0; i < kAlwaysIds; ++i) {
        char section[64];
        std::snprintf(section, sizeof section, "[Device %04x]\nShow = Always\n\n", 0x4000 + i);
        settings += section;
    }
    const std::string path = dir.file("vekmonitor.conf");
    vek_test::write_file(path, settings);
    load_settings(path.c_str());
    vek_sim::DeviceSpec spec;
    spec.firmware.id = 0x1e61;
    vek_sim::plug(spec);

    ASSERT_TRUE(gui->OnInit());
    ScrolledDeviceList* list = gui->DeviceListWindow();
    EXPECT_TRUE(gui->Frame()->IsShown());
    EXPECT_TRUE(list->ControlSets().empty()) << "OnInit does not wait for the scan";

    ASSERT_TRUE(
        vek_test::pump_until([&] { return list->ControlSets().size() == size_t(kAlwaysIds + 1); }));
    EXPECT_EQ(list->ControlSets().front()->GetId(), 0x1e61) << "the switch found, then the Ids";
    EXPECT_NE(list->ControlSets().front()->GetDevice(), nullptr);
    EXPECT_EQ(list->ColumnLayouts(), 1);
}

}  // namespace
