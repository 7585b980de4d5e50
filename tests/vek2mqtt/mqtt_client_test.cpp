// The bridge's MQTT client against a real broker: subscriptions made at every connect,
// retained flags passed on, reconnects with growing delays also when the broker is down at
// start, a clean stop that leaves the last message and not the will, logins and TLS
// verification.
#include "mqtt_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using vek_test::TestBroker;
using vek_test::TestClient;
using vek_test::WaitUntil;

// Records what the client reports, and the log lines.
class Recorder : public MqttClient::Handler {
  public:
    void OnConnected() override { ++connects; }
    void OnMessage(const std::string& topic, std::string_view payload, bool retained) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back({topic, std::string(payload), retained});
    }
    std::vector<vek_test::Received> Messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    bool Got(const std::string& topic, const std::string& payload, bool retained) {
        for (const auto& m : Messages())
            if (m.topic == topic && m.payload == payload && m.retained == retained) return true;
        return false;
    }

    BridgeLog log{"test", false, [this](const std::string& line) {
                      std::lock_guard<std::mutex> lock(mutex);
                      lines.push_back(line);
                  }};
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    int LinesWith(const std::string& part) {
        int n = 0;
        for (const auto& l : Lines()) n += l.find(part) != std::string::npos;
        return n;
    }

    std::atomic<int> connects{0};

  private:
    std::mutex mutex;
    std::vector<vek_test::Received> messages;
    std::vector<std::string> lines;
};

MqttClient::Config Config(int port) {
    MqttClient::Config c;
    c.host = "127.0.0.1";
    c.port = port;
    c.client_id = "vek-test";
    c.will_topic = "t/status";
    c.will_payload = "gone";
    c.subscriptions = {"t/+/cmd"};
    // Short delays keep the reconnect tests quick; the product uses 1 s .. 30 s.
    c.reconnect_min = 50ms;
    c.reconnect_max = 400ms;
    return c;
}

struct DelayRow {
    int attempt;
    int seconds;
};

class ReconnectDelay : public ::testing::TestWithParam<DelayRow> {};

TEST_P(ReconnectDelay, GrowsFromOneSecondToThirty) {
    const MqttClient::Config c;  // the product's delays
    EXPECT_EQ(MqttClient::ReconnectDelay(c, GetParam().attempt),
              std::chrono::seconds(GetParam().seconds));
}

INSTANTIATE_TEST_SUITE_P(MqttClient, ReconnectDelay,
                         ::testing::Values(DelayRow{0, 1}, DelayRow{1, 2}, DelayRow{2, 4},
                                           DelayRow{3, 8}, DelayRow{4, 16}, DelayRow{5, 30},
                                           DelayRow{6, 30}, DelayRow{40, 30}),
                         [](const auto& p) { return "Attempt" + std::to_string(p.param.attempt); });

TEST(MqttClient, SubscribesAndPassesMessagesWithTheirRetainedFlag) {
    TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    TestClient peer(broker.Port(), {"t/#"});
    ASSERT_TRUE(peer.WaitConnected());
    ASSERT_TRUE(peer.Publish("t/old/cmd", "kept", true));
    ASSERT_TRUE(peer.WaitMessage("t/old/cmd", "kept"));

    Recorder rec;
    MqttClient client(Config(broker.Port()), &rec, &rec.log);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return rec.connects == 1; }));
    // The retained message comes with the subscription, flagged as retained.
    ASSERT_TRUE(WaitUntil([&] { return rec.Got("t/old/cmd", "kept", true); }));
    ASSERT_TRUE(peer.Publish("t/new/cmd", "live"));
    ASSERT_TRUE(WaitUntil([&] { return rec.Got("t/new/cmd", "live", false); }));
    // Only the subscribed topics come in.
    ASSERT_TRUE(peer.Publish("t/new/other", "x"));
    ASSERT_TRUE(client.Publish("t/state", "ON", true));
    ASSERT_TRUE(peer.WaitFor([](const auto& all) {
        for (const auto& m : all)
            if (m.topic == "t/state" && m.payload == "ON") return true;
        return false;
    }));
    for (const auto& m : rec.Messages()) EXPECT_NE(m.topic, "t/new/other");
}

TEST(MqttClient, FindsABrokerThatWasDownAtStart) {
    TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    broker.Stop();

    Recorder rec;
    MqttClient client(Config(broker.Port()), &rec, &rec.log);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    // It keeps trying; one log line for the outage, not one per attempt.
    ASSERT_TRUE(WaitUntil([&] { return rec.LinesWith("cannot connect") >= 1; }));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.Publish("t/state", "ON", true));  // nothing piles up meanwhile

    ASSERT_TRUE(broker.Start()) << broker.Log();
    ASSERT_TRUE(WaitUntil([&] { return rec.connects == 1; }));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(rec.LinesWith("cannot connect"), 1);
    EXPECT_EQ(rec.LinesWith("connected to the broker"), 1);
}

TEST(MqttClient, ReconnectsAndSubscribesAgainWhenTheBrokerComesBack) {
    TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    Recorder rec;
    MqttClient client(Config(broker.Port()), &rec, &rec.log);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return rec.connects == 1; }));

    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
    ASSERT_TRUE(broker.Start()) << broker.Log();
    ASSERT_TRUE(WaitUntil([&] { return rec.connects == 2; }));
    EXPECT_EQ(rec.LinesWith("lost the broker"), 1);

    // The clean session forgot the subscriptions; the client made them again.
    TestClient peer(broker.Port(), {});
    ASSERT_TRUE(peer.WaitConnected());
    ASSERT_TRUE(WaitUntil([&] {
        peer.Publish("t/x/cmd", "again");
        return rec.Got("t/x/cmd", "again", false);
    }));
}

