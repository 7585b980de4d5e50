// The MQTT client against a real broker: subscriptions made at every connect, retained flags
// passed on, reconnects with growing delays also when the broker is down at start, a clean
// stop that leaves the last message and not the will, logins and TLS verification, and what
// MQTT 5 adds: a request's response topic and correlation data, the broker's refusal of a
// publish, and the reason it gives for ending a session.
#include "mqtt_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
    void OnMessage(const MqttMessage& m) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back({m.topic, std::string(m.payload), m.retained});
        full.push_back({m.topic, std::string(m.payload), m.response_topic, m.correlation_data});
    }
    void OnConnectionLost(const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (client != nullptr) retry_delays.push_back(client->RetryDelay());
    }
    std::vector<std::chrono::milliseconds> RetryDelays() {
        std::lock_guard<std::mutex> lock(mutex);
        return retry_delays;
    }
    void OnPublished(int mid, int reason_code) override {
        std::lock_guard<std::mutex> lock(mutex);
        acks.emplace_back(mid, reason_code);
    }
    struct Full {
        std::string topic, payload, response_topic, correlation_data;
    };
    std::vector<Full> FullMessages() {
        std::lock_guard<std::mutex> lock(mutex);
        return full;
    }
    // The reason code of the acknowledgement of the message id, or -1 while none came.
    int AckOf(int mid) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [m, code] : acks)
            if (m == mid) return code;
        return -1;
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

    MqttClient::LogSink log = [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    };
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::string AllLines() {
        std::string all;
        for (const auto& l : Lines()) all += l + "\n";
        return all;
    }
    int LinesWith(const std::string& part) {
        int n = 0;
        for (const auto& l : Lines()) n += l.find(part) != std::string::npos;
        return n;
    }

    std::atomic<int> connects{0};
    MqttClient* client = nullptr;  // set to record the retry delay at each loss

  private:
    std::vector<std::chrono::milliseconds> retry_delays;
    std::mutex mutex;
    std::vector<vek_test::Received> messages;
    std::vector<Full> full;
    std::vector<std::pair<int, int>> acks;
    std::vector<std::string> lines;
};

MqttClient::Config Config(int port) {
    MqttClient::Config c;
    c.host = "127.0.0.1";
    c.port = port;
    c.client_id = "vek-test";
    c.will_topic = "t/status";
    c.will_payload = "gone";
    c.subscriptions = {{"t/+/cmd", 1}};
    // Short delays keep the reconnect tests quick; the product uses 1 s .. 5 s.
    c.reconnect_min = 50ms;
    c.reconnect_max = 400ms;
    return c;
}

struct DelayRow {
    int attempt;
    int seconds;
};

class ReconnectDelay : public ::testing::TestWithParam<DelayRow> {};

TEST_P(ReconnectDelay, GrowsFromOneSecondToFive) {
    const MqttClient::Config c;  // the product's delays
    EXPECT_EQ(MqttClient::ReconnectDelay(c, GetParam().attempt),
              std::chrono::seconds(GetParam().seconds));
}

INSTANTIATE_TEST_SUITE_P(MqttClient, ReconnectDelay,
                         ::testing::Values(DelayRow{0, 1}, DelayRow{1, 2}, DelayRow{2, 4},
                                           DelayRow{3, 5}, DelayRow{4, 5}, DelayRow{40, 5}),
                         [](const auto& p) { return "Attempt" + std::to_string(p.param.attempt); });

TEST(MqttClient, SubscribesAndPassesMessagesWithTheirRetainedFlag) {
    TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    TestClient peer(broker.Port(), {"t/#"});
    ASSERT_TRUE(peer.WaitConnected());
    ASSERT_TRUE(peer.Publish("t/old/cmd", "kept", true));
    ASSERT_TRUE(peer.WaitMessage("t/old/cmd", "kept"));

    Recorder rec;
    MqttClient client(Config(broker.Port()), &rec, rec.log);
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
    MqttClient client(Config(broker.Port()), &rec, rec.log);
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
    MqttClient client(Config(broker.Port()), &rec, rec.log);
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

TEST(MqttClient, TheFirstRetryAfterAConnectionThatWasUpIsTheShortestAgain) {
    TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    Recorder rec;
    MqttClient::Config c = Config(broker.Port());
    c.reconnect_max = 60s;  // far above what the outage below reaches
    MqttClient client(c, &rec, rec.log);
    rec.client = &client;
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return rec.connects == 1; }));

    // A long outage: the delays grow.
    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] {
        const auto d = rec.RetryDelays();
        return !d.empty() && d.back() >= 400ms;
    }));
    const size_t first_outage = rec.RetryDelays().size();
    EXPECT_EQ(rec.RetryDelays().front(), 50ms);
    ASSERT_TRUE(broker.Start()) << broker.Log();
    ASSERT_TRUE(WaitUntil([&] { return rec.connects == 2; }, 30s));

    // The connection was up: the next outage starts again from the shortest delay.
    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] { return rec.RetryDelays().size() > first_outage; }));
    EXPECT_EQ(rec.RetryDelays()[first_outage], 50ms);
}

