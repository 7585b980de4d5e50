// Requests at the bridge, on the emulator against a real broker: every operation reaches
// the switch's wire as the local program sends it and is answered; the policy, the roles
// and the checks refuse what they must, with an answer that says why; what cannot be
// answered is not carried out; a resent request runs once; names set over the broker go to
// the bridge's own file and come back after a reload and a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "device_settings.h"
#include "mini_json.h"
#include "mqtt_client.h"
#include "remote_client.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace {

using namespace std::chrono_literals;
using vek_test::BridgeRunner;
using vek_test::PlugSwitch;
using vek_test::Received;
using vek_test::TestBroker;
using vek_test::TestClient;
using vek_test::WaitUntil;

const std::string B = "vek/test/";

mini_json::Value Json(const std::string& text) {
    mini_json::Value v;
    std::string error;
    EXPECT_TRUE(mini_json::parse(text, &v, &error)) << error << "\n" << text;
    return v;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// The commands (report 4) and counter reads (report 6) that reached the switch.
std::vector<std::vector<uint8_t>> Commands(int dev) {
    std::vector<std::vector<uint8_t>> out;
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev)) {
        if (t.kind == vek_sim::TransferKind::SendFeature ||
            (t.kind == vek_sim::TransferKind::GetFeature && t.report_id == 6))
            out.push_back(t.kind == vek_sim::TransferKind::SendFeature ? t.data : Bytes({6}));
    }
    return out;
}

// A bare MQTT 5 client that sends whatever a test wants and keeps what comes back on the
// reply topics.
class RawRequester : public MqttClient::Handler {
  public:
    struct Answer {
        std::string topic;
        std::string payload;
        std::string correlation;
    };

    explicit RawRequester(int port) {
        MqttClient::Config c;
        c.host = "127.0.0.1";
        c.port = port;
        static int made = 0;
        c.client_id = "raw-requester-" + std::to_string(++made);
        // Its own reply topic, and the command topics (where no answer may ever go).
        // ("raw/#" matches "raw" as well.)
        c.subscriptions = {{"vek/reply/raw/#", 1}, {"vek/test/+/output/+/set", 1}};
        client = std::make_unique<MqttClient>(c, this, nullptr);
        std::string error;
        EXPECT_TRUE(client->Start(&error)) << error;
        EXPECT_TRUE(WaitUntil([&] { return client->IsConnected(); }));
    }

    void OnConnected() override {}
    void OnMessage(const MqttMessage& m) override {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back({m.topic, std::string(m.payload), m.correlation_data});
    }

    int Send(const std::string& topic, const std::string& payload,
             const std::string& response_topic = "vek/reply/raw",
             const std::string& correlation = "c1", bool retain = false) {
        MqttPublishOptions o;
        o.qos = 1;
        o.retain = retain;
        o.response_topic = response_topic;
        o.correlation_data = correlation;
        return client->Publish(topic, payload, o);
    }

    std::vector<Answer> Answers() {
        std::lock_guard<std::mutex> lock(mutex);
        return answers;
    }
    bool WaitAnswers(size_t n, std::chrono::milliseconds bound = 15s) {
        return WaitUntil([&] { return Answers().size() >= n; }, bound);
    }

  private:
    std::mutex mutex;
    std::vector<Answer> answers;
    std::unique_ptr<MqttClient> client;
};

class RequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        link_set_manufacturer_names({});
        settings_path = dir.file("vekmonitor.conf");
        state_path = dir.file("names.conf");
        ASSERT_TRUE(broker.Running()) << broker.Log();
    }
    void TearDown() override {
        client.reset();
        runner.reset();
        vek_sim::reset();
        settings_reset_for_testing();
        link_set_manufacturer_names({});
    }

    void WriteSettings(const std::string& text) { vek_test::write_file(settings_path, text); }

    void StartBridge(bool configure = true, const std::vector<std::string>& extra = {}) {
        settings_reset_for_testing();
        load_settings(settings_path.c_str());
        link_set_manufacturer_names(accepted_manufacturer_names());
        std::vector<std::string> args = {
            settings_path,           "--broker", broker.Url(), "--node", "test", "--configure",
            configure ? "on" : "off"};
        args.insert(args.end(), extra.begin(), extra.end());
        runner = std::make_unique<BridgeRunner>(args, vek_test::TestTiming());
        ASSERT_TRUE(runner->Started()) << runner->Error();
    }

    // The client library, synced with the broker, with the switch published.
    void Connect(int32_t id = 0x1a2b) {
        RemoteClient::Config c;
        std::string error;
        ASSERT_TRUE(remote_resolve_options(nullptr, {{"Broker", broker.Url()}}, &c.options, &error))
            << error;
        client = std::make_unique<RemoteClient>(c, nullptr, nullptr);
        ASSERT_TRUE(client->Start(&error)) << error;
        ASSERT_TRUE(WaitUntil([&] {
            const auto s = client->Find("test", id);
            return s && s->Connected() && s->config;
        })) << "switch "
            << id << " not published";
    }

    RemoteResult Call(const RemoteRequest& request) { return client->Call(request); }

    TestBroker broker;
    vek_test::TempDir dir;
    std::string settings_path;
    std::string state_path;
    std::unique_ptr<BridgeRunner> runner;
    std::unique_ptr<RemoteClient> client;
};

