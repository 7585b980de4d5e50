// vekctl against the device emulator: every command's output in text and JSON, bad
// arguments, missing and unplugged devices, switches reaching the device in order, the
// watch's change lines and the settings file's manufacturer strings.
#include "vekctl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device_settings.h"
#include "mini_json.h"
#include "test_support.h"
#include "vek_build_config.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace {

using mini_json::Value;

struct Result {
    int code;
    std::string out;
    std::string err;
};

// The first built-in manufacturer string, which the emulator's switches report by default.
std::string vekctl_test_maker() { return link_builtin_manufacturer_names().at(0); }

Value ParseJson(const std::string& text) {
    Value v;
    std::string error;
    EXPECT_TRUE(mini_json::parse(text, &v, &error)) << error << "\n" << text;
    return v;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class VekctlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        link_set_manufacturer_names({});
        settings_path_ = dir_.file("vekmonitor.conf");
        // A system-wide file of the test's own (none until a test writes it).
        original_system_path_ = system_settings_path();
        system_path_ = dir_.file("etc/vekmonitor/vekmonitor.conf");
        set_system_settings_path(system_path_);
    }
    void TearDown() override {
        vek_sim::reset();
        settings_reset_for_testing();
        set_system_settings_path(original_system_path_);
        link_set_manufacturer_names({});
    }

    static int Plug(int32_t id, uint32_t hw_word, uint16_t lines = 0,
                    std::array<uint16_t, 8> counters = {}) {
        return vek_sim::plug_switch(id, hw_word, lines, counters);
    }

    void WriteSettings(const std::string& text) { vek_test::write_file(settings_path_, text); }

    // One run of the tool, as a fresh process would make it (the settings are loaded anew).
    Result Run(std::vector<std::string> args, const vekctl::Runtime& runtime = {}) {
        settings_reset_for_testing();
        args.insert(args.begin(), {"--settings", settings_path_});
        std::ostringstream out;
        std::ostringstream err;
        const int code = vekctl::vekctl_run(args, out, err, runtime);
        return {code, out.str(), err.str()};
    }

    // A switch of the family: the given maker (unset: the first built-in string), path
    // "sim/<number>" and Id.
    static int PlugSwitch(int32_t id, const std::optional<std::wstring>& maker = std::nullopt,
                          const std::function<void(vek_sim::DeviceSpec&)>& change = {}) {
        vek_sim::DeviceSpec spec;
        spec.firmware.id = id;
        spec.manufacturer = maker;
        if (change) change(spec);
        return vek_sim::plug(spec);
    }

    // The bus of the "list --all" tests: one device for each reason a device is not used.
    void PlugOneOfEachKind() {
        PlugSwitch(0x1e61);                     // sim/1: used
        PlugSwitch(0x2b2b, L"Far Away Works");  // sim/2: maker not accepted
        PlugSwitch(0x3c3c, std::nullopt, [](vek_sim::DeviceSpec& s) { s.open_error = EACCES; });
        PlugSwitch(0x4d4d, std::nullopt, [](vek_sim::DeviceSpec& s) {
            s.product = L"Electric circuit switch VEK001 '1";
        });
        PlugSwitch(0x5e5e, std::nullopt, [](vek_sim::DeviceSpec& s) { s.firmware.info_word = 0; });
        PlugSwitch(0x6f6f);  // sim/6: Show = Ignore
        PlugSwitch(0, L"Hobby Electronics Workbench", [](vek_sim::DeviceSpec& s) {
            s.product = L"USB HID Gadget";
            s.serial_missing = true;
        });
        vek_sim::DeviceSpec mouse;  // not of the switches' USB ids: never listed
        mouse.vendor_id = 0x1d57;
        vek_sim::plug(mouse);
        WriteSettings("[Device 6f6f]\nShow = Ignore\n");
    }

    vek_test::TempDir dir_;
    std::string settings_path_;
    std::string original_system_path_;
    std::string system_path_;
};

// ---- Usage ----------------------------------------------------------------------------

