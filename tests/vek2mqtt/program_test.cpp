// The programs as a user runs them (vek2mqtt-demo on a scenario file, with the emulator's
// control channel): signals, the last will after SIGKILL, bad settings, and two bridges
// with different nodes on one broker.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "child_process.h"
#include "mini_json.h"
#include "remote_client.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using vek_test::Received;
using vek_test::TestBroker;
using vek_test::TestClient;
using vek_test::WaitUntil;

using Process = vek_test::ChildProcess;

// One command on the emulator's control socket of a demo process; its reply line.
std::string Control(const std::string& socket_path, const std::string& command) {
    return vek_test::sim_control(socket_path, command);
}

bool HasLatest(const std::vector<Received>& all, const std::string& topic,
               const std::string& payload) {
    std::string last;
    bool found = false;
    for (const Received& m : all)
        if (m.topic == topic) {
            last = m.payload;
            found = true;
        }
    return found && last == payload;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(broker.Running()) << broker.Log(); }

    // A scenario of one quiet switch 1a2b (input module, output module) with a control
    // socket, and a settings file naming it.
    std::string Scenario(const std::string& name) {
        const std::string path = dir.file(name + ".scenario");
        vek_test::write_file(path,
                             "[Bus]\ncontrol = " + dir.file(name + ".sock") +
                                 "\n[Device one]\nid = 1a2b\nslot0 = input\nslot1 = output\n");
        return path;
    }
    std::string Settings(const std::string& name, const std::string& text) {
        const std::string path = dir.file(name + ".conf");
        vek_test::write_file(path, text);
        return path;
    }
    std::unique_ptr<Process> Demo(const std::string& name, const std::string& node,
                                  const std::vector<std::string>& extra = {},
                                  rlim_t file_size_limit = 0) {
        std::vector<std::string> argv = {
            VEK2MQTT_DEMO, "--scenario", Scenario(name), "--broker", broker.Url(), "--node", node};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<Process>(argv, dir.file(name + ".out"), file_size_limit);
    }
    std::unique_ptr<TestClient> Watch(const std::vector<std::string>& filters = {"vek/#"}) {
        auto c = std::make_unique<TestClient>(broker.Port(), filters);
        EXPECT_TRUE(c->WaitConnected());
        return c;
    }
    static bool WaitLatest(TestClient& c, const std::string& topic, const std::string& payload) {
        return c.WaitFor([&](const auto& all) { return HasLatest(all, topic, payload); }, 20s);
    }

    TestBroker broker;
    vek_test::TempDir dir;
};

TEST_F(ProgramTest, AfterSigkillTheBrokerSendsTheWillOffline) {
    auto watch = Watch();
    auto demo = Demo("a", "killed", {Settings("a", "")});
    ASSERT_TRUE(WaitLatest(*watch, "vek/killed/1a2b/availability", "online")) << demo->Output();
    ASSERT_TRUE(WaitLatest(*watch, "vek/killed/status", "online"));
    demo->Signal(SIGKILL);
    ASSERT_TRUE(demo->Wait());
    EXPECT_TRUE(WaitLatest(*watch, "vek/killed/status", "offline"));
}

struct StopRow {
    const char* name;
    int signal;
};

class StopSignal : public ProgramTest, public ::testing::WithParamInterface<StopRow> {};

TEST_P(StopSignal, PublishesOfflineDisconnectsAndExitsZero) {
    auto watch = Watch();
    auto demo = Demo("a", "stopped", {Settings("a", "")});
    ASSERT_TRUE(WaitLatest(*watch, "vek/stopped/1a2b/availability", "online")) << demo->Output();
    demo->Signal(GetParam().signal);
    ASSERT_TRUE(demo->Wait()) << demo->Output();
    EXPECT_EQ(demo->ExitCode(), 0) << demo->Output();
    EXPECT_EQ(demo->Output().find("lost the broker"), std::string::npos) << demo->Output();
    EXPECT_TRUE(WaitLatest(*watch, "vek/stopped/status", "offline"));
    // A clean disconnection, which the broker logs as such.
    EXPECT_TRUE(WaitUntil([&] {
        return broker.Log().find("vek2mqtt-stopped disconnected") != std::string::npos;
    })) << broker.Log();
}