// ---- Every operation ------------------------------------------------------------------

struct OpRow {
    const char* name;
    RemoteRequest request;
    std::vector<std::vector<uint8_t>> wire;  // as the link layer sends them
};

class EveryOperation : public RequestTest, public ::testing::WithParamInterface<OpRow> {};

TEST_P(EveryOperation, ReachesTheWireAsTheLocalProgramSendsItAndIsAnswered) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});  // slot 0 input, slot 1 output
    StartBridge();
    Connect();
    vek_sim::clear_log(dev);
    const RemoteResult r = Call(GetParam().request);
    ASSERT_TRUE(r.ok) << remote_error_code(r.error) << ": " << r.message;
    EXPECT_EQ(Commands(dev), GetParam().wire);

    const vek_sim::FirmwareState fw = *vek_sim::state(dev);
    ConfigWords words;
    switch (GetParam().request.op) {
        case RemoteOp::SetOutputs:
            ASSERT_EQ(r.result.Find("outputs")->items.size(), 1u);
            EXPECT_EQ(r.result.Find("outputs")->items[0].Find("line")->integer, 9);
            EXPECT_TRUE(r.result.Find("outputs")->items[0].Find("on")->boolean)
                << "the switch's own report of the line";
            EXPECT_TRUE(fw.lines & (1u << 13));
            break;
        case RemoteOp::ResetCounters:
            EXPECT_EQ(r.result.Find("inputs")->items.size(), 4u);
            break;
        case RemoteOp::ChangeId:
            EXPECT_EQ(r.result.Find("new_id")->text, "1e62");
            EXPECT_EQ(fw.id, 0x1e62);
            // Found again under its new Id.
            EXPECT_TRUE(WaitUntil([&] {
                const auto s = client->Find("test", 0x1e62);
                return s && s->Connected();
            }));
            break;
        default:
            // The configuration the switch holds afterwards, also published retained.
            ASSERT_TRUE(r.ConfigResult(&words)) << r.result.Find("hardware_word");
            EXPECT_EQ(words.hardware, fw.hw_word);
            EXPECT_EQ(words.user, fw.user_word);
            EXPECT_EQ(words.registers, fw.registers);
            EXPECT_TRUE(WaitUntil([&] {
                const auto s = client->Find("test", 0x1a2b);
                return s && s->config && s->config->user == fw.user_word &&
                       s->config->hardware == fw.hw_word && s->config->registers == fw.registers;
            }));
    }
}

UserConfigEdit UserWord(uint32_t w) {
    UserConfigEdit e;
    e.word = w;
    return e;
}
HardwareConfigEdit Tact(uint32_t t) {
    HardwareConfigEdit e;
    e.tact = t;
    return e;
}
RegisterEdit RegisterValue(uint32_t v) {
    RegisterEdit e;
    e.value = v;
    return e;
}