TEST(MqttClient, TwoClientsWithOneIdTakingTheSessionFromEachOtherLogAtASlowPace) {
    TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    MqttClient::Config c = Config(broker.Port());
    c.client_id = "same-id";
    c.will_topic.clear();
    c.brief_connection = 2s;
    Recorder a_rec;
    auto a = std::make_unique<MqttClient>(c, &a_rec, a_rec.log);
    Recorder b_rec;
    auto b = std::make_unique<MqttClient>(c, &b_rec, b_rec.log);
    std::string error;
    ASSERT_TRUE(a->Start(&error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return a_rec.connects == 1; }));
    ASSERT_TRUE(b->Start(&error)) << error;
    // Each takes the session from the other again and again.
    ASSERT_TRUE(WaitUntil([&] { return a_rec.connects >= 6 && b_rec.connects >= 6; }, 30s));
    for (Recorder* rec : {&a_rec, &b_rec}) {
        EXPECT_LE(rec->LinesWith("connected to the broker"), 1) << rec->AllLines();
        EXPECT_LE(rec->LinesWith("lost the broker"), 1) << rec->AllLines();
    }

    // The other one is gone: once the connection has held, it is said.
    b.reset();
    EXPECT_TRUE(WaitUntil([&] { return a_rec.LinesWith("the connection holds") == 1; }))
        << a_rec.AllLines();
    EXPECT_TRUE(a->IsConnected());
}

TEST(MqttClient, StopLeavesTheLastMessageAndNotTheWill) {
    TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    TestClient watcher(broker.Port(), {"t/status"});
    ASSERT_TRUE(watcher.WaitConnected());
    {
        Recorder rec;
        MqttClient client(Config(broker.Port()), &rec, rec.log);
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
    MqttClient client(c, &rec, rec.log);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    if (GetParam().connects) {
        ASSERT_TRUE(WaitUntil([&] { return rec.connects == 1; }));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return rec.LinesWith("refused") == 1; })) << rec.AllLines();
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
    MqttClient client(c, &rec, rec.log);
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

struct TrustRow {
    const char* name;
    bool with_ca;  // CAFile; else the system's store, which trusts the test CA here
};

class TlsRestart : public Tls, public ::testing::WithParamInterface<TrustRow> {
  protected:
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }
};

// A broker restart (an update of the broker's host) must not leave the client offline for
// good, whichever store it trusts; and the broker's certificate is checked again at every
// reconnect.
TEST_P(TlsRestart, ReconnectsAfterTheBrokerWasKilledAndStartedAgain) {
    ASSERT_TRUE(ok) << "openssl could not make the test certificates";
    // OpenSSL's default verify paths honour SSL_CERT_FILE: the system's store is then the
    // test CA (set before any thread starts).
    if (!GetParam().with_ca) setenv("SSL_CERT_FILE", File("ca.pem").c_str(), 1);
    // The broker's own copies, so that a restart can come up with another certificate.
    vek_test::TempDir server;
    std::filesystem::permissions(server.path(), std::filesystem::perms(0755));
    auto use = [&](const std::string& name) {
        vek_test::write_file(server.file("server.pem"), vek_test::read_file(File(name + ".pem")));
        vek_test::write_file(server.file("server.key"), vek_test::read_file(File(name + ".key")));
        std::filesystem::permissions(server.file("server.key"), std::filesystem::perms(0644));
    };
    use("right");
    TestBroker broker("cafile " + File("ca.pem") + "\ncertfile " + server.file("server.pem") +
                      "\nkeyfile " + server.file("server.key") + "\n");
    ASSERT_TRUE(broker.Running()) << broker.Log();

    Recorder rec;
    MqttClient::Config c = Config(broker.Port());
    c.tls = true;
    if (GetParam().with_ca) c.ca_file = File("ca.pem");
    MqttClient client(c, &rec, rec.log);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return rec.connects == 1; })) << rec.AllLines();

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        broker.Stop();
        ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
        ASSERT_TRUE(broker.Start()) << broker.Log();
        ASSERT_TRUE(WaitUntil([&] { return rec.connects == 1 + restart; })) << rec.AllLines();
        EXPECT_TRUE(client.Publish("t/state", "ON", true));
    }
    EXPECT_EQ(rec.LinesWith("Invalid function arguments"), 0) << rec.AllLines();

    // Back with a certificate for another name: refused.
    broker.Stop();
    use("wrong");
    ASSERT_TRUE(broker.Start()) << broker.Log();
    EXPECT_TRUE(WaitUntil([&] { return rec.LinesWith("certificate verify failed") >= 1; }))
        << rec.AllLines();
    EXPECT_EQ(rec.connects, 3);
}

