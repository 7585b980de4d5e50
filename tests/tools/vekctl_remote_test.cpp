// vekctl through the broker, as a user runs it: the bridges are vek2mqtt-demo processes on
// their own emulated switches, the broker a real Mosquitto; vekctl runs in-process (and as
// a process for watch). Every node's switches in one list; get, set, reset-counters,
// config (read and --set) and watch of a switch as NODE/ID, reaching that computer's wire;
// the errors that say why with status 1; and the three roles of the access list in docs/.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "child_process.h"
#include "device_settings.h"
#include "mini_json.h"
#include "test_support.h"
#include "vekctl.h"

namespace {

using namespace std::chrono_literals;
using vek_test::ChildProcess;
using vek_test::TestBroker;
using vek_test::TestClient;
using vek_test::WaitUntil;

struct Result {
    int code;
    std::string out;
    std::string err;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

mini_json::Value Json(const std::string& text) {
    mini_json::Value v;
    std::string error;
    EXPECT_TRUE(mini_json::parse(text, &v, &error)) << error << "\n" << text;
    return v;
}

class VekctlRemoteTest : public ::testing::Test {
  protected:
    void SetUp() override { settings_path = dir.file("vekmonitor.conf"); }
    void TearDown() override {
        bridges.clear();
        settings_reset_for_testing();
    }

    void StartBroker(bool with_roles = false) {
        std::string extra;
        if (with_roles) {
            std::string error;
            extra = vek_test::role_logins_config(dir, VEK_SOURCE_DIR, &error);
            ASSERT_FALSE(extra.empty()) << error;
        }
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        broker = std::make_unique<TestBroker>("", !with_roles, extra);
        ASSERT_TRUE(broker->Running()) << broker->Log();
    }

    // A computer with switches: vek2mqtt-demo on a scenario of its own, published as node.
    std::string Bridge(const std::string& node, const std::string& devices,
                       const std::string& names, const std::vector<std::string>& extra = {}) {
        const std::string scenario = dir.file(node + ".scenario");
        const std::string sock = dir.file(node + ".sock");
        vek_test::write_file(scenario, "[Bus]\ncontrol = " + sock + "\n" + devices);
        vek_test::write_file(dir.file(node + ".conf"), names);
        std::vector<std::string> argv = {
            VEK2MQTT_DEMO, "--scenario", scenario,      "--broker", broker->Url(),
            "--node",      node,         "--discovery", "off",      dir.file(node + ".conf")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        bridges.push_back(std::make_unique<ChildProcess>(argv, dir.file(node + ".out")));
        return sock;
    }

    // Waits until the node has published the switch whole, its configuration included.
    void WaitPublished(const std::string& node, const std::string& id) {
        TestClient watch(broker->Port(), {"vek/" + node + "/" + id + "/#"});
        ASSERT_TRUE(watch.WaitConnected());
        ASSERT_TRUE(watch.WaitMessage("vek/" + node + "/" + id + "/config", "", 20s))
            << (bridges.empty() ? "" : bridges.back()->Output());
        ASSERT_TRUE(watch.WaitMessage("vek/" + node + "/" + id + "/availability", "online", 20s));
    }

    // vekctl as a fresh process would run it, with --broker unless told otherwise.
    Result Run(std::vector<std::string> args, bool with_broker = true) {
        settings_reset_for_testing();
        if (with_broker) args.insert(args.begin(), {"--broker", broker->Url()});
        args.insert(args.begin(), {"--settings", settings_path});
        std::ostringstream out;
        std::ostringstream err;
        vekctl::Runtime runtime;
        const int code = vekctl::vekctl_run(args, out, err, runtime);
        return {code, out.str(), err.str()};
    }
    Result RunAs(const std::string& user, std::vector<std::string> args) {
        args.insert(args.begin(), {"--user", user, "--password-file", dir.file(user + ".pw")});
        return Run(args);
    }

    static constexpr const char* kSwitch =
        "[Device one]\nid = 1a2b\nslot0 = input\nslot1 = output\ncounters = 5 6 7 8\n";

    vek_test::TempDir dir;
    std::string settings_path;
    std::unique_ptr<TestBroker> broker;
    std::vector<std::unique_ptr<ChildProcess>> bridges;
};

TEST_F(VekctlRemoteTest, ListShowsEverySwitchOfEveryNodeWithItsNode) {
    StartBroker();
    const Result empty = Run({"list"});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(Lines(empty.out).size(), 1u) << "the header alone: " << empty.out;
    EXPECT_NE(empty.err.find("No switch found: no bridge publishes one under vek/"),
              std::string::npos)
        << empty.err;

    Bridge("boiler-pc", kSwitch, "[Device 1a2b]\nName = Boiler room\n");
    // Another computer with a switch of the same Id, and one more.
    Bridge("garage",
           std::string(kSwitch) + "[Device two]\nid = c01\nslot0 = input\nslot1 = input\n",
           "[Device 0c01]\nName = Door\n");
    WaitPublished("boiler-pc", "1a2b");
    WaitPublished("garage", "1a2b");
    WaitPublished("garage", "0c01");

    const Result text = Run({"list"});
    ASSERT_EQ(text.code, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 4u) << text.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("NODE +ID +CONNECTED +SLOT0 .*NAME")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("boiler-pc +1a2b +yes +input +output +00000102 +- +Boiler room")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2],
                                 std::regex("garage +0c01 +yes +input +input +00000102 +- +Door")))
        << lines[2];
    EXPECT_TRUE(
        std::regex_match(lines[3], std::regex("garage +1a2b +yes +input +output .*Device #1a2b")))
        << lines[3];