TEST(MqttClient, StopLeavesTheLastMessageAndNotTheWill) {
    TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    TestClient watcher(broker.Port(), {"t/status"});
    ASSERT_TRUE(watcher.WaitConnected());
    {
        Recorder rec;
        MqttClient client(Config(broker.Port()), &rec, &rec.log);
        std::string error;
        ASSERT_TRUE(client.Start(&error)) << error;
        ASSERT_TRUE(WaitUntil([&] { return rec.connects == 1; }));
        EXPECT_TRUE(client.Stop("t/status", "bye", 5s));
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(rec.LinesWith("lost the broker"), 0);  // a stop is no loss
    }
    ASSERT_TRUE(watcher.WaitFor([](const auto& all) { return !all.empty(); }));
    // The broker has taken the disconnection in by the time it logs it; a will would have
    // been sent before that.
    ASSERT_TRUE(WaitUntil([&] {
        return broker.Log().find("vek-test disconnected") != std::string::npos;
    })) << broker.Log();
    TestClient late(broker.Port(), {"t/status"});
    ASSERT_TRUE(late.WaitMessage("t/status", "bye"));
    for (const auto& m : watcher.Messages()) EXPECT_EQ(m.payload, "bye");
}

// ---- Logins ---------------------------------------------------------------------------

struct LoginRow {
    const char* name;
    const char* password;
    bool connects;
};

class Login : public ::testing::TestWithParam<LoginRow> {};

TEST_P(Login, ConnectsOnlyWithTheRightPasswordAndNeverLogsIt) {
    vek_test::TempDir files;
    const std::string pw_file = files.file("passwd");
    ASSERT_EQ(
        std::system(
            ("mosquitto_passwd -c -b " + pw_file + " bridge right-pass >/dev/null 2>&1").c_str()),
        0);
    // Started as root, the broker reads the file as the user mosquitto.
    std::filesystem::permissions(files.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(pw_file, std::filesystem::perms(0644));
    TestBroker broker("", false, "password_file " + pw_file + "\n");
    ASSERT_TRUE(broker.Running()) << broker.Log();

    Recorder rec;
    MqttClient::Config c = Config(broker.Port());
    c.user = "bridge";
    c.password = GetParam().password;
    MqttClient client(c, &rec, &rec.log);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    if (GetParam().connects) {
        ASSERT_TRUE(WaitUntil([&] { return rec.connects == 1; }));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return rec.LinesWith("refused") == 1; })) << broker.Log();
        EXPECT_EQ(rec.connects, 0);
    }
    for (const std::string& line : rec.Lines())
        EXPECT_EQ(line.find(GetParam().password), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(MqttClient, Login,
                         ::testing::Values(LoginRow{"RightPassword", "right-pass", true},
                                           LoginRow{"WrongPassword", "wrong-pass", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- TLS ------------------------------------------------------------------------------

// A CA and two server certificates signed by it: one for 127.0.0.1, one for another name.
class Tls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new vek_test::TempDir();
        const std::string d = dir->path().string();
        const std::string script =
            "set -e; cd '" + d +
            "'\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout ca.key -out ca.pem -days 2 -subj /CN=vek-test-ca 2>/dev/null\n"
            "for name in right wrong; do\n"
            "  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout $name.key -out $name.csr -subj /CN=$name 2>/dev/null\n"
            "done\n"
            "printf 'subjectAltName=IP:127.0.0.1\\n' > right.ext\n"
            "printf 'subjectAltName=DNS:wrong.example\\n' > wrong.ext\n"
            "for name in right wrong; do\n"
            "  openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out $name.pem -days 2 -extfile $name.ext 2>/dev/null\n"
            "done\n"
            "chmod 755 . && chmod 644 *\n";
        ok = std::system(script.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string File(const std::string& name) { return dir->file(name); }
    static vek_test::TempDir* dir;
    static bool ok;
};

vek_test::TempDir* Tls::dir = nullptr;
bool Tls::ok = false;

struct TlsRow {
    const char* name;
    const char* server;  // right or wrong
    bool with_ca;
    bool connects;
};

class TlsVerification : public Tls, public ::testing::WithParamInterface<TlsRow> {};

TEST_P(TlsVerification, ConnectsOnlyToAVerifiedBroker) {
    ASSERT_TRUE(ok) << "openssl could not make the test certificates";
    const TlsRow& row = GetParam();
    const std::string server = row.server;
    TestBroker broker("cafile " + File("ca.pem") + "\ncertfile " + File(server + ".pem") +
                      "\nkeyfile " + File(server + ".key") + "\n");
    ASSERT_TRUE(broker.Running()) << broker.Log();

    Recorder rec;
    MqttClient::Config c = Config(broker.Port());
    c.tls = true;
    if (row.with_ca) c.ca_file = File("ca.pem");
    MqttClient client(c, &rec, &rec.log);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    if (row.connects) {
        ASSERT_TRUE(WaitUntil([&] { return rec.connects == 1; })) << broker.Log();
        ASSERT_TRUE(client.Publish("t/state", "ON", true));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return rec.LinesWith("certificate verify failed") >= 1; }))
            << broker.Log();
        EXPECT_EQ(rec.connects, 0);
        EXPECT_FALSE(client.IsConnected());
    }
}

INSTANTIATE_TEST_SUITE_P(MqttClient, TlsVerification,
                         ::testing::Values(TlsRow{"TrustedCaAndName", "right", true, true},
                                           TlsRow{"SystemStoreDoesNotKnowTheCa", "right", false,
                                                  false},
                                           TlsRow{"NameDiffers", "wrong", true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