INSTANTIATE_TEST_SUITE_P(Program, StopSignal,
                         ::testing::Values(StopRow{"Sigterm", SIGTERM}, StopRow{"Sigint", SIGINT}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProgramTest, SighupReadsTheSettingsAgainAndRepublishes) {
    const std::string conf = Settings("a", "[Device 1a2b]\nName = Boiler room\n");
    auto watch = Watch();
    auto demo = Demo("a", "hup", {conf});
    ASSERT_TRUE(WaitLatest(*watch, "vek/hup/1a2b/availability", "online")) << demo->Output();
    vek_test::write_file(conf, "[Device 1a2b]\nName = Cellar\n");
    demo->Signal(SIGHUP);
    EXPECT_TRUE(watch->WaitFor(
        [](const auto& all) {
            for (const Received& m : all)
                if (m.topic == "vek/hup/1a2b/attributes" &&
                    m.payload.find("\"Cellar\"") != std::string::npos)
                    return true;
            return false;
        },
        20s))
        << demo->Output();
    demo->Signal(SIGTERM);
    ASSERT_TRUE(demo->Wait());
    EXPECT_EQ(demo->ExitCode(), 0);
}

struct BadStart {
    const char* name;
    const char* settings;  // the settings file's text
    std::vector<std::string> args;
    const char* named;  // what the one line names
};

class BadSetting : public ProgramTest, public ::testing::WithParamInterface<BadStart> {};

TEST_P(BadSetting, EndsWithStatusTwoAndOneLineBeforeConnecting) {
    const BadStart& row = GetParam();
    std::vector<std::string> args = row.args;
    args.push_back(Settings("bad", row.settings));
    auto demo = Demo("bad", "bad", args);
    ASSERT_TRUE(demo->Wait()) << demo->Output();
    EXPECT_EQ(demo->ExitCode(), 2);
    const std::string out = demo->Output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find(row.named), std::string::npos) << out;
    EXPECT_EQ(broker.Log().find("vek2mqtt-bad"), std::string::npos) << broker.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Program, BadSetting,
    ::testing::Values(
        BadStart{"BrokerOption", "", {"--broker", "http://x"}, "--broker"},
        BadStart{"TopicInFile", "[MQTT]\nTopic = vek/#\n", {}, "[MQTT] Topic"},
        BadStart{"UnreadableFile",
                 "[MQTT]\nNode = x\nnot a key line\n",
                 {},
                 "\" line 3: invalid dictionary line syntax (a line is \"[Section]\" or \"Key = "
                 "value\")\n"},
        BadStart{
            "PasswordWithoutUser", "[MQTT]\nPasswordFile = /etc/hostname\n", {}, "PasswordFile"},
        BadStart{"UnknownOption", "", {"--brokr", "x"}, "unknown option"},
        BadStart{"EventLogFolderMissing",
                 "",
                 {"--event-log", "/nonexistent/events"},
                 "/nonexistent/events"}),
    [](const auto& p) { return std::string(p.param.name); });

// The README's three commands that show a command reaching vek2mqtt-demo's own emulated
// switch, run as written (this test's broker and socket in place of the documented ones):
// the demo on its default scenario, mosquitto_pub, and the emulator's state through socat.
TEST_F(ProgramTest, ReadmeCommandReachesTheDemosOwnSwitch) {
    std::istringstream readme(vek_test::read_file(VEK_SOURCE_DIR "/README.md"));
    std::string start, publish, ask;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("    build/release/bin/vek2mqtt-demo ", 0) == 0) start = line.substr(4);
        if (line.rfind("    mosquitto_pub -t vek/demo/", 0) == 0) publish = line.substr(4);
        if (line.rfind("    echo 'state 1' | socat ", 0) == 0) ask = line.substr(4);
    }
    ASSERT_FALSE(start.empty() || publish.empty() || ask.empty())
        << "the README's vek2mqtt-demo, mosquitto_pub and socat lines";
    const std::string documented = "/tmp/vek2mqtt-demo.sock";
    const std::string socket = dir.file("readme.sock");
    const auto own_socket = [&](std::string text) {
        const auto at = text.find(documented);
        return at == std::string::npos ? text : text.replace(at, documented.size(), socket);
    };

    std::vector<std::string> argv{VEK2MQTT_DEMO, "--broker", broker.Url()};
    std::istringstream words(own_socket(start));
    std::string word;
    words >> word;  // the program
    while (words >> word)
        if (word != "&") argv.push_back(word);
    auto watch = Watch();
    Process demo(argv, dir.file("readme.out"));
    ASSERT_TRUE(WaitLatest(*watch, "vek/demo/1a2b/availability", "online")) << demo.Output();

    EXPECT_EQ(vek_test::shell_output(publish + " -h 127.0.0.1 -p " + std::to_string(broker.Port())),
              "");
    // lines=XXXX in the answer; bit 2 is output 2.
    std::string reply;
    const auto output2_on = [&] {
        reply = vek_test::shell_output(own_socket(ask));
        const auto at = reply.find(" lines=");
        return reply.rfind("ok id=1a2b ", 0) == 0 && at != std::string::npos &&
               (std::strtoul(reply.c_str() + at + 7, nullptr, 16) & 4) != 0;
    };
    EXPECT_TRUE(WaitUntil(output2_on, 20s)) << reply << demo.Output();
}