TEST_F(VekctlTest, HelpNamesEveryCommandAndSucceeds) {
    const Result r = Run({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* word :
         {"list", "get ID", "set ID LINE on|off", "LINE=on|off", "reset-counters ID", "config ID",
          "watch ID", "--settings", "--json", "--version", "Exit status"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    EXPECT_EQ(r.err, "");
}

TEST_F(VekctlTest, VersionIsTheProjectsVersion) {
    const Result r = Run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("vekctl ") + VEK_VERSION_STRING + "\n");
    EXPECT_EQ(r.err, "");
    vekctl::Runtime demo;
    demo.program = "vekctl-demo";
    EXPECT_EQ(Run({"list", "--version"}, demo).out,
              std::string("vekctl-demo ") + VEK_VERSION_STRING + "\n");
}

struct UsageCase {
    std::vector<std::string> args;
    const char* message;  // part of the one line on standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << "vekctl";
    for (const std::string& a : c.args) *os << " '" << a << "'";
}

class VekctlUsage : public VekctlTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(VekctlUsage, BadUsageExitsTwoWithOneLine) {
    const int dev = Plug(0x1e61, 0x460000F4);  // slot 0 input, slot 1 output
    vek_sim::clear_log(dev);
    const Result r = Run(GetParam().args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("vekctl: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(vek_sim::switch_words(dev), std::vector<uint32_t>{}) << "nothing may be switched";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VekctlUsage,
    ::testing::Values(
        UsageCase{{}, "no command"}, UsageCase{{"frobnicate"}, "unknown command"},
        UsageCase{{"--verbose", "list"}, "unknown option --verbose"},
        UsageCase{{"list", "extra"}, "list takes no arguments"},
        UsageCase{{"get"}, "usage: get ID"}, UsageCase{{"get", "1e61", "1e62"}, "usage: get ID"},
        UsageCase{{"get", "xyz"}, "bad device Id \"xyz\""}, UsageCase{{"get", ""}, "bad device Id"},
        UsageCase{{"get", "1e61 "}, "bad device Id"},
        UsageCase{{"get", "100000000"}, "bad device Id"},
        UsageCase{{"config", "0x"}, "bad device Id"},
        UsageCase{{"reset-counters", "g1"}, "bad device Id"},
        UsageCase{{"watch"}, "usage: watch ID"},
        UsageCase{{"watch", "1e61", "nope"}, "bad device Id \"nope\""},
        UsageCase{{"set", "1e61"}, "usage: set"},
        UsageCase{{"set", "1e61", "12", "on"}, "bad line \"12\""},
        UsageCase{{"set", "1e61", "-1=on"}, "bad line \"-1\""},
        UsageCase{{"set", "1e61", "one=on"}, "bad line \"one\""},
        UsageCase{{"set", "1e61", "2", "yes"}, "bad state \"yes\""},
        UsageCase{{"set", "1e61", "2=ON"}, "bad state \"ON\""},
        UsageCase{{"set", "1e61", "1=on", "2"}, "line 2 needs a state"},
        // A bad pair late in the list: the earlier pairs are not sent either.
        UsageCase{{"set", "1e61", "1=on", "2=on", "3=of"}, "bad state \"of\""},
        // Line 5 belongs to the input module in slot 0.
        UsageCase{{"set", "1e61", "0=on", "5=on"}, "line 5 of device 1e61 is not an output"},
        UsageCase{{"get", "--all", "1e61"}, "--all goes with list only"},
        UsageCase{{"--system", "list"}, "--system goes with accept only"},
        UsageCase{{"accept"}, "usage: accept [--system] STRING"},
        UsageCase{{"accept", "A", "B"}, "usage: accept [--system] STRING"},
        UsageCase{{"accept", ""}, "\"\" cannot be a manufacturer string"},
        UsageCase{{"accept", "Caf\xc3\xa9 Switches"}, "compared as 7-bit printable text"}),
    [](const ::testing::TestParamInfo<UsageCase>& param) {
        return "Case" + std::to_string(param.index);
    });

TEST_F(VekctlTest, DeviceIdsAreReadInHexadecimalAsShown) {
    struct IdCase {
        const char* text;
        bool ok;
        int32_t id;
    };
    const IdCase cases[] = {
        {"1e61", true, 0x1e61},
        {"1E61", true, 0x1e61},
        {"0x1e61", true, 0x1e61},
        {" 00a3", true, 0xa3},
        {"7fffffff", true, 0x7fffffff},
        {"ffffffff", true, -1},  // as "%04x" shows the Id -1 of a device without serial
        {"-1", true, -1},
        {"80000000", true, INT32_MIN},
        {"-80000001", false, 0},
        {"1e61x", false, 0},
        {"", false, 0},
        {"+", false, 0},
    };
    for (const IdCase& c : cases) {
        int32_t id = 12345;
        EXPECT_EQ(vekctl::parse_device_id(c.text, &id), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
}

// ---- Devices missing or gone ----------------------------------------------------------

TEST_F(VekctlTest, MissingAndUnpluggedDevicesExitOne) {
    const int dev = Plug(0x1e61, 0x460000F4);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"get", "1e62"}, {"set", "1e62", "0", "on"}, {"config", "1e62"}, {"watch", "1e62"}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_EQ(r.err, "vekctl: device 1e62 not found\n") << args[0];
    }

    ASSERT_TRUE(vek_sim::unplug(dev));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"get", "1e61"},
                                               {"set", "1e61", "0=on"},
                                               {"reset-counters", "1e61"},
                                               {"config", "1e61"},
                                               {"watch", "1e61"}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_EQ(r.err, "vekctl: device 1e61 not found\n") << args[0];
        EXPECT_EQ(r.out, "");
    }
    const Result list = Run({"list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(Lines(list.out).size(), 1u) << "header only:\n" << list.out;
    EXPECT_EQ(list.err.rfind("vekctl: No switch found.", 0), 0u) << list.err;
}

// With nothing on the bus, each form of "list" says so in one line on standard error and
// keeps its output what a script expects (the header, an empty array).
TEST_F(VekctlTest, ListOnAnEmptyBusSaysSoOnStandardError) {
    const std::string no_switch =
        "vekctl: No switch found. \"vekctl list --all\" says for every device 16c0:05df why it "
        "is not used; see \"Permissions\" in the README, or PERMISSIONS in man vekmonitor\n";
    const std::string no_device = "vekctl: No USB HID device 16c0:05df found.\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;  // "HEADER" for the table's header line alone
        std::string err;
    } const cases[] = {
        {{"list"}, "HEADER", no_switch},
        {{"--json", "list"}, "[]\n", no_switch},
        {{"list", "--all"}, "", no_device},
        {{"--json", "list", "--all"}, "[]\n", no_device},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, 0) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
        if (c.out == "HEADER")
            EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
        else
            EXPECT_EQ(r.out, c.out) << c.args.back();
    }
    // An Id the settings keep shown is not a switch found.
    WriteSettings("[Device 00ff]\nShow = Always\n");
    const Result r = Run({"list"});
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
    EXPECT_EQ(r.err, no_switch);
}

TEST_F(VekctlTest, SettingsMayHideDevicesFromTheToolOnlyWithIgnore) {
    Plug(0x1e61, 0x00);
    Plug(0x0c01, 0x00);
    WriteSettings("[Device 1e61]\nShow = Ignore\n\n[Device 0c01]\nShow = Never\n");
    EXPECT_EQ(Run({"get", "1e61"}).code, 1);
    EXPECT_EQ(Run({"get", "0c01"}).code, 0)
        << "a device hidden from the window is still scriptable";
}

// ---- list -----------------------------------------------------------------------------

TEST_F(VekctlTest, ListShowsDevicesAndAlwaysShownIdsInTextAndJson) {
    vek_sim::DeviceSpec spec;
    spec.firmware.id = 0x1a2b;
    spec.firmware.hw_word = 0x460000F4;
    spec.firmware.info_word = 0x0102;
    vek_sim::plug(spec);
    spec.firmware.id = 0x0c01;
    spec.firmware.hw_word = 0x44;
    spec.firmware.info_word = 0xBEEF;
    vek_sim::plug(spec);
    WriteSettings(
        "[Device 1a2b]\nName = Boiler room\n\n[Device 00ff]\nShow = Always\nName = \"Shed\"\n");

    const Result text = Run({"list"});
    ASSERT_EQ(text.code, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 4u) << text.out;
    EXPECT_EQ(lines[0].rfind("ID", 0), 0u);
    // The scan lists the devices in reverse enumeration order, as the program does.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("0c01 +yes +input +input +0000beef +default +Device #0c01")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex("1a2b +yes +input +output +00000102 +default +Boiler room")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("00ff +no +none +none +- +always +.*Shed.*")))
        << lines[3];

    const Result json = Run({"list", "--json"});
    ASSERT_EQ(json.code, 0);
    const Value v = ParseJson(json.out);
    ASSERT_EQ(v.kind, Value::Array);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1]["id"].text, "1a2b");
    EXPECT_EQ(v[1]["name"].text, "Boiler room");
    EXPECT_TRUE(v[1]["connected"].boolean);
    EXPECT_EQ(v[1]["slots"][0]["slot"].number, 0);
    EXPECT_EQ(v[1]["slots"][0]["module"].text, "input");
    EXPECT_EQ(v[1]["slots"][1]["code"].number, 15);
    EXPECT_EQ(v[1]["slots"][1]["module"].text, "output");
    // Every line the switch has, by number: its own four outputs and both modules' lines.
    EXPECT_EQ(v[1]["lines"].size(), 12u);
    EXPECT_EQ(v[1]["lines"]["4"].text, "Input #0");
    EXPECT_EQ(v[1]["lines"]["11"].text, "Output #11");
    EXPECT_EQ(v[1]["info_word"].text, "00000102");
    EXPECT_EQ(v[2]["id"].text, "00ff");
    EXPECT_EQ(v[2]["connected"].kind, Value::Bool);
    EXPECT_FALSE(v[2]["connected"].boolean);
    EXPECT_EQ(v[2]["info_word"].kind, Value::Null);
    EXPECT_EQ(v[2]["show"].text, "always");
    EXPECT_EQ(v[2]["lines"].size(), 4u) << "no module is known: the four own outputs";
}