// The bytes are the link layer's (see link_reports_test): report 4, code, parameter, 0,
// value little-endian.
INSTANTIATE_TEST_SUITE_P(
    Requests, EveryOperation,
    ::testing::Values(
        OpRow{"SetOutputs",
              RemoteRequest::SetOutputs("test", 0x1a2b, {{9, true}}),
              {Bytes({4, 28, 0, 0, 0x04, 0x02, 0, 0})}},
        OpRow{"ResetCounters", RemoteRequest::ResetCounters("test", 0x1a2b), {Bytes({6})}},
        OpRow{"ReadConfig", RemoteRequest::ReadConfig("test", 0x1a2b), {}},
        OpRow{"WriteUserConfig",
              RemoteRequest::WriteUserConfig("test", 0x1a2b, UserWord(0x00C4011E)),
              {Bytes({4, 22, 0, 0, 0x1E, 0x01, 0xC4, 0x00})}},
        OpRow{"WriteHardwareConfig",
              RemoteRequest::WriteHardwareConfig("test", 0x1a2b, Tact(0x4700), "ljfpbi"),
              {Bytes({4, 21, 0, 0, 0xF4, 0x00, 0x00, 0x47})}},
        OpRow{"WriteReactionRegister",
              RemoteRequest::WriteReactionRegister("test", 0x1a2b, 7, RegisterValue(0x80000001)),
              {Bytes({4, 24, 7, 0, 0x01, 0, 0, 0x80})}},
        OpRow{"SaveEeprom",
              RemoteRequest::SaveEeprom("test", 0x1a2b),
              {Bytes({4, 25, 0, 0, 0, 0, 0, 0})}},
        OpRow{"RestoreEeprom",
              RemoteRequest::RestoreEeprom("test", 0x1a2b),
              {Bytes({4, 26, 0, 0, 0, 0, 0, 0})}},
        OpRow{"FactoryDefaults",
              RemoteRequest::FactoryDefaults("test", 0x1a2b),
              {Bytes({4, 27, 0, 0, 0, 0, 0, 0})}},
        OpRow{"ChangeId",
              RemoteRequest::ChangeId("test", 0x1a2b, 0x1e62),
              {Bytes({4, 23, 0, 0, 0x62, 0x1E, 0, 0})}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RequestTest, ReadConfigReadsTheSwitchEvenWhenAnotherProgramChangedIt) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    StartBridge();
    Connect();
    vek_sim::FirmwareState fw = *vek_sim::state(dev);
    fw.user_word = 0x00C4011E;  // written by the window on that computer
    ASSERT_TRUE(vek_sim::set_state(dev, fw));
    const RemoteResult r = Call(RemoteRequest::ReadConfig("test", 0x1a2b));
    ConfigWords words;
    ASSERT_TRUE(r.ConfigResult(&words)) << r.message;
    EXPECT_EQ(words.user, 0x00C4011Eu);
    EXPECT_EQ(r.result.Find("input_line_delay")->integer, 30);
    EXPECT_TRUE(
        WaitUntil([&] { return client->Find("test", 0x1a2b)->config->user == 0x00C4011E; }));
}

TEST_F(RequestTest, ANewSlotModuleRepublishesTheSwitchWithItsLines) {
    PlugSwitch({0x1a2b, 0x460000F4});  // slot 1 output
    StartBridge();
    Connect();
    HardwareConfigEdit slots;
    slots.slots[1] = kModuleInput;
    const RemoteResult r =
        Call(RemoteRequest::WriteHardwareConfig("test", 0x1a2b, slots, "ljfpbi"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(WaitUntil([&] {
        const auto s = client->Find("test", 0x1a2b);
        return s && s->slots[1] == kModuleInput && s->Connected();
    }));
}

// ---- Policy and roles -----------------------------------------------------------------

TEST_F(RequestTest, ConfigureOffRefusesConfigurationAndTakesOutputsAndCounterResets) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    StartBridge(/*configure=*/false);
    Connect();
    vek_sim::clear_log(dev);
    HardwareConfigEdit hardware;
    hardware.tact = 1;
    const RemoteRequest refused[] = {
        RemoteRequest::WriteUserConfig("test", 0x1a2b, UserWord(1)),
        RemoteRequest::WriteHardwareConfig("test", 0x1a2b, hardware, "ljfpbi"),
        RemoteRequest::WriteReactionRegister("test", 0x1a2b, 0, RegisterValue(1)),
        RemoteRequest::SaveEeprom("test", 0x1a2b),
        RemoteRequest::RestoreEeprom("test", 0x1a2b),
        RemoteRequest::FactoryDefaults("test", 0x1a2b),
        RemoteRequest::ChangeId("test", 0x1a2b, 0x1e62),
        RemoteRequest::SetNames("test", 0x1a2b, "Cellar", {}),
    };
    for (const RemoteRequest& request : refused) {
        const RemoteResult r = Call(request);
        EXPECT_FALSE(r.ok) << remote_op_name(request.op);
        EXPECT_EQ(r.error, RemoteError::Refused) << remote_op_name(request.op);
        EXPECT_NE(r.message.find("Configure = off"), std::string::npos) << r.message;
    }
    EXPECT_TRUE(Commands(dev).empty());
    EXPECT_EQ(vek_sim::state(dev)->id, 0x1a2b);

    // Reading, outputs and counter resets are no configuration.
    EXPECT_TRUE(Call(RemoteRequest::ReadConfig("test", 0x1a2b)).ok);
    EXPECT_TRUE(Call(RemoteRequest::SetOutputs("test", 0x1a2b, {{2, true}})).ok);
    EXPECT_TRUE(Call(RemoteRequest::ResetCounters("test", 0x1a2b)).ok);
    EXPECT_EQ(Commands(dev),
              (std::vector<std::vector<uint8_t>>{Bytes({4, 28, 0, 0, 0x10, 0, 0, 0}), Bytes({6})}));
}

// ---- Malformed requests ---------------------------------------------------------------

struct BadRequest {
    const char* name;
    const char* role;  // the topic's
    std::string payload;
    const char* code;
    const char* field;  // "" for none
};

class MalformedRequest : public RequestTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(MalformedRequest, IsAnsweredWithWhyAndNeverCarriedOut) {
    const BadRequest& row = GetParam();
    const int dev = PlugSwitch({0x1a2b, 0x460000F4, 1u << 1});
    StartBridge();
    Connect();
    RawRequester raw(broker.Port());
    vek_sim::clear_log(dev);
    ASSERT_GT(raw.Send(B + "1a2b/request/" + row.role, row.payload), 0);
    ASSERT_TRUE(raw.WaitAnswers(1)) << ::testing::PrintToString(runner->LogLines());
    const RawRequester::Answer answer = raw.Answers()[0];
    EXPECT_EQ(answer.topic, "vek/reply/raw");
    EXPECT_EQ(answer.correlation, "c1");
    const mini_json::Value v = Json(answer.payload);
    EXPECT_FALSE(v["ok"].boolean);
    EXPECT_EQ(v["node"].text, "test");
    EXPECT_EQ(v["error"]["code"].text, row.code) << answer.payload;
    if (*row.field) {
        EXPECT_EQ(v["error"]["field"].text, row.field) << answer.payload;
    } else {
        EXPECT_EQ(v["error"]["field"].kind, mini_json::Value::Null) << answer.payload;
    }
    EXPECT_FALSE(v["error"]["message"].text.empty());
    EXPECT_TRUE(Commands(dev).empty());
    EXPECT_EQ(vek_sim::state(dev)->lines, 1u << 1);
    EXPECT_EQ(vek_sim::state(dev)->id, 0x1a2b);

    // The bridge goes on: a good request is carried out.
    EXPECT_TRUE(Call(RemoteRequest::SetOutputs("test", 0x1a2b, {{2, true}})).ok);
}

std::string Req(const std::string& op, const std::string& fields = "") {
    return R"({"request_id":"r1","op":")" + op + "\"" + fields + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRequest,
    ::testing::Values(
        BadRequest{"NotJson", "read", "{", "bad_request", ""},
        BadRequest{"NotAnObject", "read", "[]", "bad_request", ""},
        BadRequest{"Empty", "control", "", "bad_request", ""},
        // Two readers must never disagree on which op a request has.
        BadRequest{"OpTwice", "control",
                   R"({"request_id":"r1","op":"reset_counters","op":"set_outputs"})", "bad_request",
                   ""},
        BadRequest{"OneMegabyte", "control",
                   Req("set_outputs", ",\"pad\":\"" + std::string(1 << 20, 'x') + "\""),
                   "bad_request", ""},
        BadRequest{"NoRequestId", "read", R"({"op":"read_config"})", "bad_request", "request_id"},
        BadRequest{"RequestIdNumber", "read", R"({"request_id":1,"op":"read_config"})",
                   "bad_request", "request_id"},
        BadRequest{"RequestIdWithSlash", "read", R"({"request_id":"a/b","op":"read_config"})",
                   "bad_request", "request_id"},
        BadRequest{"NoOp", "read", R"({"request_id":"r1"})", "bad_request", "op"},
        BadRequest{"OpNumber", "read", R"({"request_id":"r1","op":3})", "bad_request", "op"},
        BadRequest{"UnknownOp", "configure", Req("format_flash"), "unknown_operation", "op"},
        // An operator's topic never carries configuration, whatever the body says.
        BadRequest{"FactoryDefaultsOnControl", "control", Req("factory_defaults"), "wrong_role",
                   ""},
        BadRequest{"ChangeIdOnRead", "read", Req("change_id", R"(,"new_id":"1e62")"), "wrong_role",
                   ""},
        BadRequest{"SetOutputsOnRead", "read",
                   Req("set_outputs", R"(,"outputs":[{"line":2,"on":true}])"), "wrong_role", ""},
        BadRequest{"UnknownField", "read", Req("read_config", R"(,"force":true)"), "bad_request",
                   "force"},
        BadRequest{"OutputsMissing", "control", Req("set_outputs"), "bad_request", "outputs"},
        BadRequest{"OutputsNotArray", "control", Req("set_outputs", R"(,"outputs":{"2":true})"),
                   "bad_request", "outputs"},
        BadRequest{"OutputsEmpty", "control", Req("set_outputs", R"(,"outputs":[])"), "bad_request",
                   "outputs"},
        BadRequest{"LineTwelve", "control",
                   Req("set_outputs", R"(,"outputs":[{"line":2,"on":true},{"line":12,"on":true}])"),
                   "bad_value", "outputs[1].line"},
        BadRequest{"InputLine", "control",
                   Req("set_outputs", R"(,"outputs":[{"line":5,"on":true}])"), "bad_value",
                   "outputs[0].line"},
        BadRequest{"OnAsText", "control",
                   Req("set_outputs", R"(,"outputs":[{"line":2,"on":"true"}])"), "bad_request",
                   "outputs[0].on"},
        BadRequest{"HardwareUnconfirmed", "configure",
                   Req("write_hardware_config", R"(,"tact_length":1)"), "not_confirmed", "confirm"},
        BadRequest{"HardwareConfirmedInCapitals", "configure",
                   Req("write_hardware_config", R"(,"confirm":"LJFPBI","tact_length":1)"),
                   "not_confirmed", "confirm"},
        BadRequest{"DelayOutOfRange", "configure",
                   Req("write_user_config", R"(,"input_line_delay":256)"), "bad_value",
                   "input_line_delay"},
        BadRequest{"NothingToWrite", "configure", Req("write_user_config"), "bad_request", ""},
        BadRequest{"RegisterMissing", "configure",
                   Req("write_reaction_register", R"(,"value":"1")"), "bad_request", "register"},
        BadRequest{"RegisterEight", "configure",
                   Req("write_reaction_register", R"(,"register":8,"value":"1")"), "bad_value",
                   "register"},
        BadRequest{"IdNotHexadecimal", "configure", Req("change_id", R"(,"new_id":"12g")"),
                   "bad_value", "new_id"},
        BadRequest{"NameWithControlCharacter", "configure",
                   Req("set_names", R"(,"name":"a\u0007b")"), "bad_value", "name"},
        BadRequest{"LineNameOfLineTwelve", "configure", Req("set_names", R"(,"lines":{"12":"x"})"),
                   "bad_value", "lines.12"},
        BadRequest{"LineNameWithLeadingZero", "configure",
                   Req("set_names", R"(,"lines":{"05":"x"})"), "bad_value", "lines.05"},
        BadRequest{"NameTooLong", "configure",
                   Req("set_names", ",\"name\":\"" + std::string(257, 'n') + "\""), "bad_value",
                   "name"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RequestTest, ARequestForASwitchTheNodeDoesNotHaveIsAnswered) {
    PlugSwitch({0x1a2b, 0x460000F4});
    StartBridge();
    Connect();
    for (const RemoteRequest& request : {RemoteRequest::ReadConfig("test", 0x0bad),
                                         RemoteRequest::SetOutputs("test", 0x0bad, {{0, true}}),
                                         RemoteRequest::SetNames("test", 0x0bad, "x", {})}) {
        const RemoteResult r = Call(request);
        EXPECT_EQ(r.error, RemoteError::NoSwitch) << r.message;
        EXPECT_NE(r.message.find("0bad"), std::string::npos) << r.message;
    }
}

struct Unanswerable {
    const char* name;
    std::string response_topic;
    const char* log;
};

class UnanswerableRequest : public RequestTest,
                            public ::testing::WithParamInterface<Unanswerable> {};

// The bridge answers only under <Topic>/reply/: a request pointing anywhere else (here at a
// command topic, which would switch a line) is not carried out and nothing is published.
TEST_P(UnanswerableRequest, IsNotCarriedOutAndGetsALogLine) {
    const Unanswerable& row = GetParam();
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    StartBridge();
    Connect();
    RawRequester raw(broker.Port());
    vek_sim::clear_log(dev);
    ASSERT_GT(raw.Send(B + "1a2b/request/control",
                       Req("set_outputs", R"(,"outputs":[{"line":0,"on":true}])"),
                       row.response_topic, "c1"),
              0);
    ASSERT_TRUE(WaitUntil([&] { return runner->LogLinesWith(row.log) == 1; }))
        << ::testing::PrintToString(runner->LogLines());
    // A good request after it is answered first: nothing came before it.
    EXPECT_TRUE(Call(RemoteRequest::ReadConfig("test", 0x1a2b)).ok);
    EXPECT_TRUE(raw.Answers().empty()) << raw.Answers()[0].topic;
    EXPECT_TRUE(Commands(dev).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, UnanswerableRequest,
    ::testing::Values(Unanswerable{"NoResponseTopic", "", "has no response topic"},
                      Unanswerable{"CommandTopic", "vek/test/1a2b/output/0/set",
                                   "not under vek/reply/"},
                      Unanswerable{"Wildcard", "vek/reply/+", "may hold only"}),
    [](const auto& p) { return std::string(p.param.name); });

// A request left retained on the broker would be carried out again at every connect.
TEST_F(RequestTest, ARetainedRequestIsNotCarriedOutWhenTheBridgeConnects) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    {
        RawRequester raw(broker.Port());
        ASSERT_GT(raw.Send(B + "1a2b/request/control",
                           Req("set_outputs", R"(,"outputs":[{"line":0,"on":true}])"),
                           "vek/reply/raw", "c1", /*retain=*/true),
                  0);
        TestClient held(broker.Port(), {B + "1a2b/request/control"});
        ASSERT_TRUE(held.WaitMessage(B + "1a2b/request/control"));
    }
    RawRequester raw(broker.Port());
    StartBridge();
    Connect();
    ASSERT_TRUE(WaitUntil([&] { return runner->LogLinesWith("retained") == 1; }))
        << ::testing::PrintToString(runner->LogLines());
    EXPECT_TRUE(Call(RemoteRequest::ReadConfig("test", 0x1a2b)).ok);
    EXPECT_TRUE(raw.Answers().empty());
    EXPECT_EQ(vek_sim::switch_words(dev), std::vector<uint32_t>{});
}

TEST_F(RequestTest, ARepeatedRequestIdGetsTheFirstAnswerAndRunsOnce) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    StartBridge();
    Connect();
    RawRequester raw(broker.Port());
    vek_sim::clear_log(dev);
    const std::string request = Req("set_outputs", R"(,"outputs":[{"line":3,"on":true}])");
    ASSERT_GT(raw.Send(B + "1a2b/request/control", request, "vek/reply/raw", "first"), 0);
    ASSERT_TRUE(raw.WaitAnswers(1));
    // Switched off in between by someone else; the resend must not switch it on again.
    ASSERT_TRUE(Call(RemoteRequest::SetOutputs("test", 0x1a2b, {{3, false}})).ok);
    ASSERT_GT(raw.Send(B + "1a2b/request/control", request, "vek/reply/raw", "again"), 0);
    ASSERT_TRUE(raw.WaitAnswers(2));
    const auto answers = raw.Answers();
    EXPECT_EQ(answers[0].payload, answers[1].payload);
    EXPECT_EQ(answers[1].correlation, "again");
    EXPECT_EQ(Commands(dev),
              (std::vector<std::vector<uint8_t>>{Bytes({4, 28, 0, 0, 0x40, 0, 0, 0}),    // 3 on
                                                 Bytes({4, 28, 0, 0, 0x80, 0, 0, 0})}))  // 3 off
        << "the resend was carried out again";
    EXPECT_FALSE(vek_sim::state(dev)->lines & (1u << 3));
}

TEST_F(RequestTest, ASwitchThatStopsAnsweringDuringARequestGetsAnErrorAnswer) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    StartBridge();
    Connect();
    ASSERT_TRUE(vek_sim::fail_next(dev, 1000));
    const RemoteResult r = Call(RemoteRequest::ReadConfig("test", 0x1a2b));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, RemoteError::NotAnswering) << r.message;
    EXPECT_NE(r.message.find("1a2b"), std::string::npos) << r.message;

    // Unplugged: the same.
    ASSERT_TRUE(vek_sim::unplug(dev));
    const RemoteResult w = Call(RemoteRequest::WriteUserConfig("test", 0x1a2b, UserWord(1)));
    EXPECT_EQ(w.error, RemoteError::NotAnswering) << w.message;
}