// A full disk (here a file size limit, whose signal the program ignores): the bridge goes on
// serving, says once that events are lost, and the event log holds whole lines only.
TEST_F(ProgramTest, TheEventLogOnAFullDiskHoldsWholeLinesAndTheBridgeGoesOn) {
    const std::string events = dir.file("events.jsonl");
    auto watch = Watch();
    auto demo = Demo("a", "full", {"--event-log", events, Settings("a", "")}, 2500);
    ASSERT_TRUE(WaitLatest(*watch, "vek/full/1a2b/availability", "online")) << demo->Output();
    const std::string socket = dir.file("a.sock");
    // Input edges until the file is full, and some more.
    int edges = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            ++edges;
            Control(socket, "input 1 0 " + std::string(edges % 2 ? "on" : "off"));
            return demo->Output().find("cannot be written") != std::string::npos;
        },
        60s))
        << demo->Output();
    for (int i = 0; i < 6; ++i) Control(socket, "input 1 1 " + std::string(i % 2 ? "off" : "on"));
    // Still serving: a command is carried out.
    ASSERT_TRUE(watch->Publish("vek/full/1a2b/output/2/set", "ON"));
    EXPECT_TRUE(WaitLatest(*watch, "vek/full/1a2b/output/2", "ON")) << demo->Output();
    const std::string out = demo->Output();
    EXPECT_NE(out.find("cannot be written (File too large)"), std::string::npos) << out;
    size_t said = 0;
    for (size_t at = out.find("cannot be written"); at != std::string::npos;
         at = out.find("cannot be written", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << out;
    std::istringstream in(vek_test::read_file(events));
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        mini_json::Value v;
        std::string error;
        EXPECT_TRUE(mini_json::parse(line, &v, &error)) << error << ": " << line;
    }
    EXPECT_GT(lines, 3);
    demo->Signal(SIGTERM);
    ASSERT_TRUE(demo->Wait()) << demo->Output();
    EXPECT_EQ(demo->ExitCode(), 0);
}