// A slot reads the same in "list" (from the settings) and in "config" (from the device).
TEST_F(VekctlTest, SlotsHaveOneShapeInListAndConfig) {
    Plug(0x1e61, 0x460000F4);
    const Value list = ParseJson(Run({"--json", "list"}).out);
    const Value config = ParseJson(Run({"--json", "config", "1e61"}).out);
    ASSERT_EQ(list.size(), 1u);
    for (size_t slot = 0; slot < 2; ++slot) {
        const Value& a = list[0]["slots"][slot];
        const Value& b = config["slots"][slot];
        EXPECT_EQ(a.size(), 3u);
        EXPECT_EQ(b.size(), 3u);
        for (const char* key : {"slot", "code"}) EXPECT_EQ(a[key].number, b[key].number) << key;
        EXPECT_EQ(a["module"].text, b["module"].text);
    }
}

TEST_F(VekctlTest, ListOfAnEmptyBusIsAnEmptyJsonArray) {
    const Result r = Run({"--json", "list"});
    EXPECT_EQ(r.code, 0);
    const Value v = ParseJson(r.out);
    EXPECT_EQ(v.kind, Value::Array);
    EXPECT_EQ(v.size(), 0u);
}

// ---- get ------------------------------------------------------------------------------

TEST_F(VekctlTest, GetShowsLinesInputsAndCountersWithTheirNames) {
    // Slot 0 input, slot 1 output: outputs 0 and 9 on (bits 0 and 13), input 1 on (bit 9).
    Plug(0x1e61, 0x460000F4, 0b0010'0010'0000'0001, {5, 0, 65535, 0, 0, 0, 0, 0});
    WriteSettings("[Device 1e61]\nName = Pumps\nLine:0 = Main \"pump\"\nLine:5 = Door\n");

    const Result text = Run({"get", "1e61"});
    ASSERT_EQ(text.code, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 2u + 12u) << text.out;
    EXPECT_EQ(lines[0], "[1e61] Pumps");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("0 +output +- +on +- +Main \"pump\"")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("1 +output +- +off +- +Output #1")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("4 +input +0 +off +5 +Input #0")))
        << lines[6];
    EXPECT_TRUE(std::regex_match(lines[7], std::regex("5 +input +1 +on +0 +Door"))) << lines[7];
    EXPECT_TRUE(std::regex_match(lines[8], std::regex("6 +input +2 +off +65535 +Input #2")))
        << lines[8];
    EXPECT_TRUE(std::regex_match(lines[11], std::regex("9 +output +- +on +- +Output #9")))
        << lines[11];

    const Result json = Run({"get", "1e61", "--json"});
    ASSERT_EQ(json.code, 0);
    const Value v = ParseJson(json.out);
    EXPECT_EQ(v["id"].text, "1e61");
    EXPECT_EQ(v["name"].text, "Pumps");
    ASSERT_EQ(v["outputs"].size(), 8u);
    EXPECT_EQ(v["outputs"][0]["name"].text, "Main \"pump\"");
    EXPECT_TRUE(v["outputs"][0]["on"].boolean);
    EXPECT_EQ(v["outputs"][5]["line"].number, 9);
    EXPECT_TRUE(v["outputs"][5]["on"].boolean);
    ASSERT_EQ(v["inputs"].size(), 4u);
    EXPECT_EQ(v["inputs"][1]["line"].number, 5);
    EXPECT_TRUE(v["inputs"][1]["on"].boolean);
    EXPECT_EQ(v["inputs"][1]["name"].text, "Door");
    EXPECT_EQ(v["inputs"][2]["counter"].number, 65535);
}