// ---- Names ----------------------------------------------------------------------------

TEST_F(RequestTest, NamesGoToTheBridgesOwnFileAndAreRepublished) {
    PlugSwitch({0x1a2b, 0x460000F4});
    const std::string settings = "[Device 1a2b]\nName = Boiler room\nLine:0 = Pump\n";
    WriteSettings(settings);
    StartBridge(true, {"--state-file", state_path});
    Connect();
    TestClient watch(broker.Port(), {"homeassistant/device/vek_test_1a2b/config"});
    ASSERT_TRUE(watch.WaitConnected());

    const RemoteResult r =
        Call(RemoteRequest::SetNames("test", 0x1a2b, "Cellar", {{1, "Fan"}, {0, ""}}));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.result.Find("name")->text, "Cellar");
    EXPECT_EQ(r.result.Find("lines")->Find("1")->text, "Fan");
    EXPECT_EQ(r.result.Find("lines")->Find("0")->text, "Output #0") << "empty: the default";

    EXPECT_EQ(vek_test::read_file(settings_path), settings) << "the administrator's file";
    const std::string kept = vek_test::read_file(state_path);
    EXPECT_NE(kept.find("[Device 1a2b]"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Name = Cellar"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Line:1 = Fan"), std::string::npos) << kept;

    // Republished: the attributes and Home Assistant's names.
    ASSERT_TRUE(WaitUntil([&] {
        const auto s = client->Find("test", 0x1a2b);
        return s && s->name == "Cellar" && s->line_names[1] == "Fan" &&
               s->line_names[0] == "Output #0";
    }));
    ASSERT_TRUE(watch.WaitFor([](const std::vector<Received>& all) {
        for (const Received& m : all)
            if (m.topic == "homeassistant/device/vek_test_1a2b/config" &&
                m.payload.find("\"name\":\"Fan\"") != std::string::npos &&
                m.payload.find("\"Cellar\"") != std::string::npos)
                return true;
        return false;
    }));

    // A reload reads the settings file again; the names set over the broker still win.
    runner->Get().RequestReload();
    ASSERT_TRUE(WaitUntil([&] { return runner->LogLinesWith("reloading") == 1; }));
    EXPECT_TRUE(Call(RemoteRequest::ReadConfig("test", 0x1a2b)).ok);  // after the reload
    EXPECT_EQ(client->Find("test", 0x1a2b)->name, "Cellar");

    // And so does a new start on the same files.
    client.reset();
    runner.reset();
    StartBridge(true, {"--state-file", state_path});
    Connect();
    EXPECT_TRUE(WaitUntil([&] {
        const auto s = client->Find("test", 0x1a2b);
        return s && s->name == "Cellar" && s->line_names[1] == "Fan";
    }));
}

