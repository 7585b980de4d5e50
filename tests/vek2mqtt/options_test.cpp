// The bridge's options: the [MQTT] section, command-line overrides, and one message naming
// the key of a bad value.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bridge_options.h"
#include "config_store.h"
#include "test_support.h"

namespace {

struct Resolved {
    bool ok;
    BridgeOptions options;
    std::string error;
};

class OptionsTest : public ::testing::Test {
  protected:
    // The settings file text, then the command line (without the program name).
    Resolved Resolve(const std::string& file_text, const std::vector<std::string>& args) {
        ConfigStorePtr store(config_new());
        EXPECT_TRUE(config_read_text(store.get(), file_text)) << file_text;
        CommandLine cmd;
        std::string error;
        EXPECT_TRUE(parse_command_line(args, &cmd, &error)) << error;
        Resolved r;
        r.ok = resolve_options(store.get(), cmd, &r.options, &r.error);
        return r;
    }
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = dir.file(name);
        vek_test::write_file(path, content);
        return path;
    }
    vek_test::TempDir dir;
};

TEST_F(OptionsTest, DefaultsWithoutSectionOrOptions) {
    const Resolved r = Resolve("", {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.host, "localhost");
    EXPECT_EQ(r.options.port, 1883);
    EXPECT_FALSE(r.options.tls);
    EXPECT_EQ(r.options.node, default_node());
    EXPECT_EQ(r.options.topic, "vek");
    EXPECT_EQ(r.options.discovery, "homeassistant");
    EXPECT_TRUE(r.options.discovery_enabled());
    EXPECT_EQ(r.options.settings_path, "vekmonitor.conf");
    EXPECT_TRUE(r.options.user.empty());
    EXPECT_TRUE(r.options.password.empty());
    EXPECT_EQ(r.options.poll_interval, std::chrono::milliseconds(200)) << "the window's tick";
}

TEST_F(OptionsTest, CommandLineOverridesTheFileKeyByKey) {
    const Resolved r = Resolve(
        "[MQTT]\nBroker = mqtt://filehost:1000\nNode = fromfile\nTopic = house/vek\n"
        "Discovery = ha\nPollInterval = 1000\n",
        {"--broker", "mqtts://cli.example", "--node=cli-node", "my.conf", "--verbose",
         "--event-log", "events.jsonl", "--poll-interval", "50"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.host, "cli.example");
    EXPECT_TRUE(r.options.tls);
    EXPECT_EQ(r.options.port, 8883);
    EXPECT_EQ(r.options.node, "cli-node");
    EXPECT_EQ(r.options.topic, "house/vek");  // not overridden: the file's
    EXPECT_EQ(r.options.discovery, "ha");
    EXPECT_EQ(r.options.settings_path, "my.conf");
    EXPECT_EQ(r.options.event_log, "events.jsonl");
    EXPECT_TRUE(r.options.verbose);
    EXPECT_EQ(r.options.poll_interval, std::chrono::milliseconds(50));
}

TEST_F(OptionsTest, PasswordComesFromTheFirstLineOfItsFile) {
    const std::string pw = File("pw", "s3cret pass\r\nsecond line\n");
    const Resolved r = Resolve("[MQTT]\nUser = bridge\nPasswordFile = " + pw + "\n", {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.user, "bridge");
    EXPECT_EQ(r.options.password, "s3cret pass");
}

TEST_F(OptionsTest, DiscoveryOffTurnsDiscoveryOff) {
    const Resolved r = Resolve("[MQTT]\nDiscovery = off\n", {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.options.discovery_enabled());
}

// ---- Values taken, and the form they are taken in ---------------------------------------

struct GoodRow {
    const char* name;
    std::string file;  // the [MQTT] section's lines
    std::vector<std::string> args;
    std::string BridgeOptions::*field;
    std::string want;
};

class GoodValue : public OptionsTest, public ::testing::WithParamInterface<GoodRow> {};

TEST_P(GoodValue, IsTakenAs) {
    const GoodRow& row = GetParam();
    const Resolved r = Resolve("[MQTT]\n" + row.file, row.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.*row.field, row.want);
}

INSTANTIATE_TEST_SUITE_P(
    Options, GoodValue,
    ::testing::Values(
        GoodRow{"DiscoveryOffCapital", "Discovery = Off\n", {}, &BridgeOptions::discovery, "off"},
        GoodRow{"DiscoveryOffUpper", "", {"--discovery", "OFF"}, &BridgeOptions::discovery, "off"},
        GoodRow{"NodeOf64",
                "Node = " + std::string(64, 'n') + "\n",
                {},
                &BridgeOptions::node,
                std::string(64, 'n')},
        GoodRow{"TopicWithInnerBlank",
                "Topic = my home/vek\n",
                {},
                &BridgeOptions::topic,
                "my home/vek"},
        GoodRow{"TopicUtf8",
                "Topic = K\xc3\xbc"
                "che\n",
                {},
                &BridgeOptions::topic,
                "K\xc3\xbc"
                "che"},
        GoodRow{"BirthTopicDefault", "", {}, &BridgeOptions::birth_topic, "homeassistant/status"},
        GoodRow{
            "BirthTopic", "BirthTopic = ha/birth\n", {}, &BridgeOptions::birth_topic, "ha/birth"},
        GoodRow{"LayoutDefault", "", {}, &BridgeOptions::discovery_layout, "device"},
        GoodRow{"LayoutEntity",
                "DiscoveryLayout = Entity\n",
                {},
                &BridgeOptions::discovery_layout,
                "entity"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Brokers --------------------------------------------------------------------------

struct BrokerRow {
    const char* name;
    const char* url;
    bool tls;
    const char* host;
    int port;
};

class BrokerUrl : public OptionsTest, public ::testing::WithParamInterface<BrokerRow> {};

TEST_P(BrokerUrl, GivesHostPortAndTls) {
    const BrokerRow& row = GetParam();
    const Resolved r = Resolve(std::string("[MQTT]\nBroker = ") + row.url + "\n", {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.tls, row.tls);
    EXPECT_EQ(r.options.host, row.host);
    EXPECT_EQ(r.options.port, row.port);
}

INSTANTIATE_TEST_SUITE_P(
    Options, BrokerUrl,
    ::testing::Values(BrokerRow{"PlainDefaultPort", "mqtt://broker.lan", false, "broker.lan", 1883},
                      BrokerRow{"PlainPort", "mqtt://10.0.0.5:1884", false, "10.0.0.5", 1884},
                      BrokerRow{"TlsDefaultPort", "mqtts://broker.lan", true, "broker.lan", 8883},
                      BrokerRow{"TlsPort", "mqtts://broker.lan:443", true, "broker.lan", 443},
                      BrokerRow{"Ipv6", "mqtt://[fd00::1]:1885", false, "fd00::1", 1885},
                      BrokerRow{"Ipv6DefaultPort", "mqtts://[::1]", true, "::1", 8883}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Bad values: one message naming the key -------------------------------------------

struct BadRow {
    const char* name;
    std::string file;  // the [MQTT] section's lines
    std::vector<std::string> args;
    const char* named;  // the key or option the message must name
};

class BadValue : public OptionsTest, public ::testing::WithParamInterface<BadRow> {};

TEST_P(BadValue, IsRefusedWithAMessageNamingTheKey) {
    const BadRow& row = GetParam();
    std::string file = "[MQTT]\n" + row.file;
    // Placeholders for files the row needs.
    const std::string empty_file = File("empty", "");
    for (size_t at; (at = file.find("@EMPTY@")) != std::string::npos;)
        file.replace(at, 7, empty_file);
    const Resolved r = Resolve(file, row.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind(row.named, 0), 0u) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadValue,
    ::testing::Values(
        BadRow{"BrokerScheme", "Broker = http://host\n", {}, "[MQTT] Broker"},
        BadRow{"BrokerNoHost", "Broker = mqtt://\n", {}, "[MQTT] Broker"},
        BadRow{"BrokerPortZero", "Broker = mqtt://host:0\n", {}, "[MQTT] Broker"},
        BadRow{"BrokerPortTooBig", "Broker = mqtt://host:65536\n", {}, "[MQTT] Broker"},
        BadRow{"BrokerPortText", "", {"--broker", "mqtt://host:abc"}, "--broker"},
        BadRow{"BrokerEmptyPort", "Broker = mqtt://host:\n", {}, "[MQTT] Broker"},
        BadRow{"BrokerPath", "Broker = mqtt://host:1883/x\n", {}, "[MQTT] Broker"},
        BadRow{"BrokerUserInfo", "Broker = mqtt://me@host\n", {}, "[MQTT] Broker"},
        BadRow{"BrokerOpenBracket", "Broker = mqtt://[::1\n", {}, "[MQTT] Broker"},
        BadRow{"NodeBlank", "Node = my node\n", {}, "[MQTT] Node"},
        BadRow{"NodeSlash", "", {"--node", "a/b"}, "--node"},
        BadRow{"NodeWildcard", "Node = a+\n", {}, "[MQTT] Node"},
        BadRow{"NodeEmptyOption", "", {"--node="}, "--node"},
        BadRow{"TopicWildcard", "Topic = vek/+\n", {}, "[MQTT] Topic"},
        BadRow{"TopicHash", "Topic = #\n", {}, "[MQTT] Topic"},
        BadRow{"TopicLeadingSlash", "Topic = /vek\n", {}, "[MQTT] Topic"},
        BadRow{"TopicTrailingSlash", "Topic = vek/\n", {}, "[MQTT] Topic"},
        BadRow{"TopicEmptyLevel", "Topic = a//b\n", {}, "[MQTT] Topic"},
        BadRow{"TopicSystem", "Topic = $SYS\n", {}, "[MQTT] Topic"},
        BadRow{"TopicEmptyOption", "", {"--topic", ""}, "--topic"},
        BadRow{"DiscoveryWildcard", "Discovery = home#\n", {}, "[MQTT] Discovery"},
        BadRow{"DiscoveryNo", "Discovery = no\n", {}, "[MQTT] Discovery"},
        BadRow{"DiscoveryFalse", "", {"--discovery", "False"}, "--discovery"},
        BadRow{"DiscoveryLeadingBlank", "", {"--discovery", " homeassistant"}, "--discovery"},
        BadRow{"TopicTrailingBlank", "", {"--topic", "vek "}, "--topic"},
        BadRow{"TopicBlankBeforeSlash", "Topic = home /vek\n", {}, "[MQTT] Topic"},
        BadRow{"TopicNoBreakSpace", "Topic = vek\xc2\xa0\n", {}, "[MQTT] Topic"},
        BadRow{"TopicC1Control", "Topic = vek\xc2\x85x\n", {}, "[MQTT] Topic"},
        BadRow{"TopicDel", "", {"--topic", "vek\x7f"}, "--topic"},
        BadRow{"TopicNonCharacter", "Topic = vek\xef\xb7\x90\n", {}, "[MQTT] Topic"},
        BadRow{"TopicLatin1",
               "Topic = K\xfc"
               "che\n",
               {},
               "[MQTT] Topic"},
        BadRow{"DiscoveryC1Control", "Discovery = ha\xc2\x9f\n", {}, "[MQTT] Discovery"},
        BadRow{"NodeOf65", "Node = " + std::string(65, 'n') + "\n", {}, "[MQTT] Node"},
        BadRow{"BirthTopicWildcard", "BirthTopic = ha/+\n", {}, "[MQTT] BirthTopic"},
        BadRow{"LayoutOther", "", {"--discovery-layout", "both"}, "--discovery-layout"},
        BadRow{"PasswordWithoutUser", "PasswordFile = @EMPTY@\n", {}, "[MQTT] PasswordFile"},
        BadRow{"PasswordFileMissing",
               "User = u\nPasswordFile = /nonexistent/pw\n",
               {},
               "[MQTT] PasswordFile"},
        BadRow{
            "PasswordFileEmpty", "User = u\nPasswordFile = @EMPTY@\n", {}, "[MQTT] PasswordFile"},
        BadRow{"CaFileMissing",
               "Broker = mqtts://h\nCAFile = /nonexistent/ca.pem\n",
               {},
               "[MQTT] CAFile"},
        BadRow{"CaFileOption", "", {"--ca-file", "/nonexistent/ca.pem"}, "--ca-file"},
        // Faster than a low-speed bus can carry for many switches, slower than a minute,
        // or not whole milliseconds.
        BadRow{"PollIntervalTooShort", "PollInterval = 49\n", {}, "[MQTT] PollInterval"},
        BadRow{"PollIntervalTooLong", "", {"--poll-interval", "60001"}, "--poll-interval"},
        BadRow{"PollIntervalUnit", "PollInterval = 200ms\n", {}, "[MQTT] PollInterval"},
        BadRow{"PollIntervalNegative", "PollInterval = -200\n", {}, "[MQTT] PollInterval"},
        BadRow{"PollIntervalFraction", "PollInterval = 50.5\n", {}, "[MQTT] PollInterval"},
        BadRow{"PollIntervalEmptyOption", "", {"--poll-interval="}, "--poll-interval"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- The command line itself ----------------------------------------------------------

struct ArgsRow {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // a part of the message
};

class BadCommandLine : public ::testing::TestWithParam<ArgsRow> {};

TEST_P(BadCommandLine, IsRefused) {
    CommandLine cmd;
    std::string error;
    EXPECT_FALSE(parse_command_line(GetParam().args, &cmd, &error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    ::testing::Values(ArgsRow{"UnknownOption", {"--brokr", "x"}, "unknown option"},
                      ArgsRow{"UnknownShortOption", {"-x"}, "unknown option"},
                      ArgsRow{"MissingValue", {"--broker"}, "needs a value"},
                      ArgsRow{"TwoSettingsFiles", {"a.conf", "b.conf"}, "more than one"},
                      ArgsRow{"PasswordOnCommandLine", {"--password", "x"}, "never taken"},
                      ArgsRow{"PasswordEqualsForm", {"--password=x"}, "never taken"},
                      ArgsRow{"EmptyEventLog", {"--event-log="}, "--event-log"},
                      ArgsRow{"EmptyStateDir", {"--state-dir", ""}, "--state-dir"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- The default Node from the host name ----------------------------------------------

struct NodeRow {
    const char* name;
    const char* host;
    const char* node;
};

class NodeFromHost : public ::testing::TestWithParam<NodeRow> {};

TEST_P(NodeFromHost, IsLowerCaseWithOtherCharactersReplaced) {
    EXPECT_EQ(node_from_host_name(GetParam().host), GetParam().node);
}

INSTANTIATE_TEST_SUITE_P(Options, NodeFromHost,
                         ::testing::Values(NodeRow{"Plain", "boiler-room_2", "boiler-room_2"},
                                           NodeRow{"UpperCase", "Workshop", "workshop"},
                                           NodeRow{"Domain", "pi.local", "pi_local"},
                                           NodeRow{"NonAscii",
                                                   "K\xc3\xbc"
                                                   "che",
                                                   "k__che"},
                                           NodeRow{"Empty", "", "vek"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