// Two computers given the same Node: each takes the connection from the other; each says so
// in one clear line, not once per takeover.
TEST_F(ProgramTest, TwoBridgesWithOneNodeSayItInOneLineEach) {
    auto a = Demo("a", "same", {Settings("a", "")});
    auto b = Demo("b", "same", {Settings("b", "")});
    const std::string clash = "another bridge uses the Node \"same\"";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return a->Output().find(clash) != std::string::npos &&
                   b->Output().find(clash) != std::string::npos;
        },
        60s))
        << a->Output() << b->Output();
    // Takeovers as the broker logs them ("already connected, closing old connection").
    auto takeovers = [&] {
        const std::string log = broker.Log();
        size_t n = 0;
        for (size_t at = log.find("already connected"); at != std::string::npos;
             at = log.find("already connected", at + 1))
            ++n;
        return n;
    };
    const size_t seen = takeovers();
    ASSERT_TRUE(WaitUntil([&] { return takeovers() >= seen + 4; }, 60s)) << broker.Log();
    for (Process* p : {a.get(), b.get()}) {
        const std::string out = p->Output();
        size_t lines = 0;
        for (size_t at = out.find(clash); at != std::string::npos; at = out.find(clash, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << out;
        EXPECT_NE(out.find("give one of them another Node"), std::string::npos) << out;
    }
}

TEST_F(ProgramTest, TwoBridgesWithDifferentNodesKeepToTheirOwnTopics) {
    auto watch = Watch({"vek/#", "homeassistant/#"});
    auto a = Demo("a", "a", {Settings("a", "")});
    auto b = Demo("b", "b", {Settings("b", "")});
    ASSERT_TRUE(WaitLatest(*watch, "vek/a/1a2b/availability", "online")) << a->Output();
    ASSERT_TRUE(WaitLatest(*watch, "vek/b/1a2b/availability", "online")) << b->Output();
    // The node's status comes last in a full publish.
    ASSERT_TRUE(WaitLatest(*watch, "vek/a/status", "online")) << a->Output();
    ASSERT_TRUE(WaitLatest(*watch, "vek/b/status", "online")) << b->Output();

    // A command to a's switch reaches a's switch only, and b publishes nothing about it.
    watch->Clear();
    ASSERT_TRUE(watch->Publish("vek/a/1a2b/output/2/set", "ON"));
    ASSERT_TRUE(WaitLatest(*watch, "vek/a/1a2b/output/2", "ON"));
    ASSERT_TRUE(watch->Publish("vek/b/1a2b/output/3/set", "ON"));
    ASSERT_TRUE(WaitLatest(*watch, "vek/b/1a2b/output/3", "ON"));
    EXPECT_NE(Control(dir.file("a.sock"), "state 1").find("lines=0004"), std::string::npos);
    EXPECT_NE(Control(dir.file("b.sock"), "state 1").find("lines=0008"), std::string::npos);
    for (const Received& m : watch->Messages()) {
        if (m.topic.rfind("vek/a/", 0) == 0) {
            EXPECT_EQ(m.topic.rfind("vek/a/1a2b/output/2", 0), 0u) << m.topic;
        }
        if (m.topic.rfind("vek/b/", 0) == 0) {
            EXPECT_EQ(m.topic.rfind("vek/b/1a2b/output/3", 0), 0u) << m.topic;
        }
    }

    // Each announces its own devices to Home Assistant: its switch, and itself.
    std::map<std::string, int> devices;
    TestClient late(broker.Port(), {"homeassistant/device/+/config"});
    ASSERT_TRUE(late.WaitConnected());
    ASSERT_TRUE(late.WaitFor([](const auto& all) { return all.size() >= 4; }));
    for (const Received& m : late.Messages()) {
        mini_json::Value v;
        std::string error;
        ASSERT_TRUE(mini_json::parse(m.payload, &v, &error)) << error;
        ++devices[v["device"]["identifiers"][0].text];
    }
    EXPECT_EQ(devices, (std::map<std::string, int>{
                           {"vek_a", 1}, {"vek_a_1a2b", 1}, {"vek_b", 1}, {"vek_b_1a2b", 1}}));
}

// Each bridge takes only the requests for its own node: the same Id on two computers never
// gets the other's request.
TEST_F(ProgramTest, TwoNodesNeverSeeEachOthersRequests) {
    auto a = Demo("a", "a", {"--configure", "on", Settings("a", "")});
    auto b = Demo("b", "b", {"--configure", "on", Settings("b", "")});
    RemoteClient::Config config;
    std::string error;
    ASSERT_TRUE(
        remote_resolve_options(nullptr, {{"Broker", broker.Url()}}, &config.options, &error));
    RemoteClient client(config, nullptr, nullptr);
    ASSERT_TRUE(client.Start(&error)) << error;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto sa = client.Find("a", 0x1a2b);
            const auto sb = client.Find("b", 0x1a2b);
            return sa && sb && sa->Connected() && sb->Connected();
        },
        20s))
        << a->Output() << b->Output();
    const std::string a_sock = dir.file("a.sock");
    const std::string b_sock = dir.file("b.sock");
    ASSERT_EQ(Control(b_sock, "clear-log 1"), "ok");

    const RemoteResult set = client.Call(RemoteRequest::SetOutputs("a", 0x1a2b, {{2, true}}));
    ASSERT_TRUE(set.ok) << set.message;
    EXPECT_NE(Control(a_sock, "state 1").find("lines=0004"), std::string::npos);
    EXPECT_NE(Control(b_sock, "state 1").find("lines=0000"), std::string::npos);
    EXPECT_EQ(Control(b_sock, "log 1 100").find("send"), std::string::npos)
        << Control(b_sock, "log 1 100");

    ASSERT_EQ(Control(a_sock, "clear-log 1"), "ok");
    UserConfigEdit edit;
    edit.word = 5;
    const RemoteResult write = client.Call(RemoteRequest::WriteUserConfig("b", 0x1a2b, edit));
    ASSERT_TRUE(write.ok) << write.message;
    EXPECT_NE(Control(b_sock, "state 1").find("user=00000005"), std::string::npos);
    EXPECT_NE(Control(a_sock, "state 1").find("user=00000000"), std::string::npos);
    EXPECT_EQ(Control(a_sock, "log 1 100").find("send"), std::string::npos)
        << Control(a_sock, "log 1 100");
}

}  // namespace
