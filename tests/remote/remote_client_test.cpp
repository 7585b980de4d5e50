// The client library against a real broker and a bridge on the emulator: the switches as
// the broker tells them (and the listener's calls), and each request's one outcome when
// the node has no bridge, says it is offline, never answers, when the request is
// cancelled, when there is no broker, and when the broker goes away before the answer.
#include "remote_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "device_settings.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace {

using namespace std::chrono_literals;
using vek_test::BridgeRunner;
using vek_test::PlugSwitch;
using vek_test::TestBroker;
using vek_test::TestClient;
using vek_test::WaitUntil;

// Records what the listener is told, and each request's outcomes.
class Recorder : public RemoteListener {
  public:
    void OnConnection(bool connected, const std::string& why) override {
        std::lock_guard<std::mutex> lock(mutex);
        connections.push_back(connected ? "connected" : "lost: " + why);
    }
    void OnSwitchChanged(const RemoteSwitch& now, const RemoteChange& change) override {
        std::lock_guard<std::mutex> lock(mutex);
        changes.push_back({now, change});
    }
    RemoteCallback Outcome() {
        return [this](const RemoteResult& r) {
            std::lock_guard<std::mutex> lock(mutex);
            outcomes.push_back(r);
        };
    }
    std::vector<RemoteResult> Outcomes() {
        std::lock_guard<std::mutex> lock(mutex);
        return outcomes;
    }
    bool Told(RemoteChange::Kind kind, const std::function<bool(const RemoteSwitch&)>& holds) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [now, change] : changes)
            if (change.kind == kind && holds(now)) return true;
        return false;
    }
    std::vector<std::string> Connections() {
        std::lock_guard<std::mutex> lock(mutex);
        return connections;
    }

  private:
    std::mutex mutex;
    std::vector<std::string> connections;
    std::vector<std::pair<RemoteSwitch, RemoteChange>> changes;
    std::vector<RemoteResult> outcomes;
};

class RemoteClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        link_set_manufacturer_names({});
        settings_path = dir.file("vekmonitor.conf");
        ASSERT_TRUE(broker.Running()) << broker.Log();
    }
    void TearDown() override {
        client.reset();
        runner.reset();
        vek_sim::reset();
        settings_reset_for_testing();
    }

    void StartBridge(const std::string& settings = "") {
        vek_test::write_file(settings_path, settings);
        load_settings(settings_path.c_str());
        runner = std::make_unique<BridgeRunner>(
            std::vector<std::string>{settings_path, "--broker", broker.Url(), "--node", "test",
                                     "--configure", "on"},
            vek_test::TestTiming());
        ASSERT_TRUE(runner->Started()) << runner->Error();
    }

    void StartClient(std::chrono::milliseconds timeout = 30s) {
        RemoteClient::Config c;
        std::string error;
        ASSERT_TRUE(remote_resolve_options(nullptr, {{"Broker", broker.Url()}}, &c.options, &error))
            << error;
        c.request_timeout = timeout;
        c.reconnect_min = 50ms;
        c.reconnect_max = 400ms;
        client = std::make_unique<RemoteClient>(c, &recorder, nullptr);
        ASSERT_TRUE(client->Start(&error)) << error;
    }

    bool WaitOutcomes(size_t n, std::chrono::milliseconds bound = 30s) {
        return WaitUntil([&] { return recorder.Outcomes().size() >= n; }, bound);
    }

    TestBroker broker;
    vek_test::TempDir dir;
    std::string settings_path;
    std::unique_ptr<BridgeRunner> runner;
    Recorder recorder;
    std::unique_ptr<RemoteClient> client;
};