    const Result json = Run({"--json", "list"});
    ASSERT_EQ(json.code, 0) << json.err;
    const mini_json::Value v = Json(json.out);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0]["node"].text, "boiler-pc");
    EXPECT_EQ(v[0]["id"].text, "1a2b");
    EXPECT_EQ(v[0]["name"].text, "Boiler room");
    EXPECT_TRUE(v[0]["connected"].boolean);
    EXPECT_EQ(v[0]["lines"].size(), 12u);
    EXPECT_EQ(v[0]["info_word"].text, "00000102");
    EXPECT_EQ(v[0]["show"].kind, mini_json::Value::Null);
    EXPECT_EQ(v[2]["node"].text, "garage");
}

TEST_F(VekctlRemoteTest, ASwitchOfAnotherComputerIsDrivenAsALocalOne) {
    StartBroker();
    const std::string sock =
        Bridge("boiler-pc", kSwitch, "[Device 1a2b]\nName = Boiler room\nLine:4 = Door\n",
               {"--configure", "on"});
    WaitPublished("boiler-pc", "1a2b");
    ASSERT_EQ(vek_test::sim_control(sock, "clear-log 1"), "ok");

    // set: the bytes the local program sends (command 28), and nothing printed.
    const Result set = Run({"set", "boiler-pc/1a2b", "2=on", "9=on"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "");
    const std::string log = vek_test::sim_control(sock, "log 1 100");
    const size_t first = log.find("041c000010000000");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_GT(log.find("041c000004020000"), first) << "in the order given: " << log;
    EXPECT_NE(vek_test::sim_control(sock, "state 1").find("lines=2004"), std::string::npos);

    // get: the local table with the node in its title, and the confirmed states.
    const Result get = Run({"get", "boiler-pc/1a2b"});
    ASSERT_EQ(get.code, 0) << get.err;
    const std::vector<std::string> rows = Lines(get.out);
    ASSERT_EQ(rows.size(), 14u) << get.out;
    EXPECT_EQ(rows[0], "[boiler-pc/1a2b] Boiler room");
    EXPECT_TRUE(std::regex_match(rows[4], std::regex("2 +output +- +on +- +Output #2"))) << rows[4];
    EXPECT_TRUE(std::regex_match(rows[6], std::regex("4 +input +0 +off +5 +Door"))) << rows[6];
    const mini_json::Value got = Json(Run({"--json", "get", "boiler-pc/1a2b"}).out);
    EXPECT_EQ(got["node"].text, "boiler-pc");
    EXPECT_TRUE(got["outputs"][5]["on"].boolean);  // line 9

    // reset-counters: report 6 read on that computer; the counters are 0.
    ASSERT_EQ(Run({"reset-counters", "boiler-pc/1a2b"}).code, 0);
    EXPECT_NE(vek_test::sim_control(sock, "state 1").find("counters=0000,0000,0000,0000"),
              std::string::npos)
        << vek_test::sim_control(sock, "state 1");

    // config, read and written; the hardware word only with the Tune dialog's word.
    const Result config = Run({"config", "boiler-pc/1a2b"});
    ASSERT_EQ(config.code, 0) << config.err;
    EXPECT_EQ(Lines(config.out)[0], "[boiler-pc/1a2b] Boiler room");
    EXPECT_NE(config.out.find("Hardware config: 460000f4"), std::string::npos) << config.out;
    const Result write = Run({"config", "boiler-pc/1a2b", "--set", "input_line_delay=30", "--set",
                              "scan_1wire_bus=on", "--set=registers.2.on_action=ab12"});
    ASSERT_EQ(write.code, 0) << write.err;
    EXPECT_NE(write.out.find("Input line delay: 30"), std::string::npos) << write.out;
    EXPECT_NE(write.out.find("R2: 00ab0012"), std::string::npos) << write.out;
    EXPECT_NE(vek_test::sim_control(sock, "state 1").find("user=0080001e"), std::string::npos);

    const Result unconfirmed = Run({"config", "boiler-pc/1a2b", "--set", "slot1=none"});
    EXPECT_EQ(unconfirmed.code, 2);
    EXPECT_NE(unconfirmed.err.find("--confirm ljfpbi"), std::string::npos) << unconfirmed.err;
    const Result miscased =
        Run({"config", "boiler-pc/1a2b", "--set", "slot1=none", "--confirm", "LJFPBI"});
    EXPECT_EQ(miscased.code, 2);
    EXPECT_NE(miscased.err.find("not confirmed"), std::string::npos) << miscased.err;
    EXPECT_NE(vek_test::sim_control(sock, "state 1").find("hw=460000f4"), std::string::npos);
    const Result confirmed =
        Run({"--json", "config", "boiler-pc/1a2b", "--set", "slot1=none", "--confirm", "ljfpbi"});
    ASSERT_EQ(confirmed.code, 0) << confirmed.err;
    EXPECT_EQ(Json(confirmed.out)["hardware_word"].text, "46000004");
    EXPECT_NE(vek_test::sim_control(sock, "state 1").find("hw=46000004"), std::string::npos);

    // The same from the settings file's [Remote] section, without --broker.
    vek_test::write_file(settings_path, "[Remote]\nBroker = " + broker->Url() + "\n");
    EXPECT_EQ(Run({"get", "boiler-pc/1a2b"}, false).code, 0);
}

TEST_F(VekctlRemoteTest, WatchPrintsTheChangesOfASwitchOfAnotherComputer) {
    StartBroker();
    const std::string sock = Bridge("boiler-pc", kSwitch, "[Device 1a2b]\nLine:4 = Door\n");
    WaitPublished("boiler-pc", "1a2b");
    ChildProcess watch({VEKCTL, "--broker", broker->Url(), "watch", "boiler-pc/1a2b"},
                       dir.file("watch.out"));
    // The first lines are what is not at rest: the counters.
    ASSERT_TRUE(
        WaitUntil([&] { return watch.Output().find("counter 3 8") != std::string::npos; }, 20s))
        << watch.Output();
    ASSERT_EQ(vek_test::sim_control(sock, "input 1 0 on"), "ok");
    ASSERT_TRUE(WaitUntil(
        [&] { return watch.Output().find("boiler-pc/1a2b input 0 on Door") != std::string::npos; },
        20s))
        << watch.Output();
    EXPECT_TRUE(WaitUntil(
        [&] { return watch.Output().find("boiler-pc/1a2b counter 0 6 Door") != std::string::npos; },
        20s))
        << watch.Output();
    watch.Signal(SIGTERM);
    ASSERT_TRUE(watch.Wait());
    EXPECT_EQ(watch.ExitCode(), 0) << watch.Output();
}

TEST_F(VekctlRemoteTest, WhatCannotBeDoneIsToldWithStatusOne) {
    StartBroker();
    const std::string sock = Bridge("boiler-pc", kSwitch, "");  // Configure = off
    WaitPublished("boiler-pc", "1a2b");
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
        {{"config", "boiler-pc/1a2b", "--set", "input_line_delay=1"}, "Configure = off"},
        {{"get", "nobody/1a2b"}, "device nobody/1a2b not found"},
        {{"config", "nobody/1a2b"}, "does not take requests"},
        {{"reset-counters", "boiler-pc/7777"}, "has no switch 7777"},
    };
    for (const Row& row : rows) {
        const Result r = Run(row.args);
        EXPECT_EQ(r.code, 1) << row.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
    EXPECT_NE(vek_test::sim_control(sock, "state 1").find("user=00000000"), std::string::npos);

    // A switch that stops answering.
    ASSERT_EQ(vek_test::sim_control(sock, "unplug 1"), "ok");
    ASSERT_TRUE(WaitUntil([&] {
        const Result r = Run({"get", "boiler-pc/1a2b"});
        return r.code == 1 && r.err.find("is not answering") != std::string::npos;
    }));
    const Result set = Run({"set", "boiler-pc/1a2b", "0=on"});
    EXPECT_EQ(set.code, 1);
    EXPECT_NE(set.err.find("did not answer"), std::string::npos) << set.err;

    // No broker.
    broker->Stop();
    const Result list = Run({"list"});
    EXPECT_EQ(list.code, 1);
    EXPECT_NE(list.err.find("cannot use the broker at " + broker->Url()), std::string::npos)
        << list.err;
}

TEST_F(VekctlRemoteTest, BadUsageWithABrokerExitsTwo) {
    StartBroker();
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
        {{"get", "1a2b"}, "a switch is NODE/ID"},
        {{"get", "boiler pc/1a2b"}, "bad switch"},
        {{"get", "boiler-pc/1a2g"}, "bad switch"},
        {{"get", "boiler-pc/1a2b", "--set", "input_line_delay=1"}, "--set goes with config"},
        {{"config", "boiler-pc/1a2b", "--confirm", "ljfpbi"}, "--confirm goes with config --set"},
        {{"config", "boiler-pc/1a2b", "--set", "input_line_delay"}, "KEY=VALUE"},
        {{"config", "boiler-pc/1a2b", "--set", "input_line_delay=300"}, "0 to 255"},
        {{"config", "boiler-pc/1a2b", "--set", "tact_length=1"}, "--confirm ljfpbi"},
        {{"--password=secret", "list"}, "never taken on the command line"},
        {{"--topic", "vek/#", "list"}, "--topic"},
        {{"list", "--all"}, "run it there"},
        {{"accept", "Maker"}, "run it there"},
    };
    for (const Row& row : rows) {
        const Result r = Run(row.args);
        EXPECT_EQ(r.code, 2) << row.message;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
    // A NODE/ID without any broker.
    const Result none = Run({"get", "boiler-pc/1a2b"}, false);
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("no broker"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("[Remote]"), std::string::npos) << none.err;
}

// The lines of an access list that are not comments, in order.
std::vector<std::string> AclLines(const std::string& text) {
    std::vector<std::string> out;
    for (std::string line : Lines(text)) {
        line.erase(0, line.find_first_not_of(' '));
        if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
}

// The README shows the access list the test below runs with.
TEST(VekctlRemoteDocs, TheReadmesAccessListIsTheOneTested) {
    const std::string readme = vek_test::read_file(std::string(VEK_SOURCE_DIR) + "/README.md");
    const std::string start = "which reads (for the\ntopic base `vek`):\n\n";
    const size_t from = readme.find(start);
    ASSERT_NE(from, std::string::npos);
    const size_t end = readme.find("\n\nThen ", from);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(
        AclLines(readme.substr(from + start.size(), end - from - start.size())),
        AclLines(vek_test::read_file(std::string(VEK_SOURCE_DIR) + "/docs/mosquitto-roles.acl")));
}

// The access list of docs/mosquitto-roles.acl: viewer reads, operator switches and resets,
// admin configures; what a role may not do is refused by the broker and vekctl says so.
TEST_F(VekctlRemoteTest, TheAccessListsThreeRolesAreKept) {
    StartBroker(/*with_roles=*/true);
    const std::string sock = Bridge(
        "boiler-pc", kSwitch, "",
        {"--configure", "on", "--user", "vek2mqtt", "--password-file", dir.file("vek2mqtt.pw")});
    ASSERT_TRUE(WaitUntil(
        [&] { return RunAs("viewer", {"list"}).out.find("1a2b") != std::string::npos; }, 20s))
        << bridges.back()->Output();
    struct Row {
        const char* user;
        std::vector<std::string> args;
        int code;
        const char* state;  // part of the switch's state afterwards
    };
    const Row rows[] = {
        {"viewer", {"list"}, 0, "lines=0000"},
        {"viewer", {"get", "boiler-pc/1a2b"}, 0, "lines=0000"},
        {"viewer", {"config", "boiler-pc/1a2b"}, 0, "lines=0000"},
        {"viewer", {"set", "boiler-pc/1a2b", "0=on"}, 1, "lines=0000"},
        {"viewer", {"reset-counters", "boiler-pc/1a2b"}, 1, "counters=0005"},
        {"operator",
         {"config", "boiler-pc/1a2b", "--set", "input_line_delay=9"},
         1,
         "user=00000000"},
        {"operator", {"set", "boiler-pc/1a2b", "0=on"}, 0, "lines=0001"},
        {"operator", {"reset-counters", "boiler-pc/1a2b"}, 0, "counters=0000"},
        {"admin", {"config", "boiler-pc/1a2b", "--set", "input_line_delay=9"}, 0, "user=00000009"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.user) + " " + row.args[0]);
        const Result r = RunAs(row.user, row.args);
        EXPECT_EQ(r.code, row.code) << r.err;
        if (row.code == 1) {
            EXPECT_NE(r.err.find("access list"), std::string::npos) << r.err;
        }
        EXPECT_NE(vek_test::sim_control(sock, "state 1").find(row.state), std::string::npos)
            << vek_test::sim_control(sock, "state 1");
    }
    // A wrong password is a refused login.
    vek_test::write_file(dir.file("viewer.pw"), "wrong\n");
    const Result wrong = RunAs("viewer", {"list"});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.err.find("refused the login"), std::string::npos) << wrong.err;
}

}  // namespace