INSTANTIATE_TEST_SUITE_P(MqttClient, TlsRestart,
                         ::testing::Values(TrustRow{"CaFile", true},
                                           TrustRow{"SystemStore", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- MQTT 5 ---------------------------------------------------------------------------

// A started client with its recorder, connected to the broker.
struct Connected {
    Connected(int port, const std::string& id, std::vector<MqttSubscription> subs) {
        MqttClient::Config c = Config(port);
        c.client_id = id;
        c.will_topic.clear();
        c.subscriptions = std::move(subs);
        client = std::make_unique<MqttClient>(c, &rec, rec.log);
        std::string error;
        started = client->Start(&error);
    }
    bool Up() {
        return started && WaitUntil([&] { return rec.connects >= 1 && client->IsConnected(); });
    }
    Recorder rec;
    std::unique_ptr<MqttClient> client;
    bool started = false;
};

TEST(MqttClient, PassesTheResponseTopicAndCorrelationDataOfARequest) {
    TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    Connected server(broker.Port(), "server", {{"req/#", 1}});
    Connected requester(broker.Port(), "requester", {});
    ASSERT_TRUE(server.Up());
    ASSERT_TRUE(requester.Up());

    // Correlation data is bytes: a NUL and a high byte must come through as sent.
    const std::string correlation("\x00\x01\xffid-7", 7);
    MqttPublishOptions with;
    with.response_topic = "reply/requester/1";
    with.correlation_data = correlation;
    ASSERT_GT(requester.client->Publish("req/a", "{}", with), 0);
    ASSERT_GT(requester.client->Publish("req/b", "plain", MqttPublishOptions{}), 0);
    ASSERT_TRUE(WaitUntil([&] { return server.rec.FullMessages().size() == 2; }));
    const auto got = server.rec.FullMessages();
    EXPECT_EQ(got[0].topic, "req/a");
    EXPECT_EQ(got[0].response_topic, "reply/requester/1");
    EXPECT_EQ(got[0].correlation_data, correlation);
    EXPECT_EQ(got[1].payload, "plain");
    EXPECT_EQ(got[1].response_topic, "");
    EXPECT_EQ(got[1].correlation_data, "");
}

TEST(MqttClient, SubscriptionsAddedLaterComeBackAfterAReconnect) {
    TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    Connected c(broker.Port(), "late-subscriber", {});
    ASSERT_TRUE(c.Up());
    ASSERT_TRUE(c.client->Subscribe({"late/#", 0}));
    EXPECT_FALSE(c.client->Subscribe({"bad/#/filter", 0}));
    TestClient peer(broker.Port(), {});
    ASSERT_TRUE(peer.WaitConnected());
    ASSERT_TRUE(WaitUntil([&] {
        peer.Publish("late/1", "x");
        return c.rec.Got("late/1", "x", false);
    }));

    broker.Stop();
    ASSERT_TRUE(broker.Start()) << broker.Log();
    ASSERT_TRUE(WaitUntil([&] { return c.rec.connects == 2; }));
    TestClient again(broker.Port(), {});
    ASSERT_TRUE(again.WaitConnected());
    ASSERT_TRUE(WaitUntil([&] {
        again.Publish("late/2", "y");
        return c.rec.Got("late/2", "y", false);
    }));

    ASSERT_TRUE(c.client->Unsubscribe("late/#"));
    EXPECT_FALSE(c.client->Unsubscribe("late/#"));
}

TEST(MqttClient, TellsWhichPublishTheBrokersAccessListRefused) {
    vek_test::TempDir files;
    const std::string acl = files.file("acl");
    vek_test::write_file(acl, "topic readwrite open/#\n");
    std::filesystem::permissions(files.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(acl, std::filesystem::perms(0644));
    TestBroker broker("", true, "acl_file " + acl + "\n");
    ASSERT_TRUE(broker.Running()) << broker.Log();
    Connected c(broker.Port(), "publisher", {});
    ASSERT_TRUE(c.Up());

    const int allowed = c.client->Publish("open/x", "1", MqttPublishOptions{});
    const int refused = c.client->Publish("closed/x", "1", MqttPublishOptions{});
    ASSERT_GT(allowed, 0);
    ASSERT_GT(refused, 0);
    ASSERT_TRUE(WaitUntil([&] { return c.rec.AckOf(allowed) >= 0 && c.rec.AckOf(refused) >= 0; }));
    // No subscriber is 16 ("no matching subscribers"), which is success; 135 is a refusal.
    EXPECT_LT(c.rec.AckOf(allowed), 128);
    EXPECT_EQ(c.rec.AckOf(refused), 135);
}

}  // namespace