TEST_F(RemoteClientTest, SwitchesFollowWhatTheBridgesPublish) {
    // Slot 0 input, slot 1 output; output 1 and input line 5 on, counter of line 6 at 9.
    const int dev = PlugSwitch({0x1a2b, 0x460000F4, uint16_t(1u << 1 | 1u << 9), {0, 0, 9, 0}});
    StartBridge("[Device 1a2b]\nName = Boiler room\nLine:4 = Door\n");
    StartClient();
    std::string why;
    ASSERT_TRUE(client->WaitSynced(15s, &why)) << why;
    ASSERT_TRUE(WaitUntil([&] {
        const auto s = client->Find("test", 0x1a2b);
        return s && s->Connected() && s->config && (s->known_counters & (1u << 2)) &&
               (s->known_inputs & (1u << 1)) && (s->known_outputs & (1u << 1));
    }));
    RemoteSwitch s = *client->Find("test", 0x1a2b);
    EXPECT_EQ(s.name, "Boiler room");
    EXPECT_EQ(s.slots, (std::array<int, 2>{kModuleInput, kModuleOutput}));
    EXPECT_EQ(s.line_names[4], "Door");
    EXPECT_EQ(s.line_names[9], "Output #9");
    EXPECT_EQ(s.LineKind(9), kModuleOutput);
    EXPECT_TRUE(s.outputs[1]);
    EXPECT_FALSE(s.outputs[0]);
    EXPECT_TRUE(s.inputs[1]);
    EXPECT_EQ(s.counters[2], 9);
    EXPECT_EQ(s.config->hardware, 0x460000F4u);
    EXPECT_EQ(client->Nodes(), (std::map<std::string, bool>{{"test", true}}));
    EXPECT_EQ(recorder.Connections().front(), "connected");

    // An edge, then the switch pulled out, then the bridge stopped.
    ASSERT_TRUE(vek_sim::set_input(dev, 0, true));
    EXPECT_TRUE(WaitUntil([&] { return client->Find("test", 0x1a2b)->counters[0] == 1; }));
    EXPECT_TRUE(recorder.Told(RemoteChange::Kind::Count,
                              [](const RemoteSwitch& now) { return now.counters[0] == 1; }));
    ASSERT_TRUE(vek_sim::unplug(dev));
    EXPECT_TRUE(WaitUntil([&] { return !client->Find("test", 0x1a2b)->Connected(); }));
    EXPECT_TRUE(recorder.Told(RemoteChange::Kind::Availability,
                              [](const RemoteSwitch& now) { return !now.available; }));
    runner.reset();
    EXPECT_TRUE(WaitUntil([&] { return !client->Nodes().at("test"); }));
    EXPECT_FALSE(client->Find("test", 0x1a2b)->node_online);
}

TEST_F(RemoteClientTest, ANodeWithoutABridgeIsToldAtOnceNotAfterTheBound) {
    StartClient(/*timeout=*/60s);
    std::string why;
    ASSERT_TRUE(client->WaitSynced(15s, &why)) << why;
    client->Send(RemoteRequest::ReadConfig("nobody", 0x1a2b), recorder.Outcome());
    ASSERT_TRUE(WaitOutcomes(1));
    const RemoteResult r = recorder.Outcomes()[0];
    EXPECT_EQ(r.error, RemoteError::NodeOffline) << r.message;
    EXPECT_NE(r.message.find("nobody"), std::string::npos) << r.message;
}

TEST_F(RemoteClientTest, ANodeThatSaysItIsOfflineIsToldWithoutSending) {
    TestClient old_bridge(broker.Port(), {});
    ASSERT_TRUE(old_bridge.WaitConnected());
    ASSERT_TRUE(old_bridge.Publish("vek/gone/status", "offline", true));
    StartClient();
    ASSERT_TRUE(WaitUntil([&] { return client->Nodes().count("gone") != 0; }));
    const RemoteResult r = client->Call(RemoteRequest::SetOutputs("gone", 0x1a2b, {{0, true}}));
    EXPECT_EQ(r.error, RemoteError::NodeOffline);
    EXPECT_NE(r.message.find("offline"), std::string::npos) << r.message;
}