TEST_F(RequestTest, NamesWithoutAStateFileAreRefusedWithTheKeyToSet) {
    PlugSwitch({0x1a2b, 0x460000F4});
    unsetenv("STATE_DIRECTORY");
    StartBridge();
    Connect();
    const RemoteResult r = Call(RemoteRequest::SetNames("test", 0x1a2b, "Cellar", {}));
    EXPECT_EQ(r.error, RemoteError::NotSaved);
    EXPECT_NE(r.message.find("StateFile"), std::string::npos) << r.message;
    EXPECT_NE(client->Find("test", 0x1a2b)->name, "Cellar");
}

TEST_F(RequestTest, AStateFileThatCannotBeReadIsNeitherUsedNorWrittenOver) {
    PlugSwitch({0x1a2b, 0x460000F4});
    const std::string broken = "[Device 1a2b]\nName = Kept\nthis line is bad\n";
    vek_test::write_file(state_path, broken);
    StartBridge(true, {"--state-file", state_path});
    Connect();
    EXPECT_EQ(runner->LogLinesWith("cannot be read whole"), 1);
    const RemoteResult r = Call(RemoteRequest::SetNames("test", 0x1a2b, "Cellar", {}));
    EXPECT_EQ(r.error, RemoteError::NotSaved) << r.message;
    EXPECT_EQ(vek_test::read_file(state_path), broken);
}

}  // namespace