TEST_F(VekctlTest, GetOfSlotOneInputsNumbersThemFourToSeven) {
    // No module in slot 0, input module in slot 1: its lines are 8..11, inputs 4..7.
    Plug(0x7775, 0x40, 0b0010'0000'0000'0000, {0, 0, 0, 0, 5, 0, 300, 42});
    const Result r = Run({"--json", "get", "7775"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Value v = ParseJson(r.out);
    ASSERT_EQ(v["outputs"].size(), 4u);
    ASSERT_EQ(v["inputs"].size(), 4u);
    EXPECT_EQ(v["inputs"][0]["input"].number, 4);
    EXPECT_EQ(v["inputs"][0]["line"].number, 8);
    EXPECT_EQ(v["inputs"][0]["counter"].number, 5);
    EXPECT_TRUE(v["inputs"][1]["on"].boolean);
    EXPECT_EQ(v["inputs"][3]["counter"].number, 42);
}

// Names are bytes: valid UTF-8 goes out as it is (escaped: what JSON requires, and the
// control characters DEL and U+0080..U+009F, which a terminal acts on), anything else is
// read as Latin-1, as the window shows it.
struct JsonNameCase {
    const char* label;
    const char* stored;   // bytes in the settings file
    const char* decoded;  // what a JSON reader gets back
    const char* raw;      // appears literally in the output
};

class VekctlJsonNames : public VekctlTest, public ::testing::WithParamInterface<JsonNameCase> {};

TEST_P(VekctlJsonNames, NameReadsBackAsTheWindowShowsIt) {
    Plug(0x1e61, 0x00);
    WriteSettings(std::string("[Device 1e61]\nName = ") + GetParam().stored + "\n");
    const Result r = Run({"--json", "get", "1e61"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(ParseJson(r.out)["name"].text, GetParam().decoded);
    EXPECT_NE(r.out.find(GetParam().raw), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Names, VekctlJsonNames,
    ::testing::Values(JsonNameCase{"Utf8Kept",
                                   "K\xc3\xbc"
                                   "che",
                                   "K\xc3\xbc"
                                   "che",
                                   "\"K\xc3\xbc"
                                   "che\""},
                      JsonNameCase{"EscapesOnlyWhatJsonNeeds", "Tab\there \\ \"q\"",
                                   "Tab\there \\ \"q\"", "Tab\\there \\\\ \\\"q\\\""},
                      JsonNameCase{"Latin1Fallback", "\xe9t\xe9", "\xc3\xa9t\xc3\xa9",
                                   "\xc3\xa9t\xc3\xa9"},
                      JsonNameCase{"EncodedSurrogate", "a\xed\xa0\x80", "a\xc3\xad\xc2\xa0\xc2\x80",
                                   "a\xc3\xad\xc2\xa0\\u0080"},
                      JsonNameCase{"AboveU10FFFF", "\xf4\x90\x80\x80",
                                   "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80", "\xc3\xb4\\u0090\\u0080"}),
    [](const ::testing::TestParamInfo<JsonNameCase>& p) { return std::string(p.param.label); });

// ---- set and reset-counters -----------------------------------------------------------

TEST_F(VekctlTest, SeveralSwitchesReachTheDeviceInTheOrderGiven) {
    const int dev = Plug(0x1e61, 0x460000F4);  // slot 1 output: lines 8..11 are outputs
    vek_sim::clear_log(dev);
    const Result r = Run({"set", "1e61", "9=on", "2=off", "0", "on", "2=on", "11=off"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(vek_sim::switch_words(dev),
              (std::vector<uint32_t>{link_switch_word(9, true), link_switch_word(2, false),
                                     link_switch_word(0, true), link_switch_word(2, true),
                                     link_switch_word(11, false)}));
    const auto fw = vek_sim::state(dev);
    ASSERT_TRUE(fw.has_value());
    EXPECT_EQ(fw->lines & 0b0010'0000'0000'0101, 0b0010'0000'0000'0101) << "lines 0, 2 and 9 on";

    const Result single = Run({"set", "1e61", "0", "off"});
    EXPECT_EQ(single.code, 0);
    EXPECT_EQ(vek_sim::switch_words(dev).back(), link_switch_word(0, false));
}

TEST_F(VekctlTest, ResetCountersFetchesTheCounterReport) {
    const int dev = Plug(0x1e61, 0x44, 0, {3, 4, 5, 6, 7, 8, 9, 10});
    vek_sim::clear_log(dev);
    const Result r = Run({"reset-counters", "1e61"});
    ASSERT_EQ(r.code, 0) << r.err;
    int counter_reports = 0;
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev))
        counter_reports += t.kind == vek_sim::TransferKind::GetFeature && t.report_id == 6;
    EXPECT_EQ(counter_reports, 1);
}

// ---- config ---------------------------------------------------------------------------

TEST_F(VekctlTest, ConfigDecodesTheWordsAndRegisters) {
    vek_sim::DeviceSpec spec;
    spec.firmware.id = 0x1e61;
    spec.firmware.info_word = 0x0102;
    spec.firmware.hw_word = 0x460000F4;
    spec.firmware.user_word = 0x00C4011E;
    spec.firmware.registers = {0x12345678, 0, 0, 0, 0, 0, 0, 0x40000001};
    vek_sim::plug(spec);

    const Result text = Run({"config", "1e61"});
    ASSERT_EQ(text.code, 0) << text.err;
    for (const char* expected :
         {"Info word: 00000102\n", "Hardware config: 460000f4\n", "  Slot 0: Input\n",
          "  Slot 1: Output\n", "  Tact length: 17920\n", "User configuration: 00c4011e\n",
          "  [x] Scan 1-Wire bus\n", "  [x] Output 1-Wire IDs on connection\n",
          "  [ ] Output 1-Wire IDs on disconnection\n",
          "  [x] Scan E-regs for temperature events\n", "  [ ] Send output stream to COM-port\n",
          "  [x] Enable USB output stream\n", "  Input line delay: 30\n",
          "  R0: 12345678  <<ON>> 3478  <<OFF>> 3456  Keep counter's parity\n",
          "  R1: 00000000  <<ON>> 0000  <<OFF>> 0000\n",
          "  R7: 40000001  <<ON>> 0001  <<OFF>> 0000  Increment counter when looped\n"})
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "in\n" << text.out;

    const Result json = Run({"--json", "config", "1e61"});
    ASSERT_EQ(json.code, 0);
    const Value v = ParseJson(json.out);
    EXPECT_EQ(v["hardware_word"].text, "460000f4");
    EXPECT_EQ(v["user_word"].text, "00c4011e");
    EXPECT_EQ(v["info_word"].text, "00000102");
    EXPECT_EQ(v["slots"][0]["module"].text, "input");
    EXPECT_EQ(v["slots"][1]["code"].number, 15);
    EXPECT_EQ(v["tact_length"].number, 17920);
    EXPECT_EQ(v["input_line_delay"].number, 30);
    // Options by stable keys, not by the dialogs' labels.
    EXPECT_EQ(v["options"].size(), 8u);
    EXPECT_TRUE(v["options"]["scan_1wire_bus"].boolean);
    EXPECT_TRUE(v["options"]["enable_usb_output_stream"].boolean);
    EXPECT_FALSE(v["options"]["send_output_stream_to_com_port"].boolean);
    EXPECT_TRUE(v["options"]["scan_eregs_for_temperature_events"].boolean);
    ASSERT_EQ(v["registers"].size(), 8u);
    EXPECT_EQ(v["registers"][0]["value"].text, "12345678");
    EXPECT_EQ(v["registers"][0]["on_action"].text, "3478");
    EXPECT_EQ(v["registers"][0]["off_action"].text, "3456");
    EXPECT_TRUE(v["registers"][0]["options"]["keep_counter_parity"].boolean);
    EXPECT_EQ(v["registers"][0]["options"].size(), 5u);
    EXPECT_TRUE(v["registers"][7]["options"]["increment_counter_when_looped"].boolean);
    const std::regex snake("[a-z][a-z0-9]*(_[a-z0-9]+)*");
    for (const Value* options : {&v["options"], &v["registers"][3]["options"]}) {
        for (const auto& [key, value] : options->members) {
            EXPECT_TRUE(std::regex_match(key, snake)) << key;
            EXPECT_EQ(value.kind, Value::Bool) << key;
        }
    }
}

TEST_F(VekctlTest, ConfigNamesAnUnknownSlotCode) {
    Plug(0x1e61, 0x0000007A);
    const Result r = Run({"config", "1e61"});
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("  Slot 0: Unknown (10)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Slot 1: Unknown (7)\n"), std::string::npos) << r.out;
}

// config --set: each word written once, built from what the device holds as the dialogs
// build it, then shown as the device holds it afterwards.
TEST_F(VekctlTest, ConfigSetWritesTheFieldsAndShowsWhatTheDeviceHolds) {
    const int dev = PlugSwitch(0x1e61, std::nullopt, [](vek_sim::DeviceSpec& s) {
        s.firmware.user_word = 0x00C4011E;
        s.firmware.registers[3] = 0x00003478;
    });
    vek_sim::clear_log(dev);
    const Result r =
        Run({"config", "1e61", "--set", "input_line_delay=5", "--set",
             "registers.3.keep_counter_parity=on", "--set", "enable_usb_output_stream=off"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::vector<uint8_t>> sent;
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev))
        if (t.kind == vek_sim::TransferKind::SendFeature) sent.push_back(t.data);
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{4, 22, 0, 0, 0x05, 0x00, 0xC4, 0x00},
                                                       {4, 24, 3, 0, 0x78, 0x34, 0x00, 0x10}}));
    EXPECT_NE(r.out.find("  Input line delay: 5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("R3: 10003478"), std::string::npos) << r.out;

    // The hardware word only with the confirmation word.
    vek_sim::clear_log(dev);
    const Result unconfirmed = Run({"config", "1e61", "--set", "slot1=none"});
    EXPECT_EQ(unconfirmed.code, 2);
    EXPECT_NE(unconfirmed.err.find("--confirm ljfpbi"), std::string::npos) << unconfirmed.err;
    EXPECT_TRUE(vek_sim::transfer_log(dev).empty()) << "nothing was even read";
    const Result confirmed =
        Run({"--json", "config", "1e61", "--set", "slot1=none", "--confirm", "ljfpbi"});
    ASSERT_EQ(confirmed.code, 0) << confirmed.err;
    EXPECT_EQ(ParseJson(confirmed.out)["hardware_word"].text, "46000004");
    EXPECT_EQ(vek_sim::state(dev)->hw_word, 0x46000004u);
}

// ---- watch ----------------------------------------------------------------------------

class VekctlWatch : public VekctlTest {
  protected:
    // Runs watch; the script is called on every turn of the watch's loop with the lines
    // printed so far, and ends the watch by returning false. The watch's switches are
    // polled by threads of their own, so the script waits for what it wants to see rather
    // than counting turns; a script that waits in vain ends after the bound.
    Result Watch(std::vector<std::string> args,
                 std::function<bool(const std::vector<std::string>& printed)> script,
                 std::chrono::seconds bound = std::chrono::seconds(20)) {
        settings_reset_for_testing();
        args.insert(args.begin(), {"--settings", settings_path_});
        std::ostringstream out;
        std::ostringstream err;
        std::atomic<bool> stop{false};
        const auto end = std::chrono::steady_clock::now() + bound;
        vekctl::Runtime rt;
        rt.stop = &stop;
        rt.poll_interval = std::chrono::milliseconds(5);
        rt.on_tick = [&] {
            if (!script(Lines(out.str())) || std::chrono::steady_clock::now() > end) stop = true;
        };
        const int code = vekctl::vekctl_run(args, out, err, rt);
        return {code, out.str(), err.str()};
    }

    static std::string Strip(const std::string& line) {
        static const std::regex stamp("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
        return std::regex_replace(line, stamp, "");
    }
    static std::vector<std::string> Events(const std::string& out) {
        std::vector<std::string> events;
        for (const std::string& line : Lines(out)) events.push_back(Strip(line));
        return events;
    }
    static bool Printed(const std::vector<std::string>& printed, const std::string& event) {
        return std::any_of(printed.begin(), printed.end(), [&](const std::string& line) {
            return line.size() >= event.size() &&
                   line.compare(line.size() - event.size(), event.size(), event) == 0;
        });
    }
};

TEST_F(VekctlWatch, PrintsOneTimeStampedLinePerChange) {
    const int a = Plug(0x1e61, 0x460000F4, 0b0000'0000'0000'0001, {7, 0, 0, 0, 0, 0, 0, 0});
    const int b = Plug(0x0c01, 0x44);
    WriteSettings("[Device 1e61]\nLine:5 = Door\n");

    int step = 0;
    const Result r = Watch({"watch", "1e61", "0c01"}, [&](const std::vector<std::string>& p) {
        // Each change once the one before it was printed.
        if (step == 0 && Printed(p, "1e61 counter 0 7 Input #0")) {
            vek_sim::set_input(a, 1, true);  // line 5: input 1, its counter goes to 1
            ++step;
        } else if (step == 1 && Printed(p, "1e61 counter 1 1 Door")) {
            vek_sim::set_input(b, 6, true);  // second device, slot 1's input 6
            ++step;
        } else if (step == 2 && Printed(p, "0c01 counter 6 1 Input #6")) {
            vek_sim::set_input(a, 1, false);
            ++step;
        }
        return !(step == 3 && Printed(p, "1e61 input 1 off Door"));
    });
    ASSERT_EQ(r.code, 0) << r.err;
    // The first poll reports what is on (as a panel shows it), then each change once.
    EXPECT_EQ(Events(r.out), (std::vector<std::string>{
                                 "1e61 output 0 on Output #0",
                                 "1e61 counter 0 7 Input #0",
                                 "1e61 input 1 on Door",
                                 "1e61 counter 1 1 Door",
                                 "0c01 input 6 on Input #6",
                                 "0c01 counter 6 1 Input #6",
                                 "1e61 input 1 off Door",
                             }));
}

TEST_F(VekctlWatch, ReportsADeviceThatGoesAndComesBack) {
    const int a = Plug(0x1e61, 0x44);
    int step = 0;
    const Result r = Watch({"watch", "1e61"}, [&](const std::vector<std::string>& p) {
        if (step == 0) {
            vek_sim::unplug(a);
            ++step;
        } else if (step == 1 && Printed(p, "1e61 disconnected")) {
            vek_sim::set_input(a, 0, true);  // changes while away
            vek_sim::replug(a);
            ++step;
        }
        return !Printed(p, "1e61 counter 0 1 Input #0");
    });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Events(r.out), (std::vector<std::string>{
                                 "1e61 disconnected",
                                 "1e61 connected",
                                 "1e61 input 0 on Input #0",
                                 "1e61 counter 0 1 Input #0",
                             }));
}

// A watched switch that hangs is told disconnected while its transfer still waits, and the
// other watched switch's changes are printed meanwhile.
TEST_F(VekctlWatch, AHungSwitchHoldsUpNoOther) {
    const int hung = Plug(0x1e61, 0x44);
    const int other = Plug(0x0c01, 0x44);
    int step = 0;
    const Result r = Watch({"watch", "1e61", "0c01"}, [&](const std::vector<std::string>& p) {
        if (step == 0) {
            vek_sim::set_hang(hung, vek_sim::kHangForever);
            ++step;
        } else if (step == 1 && Printed(p, "1e61 disconnected")) {
            EXPECT_EQ(vek_sim::blocked_transfers(hung), 1);
            vek_sim::set_input(other, 3, true);
            ++step;
        } else if (step == 2 && Printed(p, "0c01 counter 3 1 Input #3")) {
            vek_sim::set_hang(hung, std::chrono::milliseconds(0));
            ++step;
        }
        return !(step == 3 && Printed(p, "1e61 connected"));
    });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Events(r.out), (std::vector<std::string>{
                                 "1e61 disconnected",
                                 "0c01 input 3 on Input #3",
                                 "0c01 counter 3 1 Input #3",
                                 "1e61 connected",
                             }));
}

TEST_F(VekctlWatch, JsonLinesParseBack) {
    const int a = Plug(0x1e61, 0x460000F4);
    bool switched = false;
    const Result r = Watch({"--json", "watch", "1e61"}, [&](const std::vector<std::string>& p) {
        if (!switched) vek_sim::set_input(a, 2, true);
        switched = true;
        return p.size() < 2;
    });
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const Value input = ParseJson(lines[0]);
    // RFC 3339 with milliseconds and the UTC offset.
    EXPECT_TRUE(std::regex_match(
        input["time"].text,
        std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d")))
        << input["time"].text;
    EXPECT_EQ(input["id"].text, "1e61");
    EXPECT_EQ(input["event"].text, "input");
    EXPECT_EQ(input["input"].number, 2);
    EXPECT_EQ(input["line"].number, 6);
    EXPECT_TRUE(input["on"].boolean);
    EXPECT_EQ(input["name"].text, "Input #2");
    const Value counter = ParseJson(lines[1]);
    EXPECT_EQ(counter["event"].text, "counter");
    EXPECT_EQ(counter["value"].number, 1);
}

// ---- Settings -------------------------------------------------------------------------

// The built-in strings, the system-wide file's and the settings file's are accepted
// together: a [Link] section adds to the others and takes nothing away.
TEST_F(VekctlTest, ManufacturerListsAddUp) {
    PlugSwitch(0x1e61, L"Other Maker Ltd http://www.other-maker.example.com");
    PlugSwitch(0x0c01);  // the first built-in string
    PlugSwitch(0x7775, L"Plant Maker");

    const auto ids = [&] {
        std::vector<std::string> found;
        const Value v = ParseJson(Run({"--json", "list"}).out);
        for (const Value& d : v.items) found.push_back(d["id"].text);
        std::sort(found.begin(), found.end());
        return found;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids(), V{"0c01"}) << "built-in list";
    WriteSettings("[Link]\nManufacturer = Other Maker Ltd http://www.other-maker.example.com\n");
    EXPECT_EQ(ids(), (V{"0c01", "1e61"})) << "the section adds to the built-in list";
    std::filesystem::create_directories(std::filesystem::path(system_path_).parent_path());
    vek_test::write_file(system_path_, "[Link]\nManufacturer = Plant Maker\n");
    EXPECT_EQ(ids(), (V{"0c01", "1e61", "7775"})) << "the system-wide list adds too";
    WriteSettings("[Link]\nDeclined = Plant Maker\n");
    EXPECT_EQ(ids(), (V{"0c01", "7775"})) << "a decline takes nothing away";
}

TEST_F(VekctlTest, ListAllExplainsEveryDevice) {
    PlugOneOfEachKind();
    const std::string maker = vekctl_test_maker();
    const Result r = Run({"list", "--all"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "sim/1  Id 1e61  used\n"
              "    manufacturer  \"" +
                  maker +
                  "\"\n"
                  "    product       \"Electric circuit switch VEK0xx\"\n"
                  "    serial        \"1:2:1e61\"\n"
                  "\n"
                  "sim/2  Id 2b2b  not used: maker not accepted\n"
                  "    manufacturer  \"Far Away Works\"\n"
                  "    product       \"Electric circuit switch VEK0xx\"\n"
                  "    serial        \"1:2:2b2b\"\n"
                  "    to use it: vekctl accept 'Far Away Works'\n"
                  "\n"
                  "sim/3  Id 3c3c  not used: cannot be opened (Permission denied)\n"
                  "    manufacturer  \"" +
                  maker +
                  "\"\n"
                  "    product       \"Electric circuit switch VEK0xx\"\n"
                  "    serial        \"1:2:3c3c\"\n"
                  "    see \"Permissions\" in the README, or PERMISSIONS in man vekmonitor\n"
                  "\n"
                  "sim/4  Id 4d4d  not used: restricted product\n"
                  "    manufacturer  \"" +
                  maker +
                  "\"\n"
                  "    product       \"Electric circuit switch VEK001 '1\"\n"
                  "    serial        \"1:2:4d4d\"\n"
                  "\n"
                  "sim/5  Id 5e5e  not used: no info word\n"
                  "    manufacturer  \"" +
                  maker +
                  "\"\n"
                  "    product       \"Electric circuit switch VEK0xx\"\n"
                  "    serial        \"1:2:5e5e\"\n"
                  "\n"
                  "sim/6  Id 6f6f  not used: Show = Ignore\n"
                  "    manufacturer  \"" +
                  maker +
                  "\"\n"
                  "    product       \"Electric circuit switch VEK0xx\"\n"
                  "    serial        \"1:2:6f6f\"\n"
                  "\n"
                  "sim/7  no Id  not used: other product\n"
                  "    manufacturer  \"Hobby Electronics Workbench\"\n"
                  "    product       \"USB HID Gadget\"\n"
                  "    serial        (none)\n");
    // Looking is not using: nothing was sent to the devices whose maker or product is not
    // accepted, nor to the one that could not be opened.
    for (int dev : {2, 3, 7}) EXPECT_TRUE(vek_sim::transfer_log(dev).empty()) << "sim/" << dev;
    EXPECT_EQ(vek_sim::open_handle_count(), 0);

    const Value v = ParseJson(Run({"--json", "list", "--all"}).out);
    ASSERT_EQ(v.items.size(), 7u);
    struct Row {
        const char* id;  // "" for null
        bool used;
        const char* reason;  // "" for null
        const char* open_error;
    } rows[] = {{"1e61", true, "", ""},
                {"2b2b", false, "maker_not_accepted", ""},
                {"3c3c", false, "cannot_open", "Permission denied"},
                {"4d4d", false, "restricted", ""},
                {"5e5e", false, "no_info_word", ""},
                {"6f6f", false, "show_ignore", ""},
                {"", false, "other_product", ""}};
    for (size_t i = 0; i < 7; ++i) {
        const Value& d = v.items[i];
        SCOPED_TRACE(i);
        for (const char* key :
             {"path", "id", "manufacturer", "product", "serial", "used", "reason", "open_error"})
            EXPECT_TRUE(d.has(key)) << key;
        EXPECT_EQ(d["path"].text, "sim/" + std::to_string(i + 1));
        EXPECT_EQ(d["id"].kind == Value::Null ? "" : d["id"].text, rows[i].id);
        EXPECT_EQ(d["used"].boolean, rows[i].used);
        EXPECT_EQ(d["reason"].kind == Value::Null ? "" : d["reason"].text, rows[i].reason);
        EXPECT_EQ(d["open_error"].kind == Value::Null ? "" : d["open_error"].text,
                  rows[i].open_error);
    }
    EXPECT_EQ(v.items[1]["manufacturer"].text, "Far Away Works");
    EXPECT_EQ(v.items[6]["product"].text, "USB HID Gadget");
    EXPECT_EQ(v.items[6]["serial"].kind, Value::Null);

    vek_sim::reset();
    const Result none = Run({"list", "--all"});
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "vekctl: No USB HID device 16c0:05df found.\n");
    EXPECT_EQ(Run({"--json", "list", "--all"}).out, "[]\n");
}

// The plain list is not silent about a switch the user can do something about: one line
// each on standard error (a maker to accept, a node to give access to); the rest stays
// for "list --all".
TEST_F(VekctlTest, ListTellsWhatItCannotUse) {
    PlugOneOfEachKind();
    PlugSwitch(0x7a7a, L"Far Away Works");  // left out by the settings: not talked about
    WriteSettings("[Device 6f6f]\nShow = Ignore\n\n[Device 7a7a]\nShow = Ignore\n");
    const Result r = Run({"list"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err,
              "vekctl: switch 2b2b at sim/2 is not used: its maker \"Far Away Works\" is not "
              "accepted (to use it: vekctl accept 'Far Away Works')\n"
              "vekctl: switch 3c3c at sim/3 is not used: cannot be opened (Permission denied); see "
              "\"Permissions\" in the README, or PERMISSIONS in man vekmonitor\n");
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;  // the header and the one switch in use
    EXPECT_EQ(lines[1].rfind("1e61 ", 0), 0u) << r.out;
}

struct UnusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* err;
};

void PrintTo(const UnusedCase& c, std::ostream* os) { *os << c.name; }

class VekctlUnusedSwitch : public VekctlTest, public ::testing::WithParamInterface<UnusedCase> {};

// A command for a switch that is on the bus but not used says why, not "not found".
TEST_P(VekctlUnusedSwitch, SaysWhyItIsNotUsed) {
    PlugOneOfEachKind();
    const Result r = Run(GetParam().args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VekctlUnusedSwitch,
    ::testing::Values(
        UnusedCase{"CannotOpen",
                   {"get", "3c3c"},
                   "vekctl: device 3c3c is not used: cannot be opened (Permission denied); see "
                   "\"Permissions\" in the README, or PERMISSIONS in man vekmonitor\n"},
        UnusedCase{"MakerNotAccepted",
                   {"set", "2b2b", "0=on"},
                   "vekctl: device 2b2b is not used: its maker \"Far Away Works\" is not accepted "
                   "(to use it: vekctl accept 'Far Away Works')\n"},
        UnusedCase{"Restricted",
                   {"config", "4d4d"},
                   "vekctl: device 4d4d is not used: restricted product\n"},
        UnusedCase{"NoInfoWord",
                   {"reset-counters", "5e5e"},
                   "vekctl: device 5e5e is not used: no info word\n"},
        UnusedCase{
            "ShowIgnore", {"watch", "6f6f"}, "vekctl: device 6f6f is not used: Show = Ignore\n"},
        UnusedCase{"NotThere", {"get", "7a7a"}, "vekctl: device 7a7a not found\n"}),
    [](const ::testing::TestParamInfo<UnusedCase>& p) { return std::string(p.param.name); });

// "accept" records the string as the window's "Accept" does; the switch is used from the
// next run on, and saying it again changes nothing.
TEST_F(VekctlTest, AcceptRecordsTheMakerAndTheSwitchIsUsed) {
    const int dev = PlugSwitch(0x2b2b, L"Far Away Works, Ltd");
    WriteSettings(
        "[Device 2b2b]\nName = Pump house\n\n[Link]\nDeclined = \"Far Away Works, Ltd\"\n");
    EXPECT_EQ(Run({"get", "2b2b"}).code, 1);
    EXPECT_TRUE(vek_sim::transfer_log(dev).empty()) << "never used before the accept";

    Result r = Run({"accept", "Far Away Works, Ltd"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "accepted \"Far Away Works, Ltd\" (in " + settings_path_ + ")\n");
    EXPECT_EQ(r.err, "");
    const std::string file = vek_test::read_file(settings_path_);
    EXPECT_NE(file.find("Manufacturer = \"Far Away Works, Ltd\"\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("Declined = \"Far"), std::string::npos) << "the decline is taken back";
    EXPECT_NE(file.find("Name = Pump house"), std::string::npos) << file;

    r = Run({"get", "2b2b"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("[2b2b] Pump house"), std::string::npos) << r.out;

    r = Run({"accept", "Far Away Works, Ltd"});
    EXPECT_EQ(r.out, "\"Far Away Works, Ltd\" is accepted already (in " + settings_path_ + ")\n");
    EXPECT_EQ(vek_test::read_file(settings_path_), file);
    r = Run({"accept", vekctl_test_maker()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "\"" + vekctl_test_maker() + "\" is accepted already (built into the program)\n");
}

TEST_F(VekctlTest, AcceptSystemWideServesEverySettingsFile) {
    PlugSwitch(0x2b2b, L"Plant Maker");
    Result r = Run({"accept", "--system", "Plant Maker"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "accepted \"Plant Maker\" for every user (in " + system_path_ + ")\n");
    EXPECT_FALSE(std::filesystem::exists(settings_path_)) << "the user's file is not written";

    settings_path_ = dir_.file("another.conf");
    r = Run({"list"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
    r = Run({"accept", "Plant Maker"});
    EXPECT_EQ(r.out, "\"Plant Maker\" is accepted already (in " + system_path_ + ")\n");

    vek_test::write_file(system_path_, "[Link]\nManufacturer = Plant Maker\n[broken\n");
    r = Run({"accept", "--system", "Other"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vekctl: warning: " + system_path_ +
                         " line 3: invalid header syntax (a section line is \"[Type]\" or \"[Type "
                         "Name]\"); line 3 and the lines after it are not used\n"
                         "vekctl: " +
                         system_path_ +
                         " line 3: invalid header syntax (a section line is \"[Type]\" or \"[Type "
                         "Name]\"); it was not changed\n");
}

// The service reads the system-wide file as its settings file; an accept into it, with or
// without --system, keeps the administrator's comments and sections.
TEST_F(VekctlTest, AcceptIntoTheSystemFileGivenAsSettingsKeepsItsOtherLines) {
    const std::string admin = "; the bridge of hall 3\n[MQTT]\nNode = hall3\n";
    std::filesystem::create_directories(std::filesystem::path(system_path_).parent_path());
    vek_test::write_file(system_path_, admin);
    settings_path_ = system_path_;
    const Result r = Run({"accept", "Plant Maker"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "accepted \"Plant Maker\" for every user (in " + system_path_ + ")\n");
    EXPECT_EQ(vek_test::read_file(system_path_), admin + "\n[Link]\nManufacturer = Plant Maker\n");
}

TEST_F(VekctlTest, AcceptThatCannotBeSavedFails) {
    settings_path_ = dir_.file("missing-folder/vekmonitor.conf");
    vek_test::StderrCapture stderr_capture;
    const Result r = Run({"accept", "Far Away Works"});
    const std::string said = stderr_capture.Finish();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(said.rfind("vekctl: the settings were not saved to \"" + settings_path_ + "\": ", 0),
              0u)
        << said;
}

TEST_F(VekctlTest, BrokenSettingsFileIsReportedAndTheToolCarriesOn) {
    Plug(0x1e61, 0x00);
    WriteSettings("[Device 1e61]\nName = Early\n[broken\n");
    const Result r = Run({"get", "1e61"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("[1e61] Early"), std::string::npos) << r.out;
}

// A settings file that is there but cannot be read is named with the reason; the tool
// carries on with the default names. A missing one is the normal first run: no word.
struct UnreadableSettingsCase {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* reason;  // "" for no warning
};

void PrintTo(const UnreadableSettingsCase& c, std::ostream* os) { *os << c.what; }

class VekctlUnreadableSettings : public VekctlTest,
                                 public ::testing::WithParamInterface<UnreadableSettingsCase> {};

TEST_P(VekctlUnreadableSettings, IsNamedOnStandardError) {
    if (std::string(GetParam().what) == "PermissionDenied" && ::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    Plug(0x1e61, 0x00);
    GetParam().make(settings_path_);
    const Result r = Run({"get", "1e61"});
    EXPECT_EQ(r.code, 0);
    const std::string reason = GetParam().reason;
    EXPECT_EQ(r.err, reason.empty()
                         ? ""
                         : "vekctl: warning: " + settings_path_ + " could not be read: " + reason +
                               "; none of it is used\n");
    EXPECT_NE(r.out.find("[1e61] Device #1e61"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, VekctlUnreadableSettings,
    ::testing::Values(
        UnreadableSettingsCase{"Missing", [](const std::string&) {}, ""},
        UnreadableSettingsCase{"Folder",
                               [](const std::string& p) { std::filesystem::create_directory(p); },
                               "it is a folder, not a regular file"},
        UnreadableSettingsCase{"LinkLoop",
                               [](const std::string& p) {
                                   std::filesystem::create_symlink(p + ".b", p);
                                   std::filesystem::create_symlink(p, p + ".b");
                               },
                               "Too many levels of symbolic links"},
        UnreadableSettingsCase{"PermissionDenied",
                               [](const std::string& p) {
                                   vek_test::write_file(p, "[Device 1e61]\nName = Secret\n");
                                   std::filesystem::permissions(p, std::filesystem::perms::none);
                               },
                               "Permission denied"}),
    [](const ::testing::TestParamInfo<UnreadableSettingsCase>& row) {
        return std::string(row.param.what);
    });

}  // namespace