// A bridge that takes requests but never answers (here a plain subscriber).
TEST_F(RemoteClientTest, ARequestNobodyAnswersEndsOnceAtTheBoundAndACancelledOneNever) {
    TestClient mute(broker.Port(), {"vek/mute/+/request/+"});
    ASSERT_TRUE(mute.WaitConnected());
    StartClient(/*timeout=*/300ms);
    std::string why;
    ASSERT_TRUE(client->WaitSynced(15s, &why)) << why;

    int cancelled_calls = 0;
    const uint64_t cancelled = client->Send(RemoteRequest::ReadConfig("mute", 0x1a2b),
                                            [&](const RemoteResult&) { ++cancelled_calls; });
    client->Send(RemoteRequest::ReadConfig("mute", 0x1a2b), recorder.Outcome());
    client->Cancel(cancelled);
    ASSERT_TRUE(WaitOutcomes(1));
    EXPECT_EQ(recorder.Outcomes()[0].error, RemoteError::Timeout);
    EXPECT_NE(recorder.Outcomes()[0].message.find("within 0.3 s"), std::string::npos)
        << recorder.Outcomes()[0].message;
    ASSERT_TRUE(mute.WaitFor([](const auto& all) { return all.size() >= 2; }));

    // A later request's end comes after any second end of the first would have.
    client->Send(RemoteRequest::ReadConfig("mute", 0x1a2b), recorder.Outcome());
    ASSERT_TRUE(WaitOutcomes(2));
    EXPECT_EQ(recorder.Outcomes().size(), 2u);
    EXPECT_EQ(cancelled_calls, 0);
}

TEST_F(RemoteClientTest, WithoutABrokerEveryRequestEndsNotConnected) {
    broker.Stop();
    StartClient();
    std::string why;
    EXPECT_FALSE(client->WaitSynced(5s, &why, /*first_failure_ends=*/true));
    EXPECT_NE(why.find("refused"), std::string::npos) << why;
    client->Send(RemoteRequest::SetOutputs("test", 0x1a2b, {{0, true}}), recorder.Outcome());
    ASSERT_TRUE(WaitOutcomes(1));
    EXPECT_EQ(recorder.Outcomes()[0].error, RemoteError::NotConnected);
    client->Stop();
    EXPECT_EQ(recorder.Outcomes().size(), 1u);
}

// The answer is lost with the broker; the client sends the request again when it is back,
// and the bridge answers that with its first answer without writing the switch again.
TEST_F(RemoteClientTest, ARequestWhoseAnswerWasLostIsSentAgainAndCarriedOutOnce) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    StartBridge();
    StartClient();
    ASSERT_TRUE(WaitUntil([&] {
        const auto s = client->Find("test", 0x1a2b);
        return s && s->Connected();
    }));
    vek_sim::clear_log(dev);
    ASSERT_TRUE(vek_sim::set_delay(dev, 1000ms));
    UserConfigEdit edit;
    edit.word = 0x00C4011E;
    client->Send(RemoteRequest::WriteUserConfig("test", 0x1a2b, edit), recorder.Outcome());
    // The write reads the switch first: once that read is in, the broker goes away.
    ASSERT_TRUE(WaitUntil([&] {
        for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev))
            if (t.report_id == 2) return true;
        return false;
    }));
    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] { return runner->LogLinesWith("could not be sent") == 1; }, 30s))
        << ::testing::PrintToString(runner->LogLines());
    ASSERT_TRUE(broker.Start()) << broker.Log();

    ASSERT_TRUE(WaitOutcomes(1, 60s));
    const RemoteResult r = recorder.Outcomes()[0];
    ASSERT_TRUE(r.ok) << remote_error_code(r.error) << ": " << r.message;
    ConfigWords words;
    ASSERT_TRUE(r.ConfigResult(&words));
    EXPECT_EQ(words.user, 0x00C4011Eu);
    int writes = 0;
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev))
        writes += t.kind == vek_sim::TransferKind::SendFeature;
    EXPECT_EQ(writes, 1);
    ASSERT_TRUE(vek_sim::set_delay(dev, 0ms));
}

}  // namespace
