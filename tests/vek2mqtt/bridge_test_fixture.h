// The fixture of the bridge's tests: a broker, a settings file, the emulator reset, and the
// bridge started on them, watched by real MQTT clients.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "device_settings.h"
#include "mini_json.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace vek_test {

// The node the bridge tests publish under ("vek/test/").
extern const std::string B;

mini_json::Value Json(const std::string& text);
// The last message of each topic.
std::map<std::string, Received> Latest(const std::vector<Received>& all);
// The last message on the topic has this payload.
bool HasPayload(const std::vector<Received>& all, const std::string& topic,
                const std::string& payload);

// A broker, a settings file, the emulator reset, and the bridge started on them.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        link_set_manufacturer_names({});
        settings_path = dir.file("vekmonitor.conf");
        ASSERT_TRUE(broker.Running()) << broker.Log();
    }
    void TearDown() override {
        runner.reset();
        vek_sim::reset();
        settings_reset_for_testing();
        link_set_manufacturer_names({});
    }

    void WriteSettings(const std::string& text) { vek_test::write_file(settings_path, text); }

    // The bridge on the settings file, with node "test" unless node is empty, on the test
    // broker unless the file is to name it (broker_option false).
    void StartBridge(const std::vector<std::string>& extra = {}, const std::string& node = "test",
                     bool broker_option = true) {
        settings_reset_for_testing();  // a second start reads the file again
        load_settings(settings_path.c_str());
        link_set_manufacturer_names(accepted_manufacturer_names());
        std::vector<std::string> args = {settings_path};
        if (broker_option) args.insert(args.end(), {"--broker", broker.Url()});
        if (!node.empty()) args.insert(args.end(), {"--node", node});
        args.insert(args.end(), extra.begin(), extra.end());
        runner = std::make_unique<BridgeRunner>(args, timing);
        ASSERT_TRUE(runner->Started()) << runner->Error();
    }

    std::unique_ptr<TestClient> Watch(const std::vector<std::string>& filters = {"vek/#"}) {
        auto c = std::make_unique<TestClient>(broker.Port(), filters);
        EXPECT_TRUE(c->WaitConnected());
        return c;
    }

    // Waits until the latest message on the topic has this payload.
    static bool WaitState(TestClient& c, const std::string& topic, const std::string& payload,
                          std::chrono::milliseconds bound = std::chrono::seconds(15)) {
        return c.WaitFor([&](const auto& all) { return HasPayload(all, topic, payload); }, bound);
    }

    // Everything the bridge has retained, as a subscriber that comes now sees it. The
    // sentinel, published after subscribing, comes after every retained message.
    std::map<std::string, Received> Retained(const std::string& filter) {
        TestClient late(broker.Port(), {filter, "sentinel/late"});
        EXPECT_TRUE(late.WaitConnected());
        late.Publish("sentinel/late", "x");
        EXPECT_TRUE(late.WaitFor([](const auto& all) {
            return std::any_of(all.begin(), all.end(),
                               [](const Received& m) { return m.topic == "sentinel/late"; });
        }));
        std::map<std::string, Received> out;
        for (const Received& m : late.Messages())
            if (m.topic != "sentinel/late") out[m.topic] = m;
        return out;
    }

    // Waits until the bridge has published the switch whole (its availability online).
    void WaitOnline(TestClient& c, const std::string& id) {
        ASSERT_TRUE(WaitState(c, B + id + "/availability", "online")) << Dump(c);
    }

    static std::string Dump(const TestClient& c) {
        std::string out;
        for (const Received& m : c.Messages()) out += m.topic + " " + m.payload + "\n";
        return out;
    }

    TestBroker broker;
    vek_test::TempDir dir;
    std::string settings_path;
    Bridge::Timing timing = vek_test::TestTiming();
    std::unique_ptr<BridgeRunner> runner;
};

}  // namespace vek_test
