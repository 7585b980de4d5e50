// Discovery: which emulated devices a scan lists, what it parses from their strings, the
// order of the list, and who owns each handle on every path.
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>

#include "link_fixture.h"

namespace {

using link_test::LinkTest;
using link_test::records;

// Parameterised cases print by their name in failure messages.
template <class Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(c.name, os) {
    return os << c.name;
}

// ---- Serial numbers -------------------------------------------------------------------

struct SerialCase {
    const wchar_t* serial;
    int32_t serial_a;
    int32_t serial_b;
    int32_t id;
};

std::ostream& operator<<(std::ostream& os, const SerialCase& c) {
    return os << '"' << link_wide_to_ascii(c.serial) << '"';
}

class SerialNumbers : public LinkTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialNumbers, ParsedIntoTheRecord) {
    const SerialCase& c = GetParam();
    vek_sim::plug(device_with_serial(c.serial));
    ScanList list(link_scan(0));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->serial_a, c.serial_a);
    EXPECT_EQ(list->serial_b, c.serial_b);
    EXPECT_EQ(list->id, c.id);
    EXPECT_EQ(list->next, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Link, SerialNumbers,
    ::testing::Values(SerialCase{L"1:2:1e61", 1, 2, 0x1E61}, SerialCase{L"::7", 0, 0, 7},
                      SerialCase{L"1:2:3:4", 1, 2, 3}, SerialCase{L"1:2:3:", 1, 2, 3},
                      SerialCase{L"1:2:", 1, 2, 0}, SerialCase{L"1:2:3x", 1, 2, -1},
                      SerialCase{L"12:34", 0x12, 0x34, -1}, SerialCase{L"", 0, -1, -1},
                      SerialCase{L"x", -1, -1, -1},
                      SerialCase{L"AbCd:eF:1E61", 0xABCD, 0xEF, 0x1E61},
                      // The accumulator keeps the low 32 bits.
                      SerialCase{L"1:2:123456789", 1, 2, 0x23456789},
                      SerialCase{L"1:2:ffffffff", 1, 2, -1},
                      SerialCase{L"1:2:80000000", 1, 2, INT32_MIN},
                      SerialCase{L"1:fffffffffffffffff:5", 1, -1, 5},
                      // Characters above 127 read as '?', which ends the parse.
                      SerialCase{L"1:2:1\u00e961", 1, 2, -1}));

TEST_F(LinkTest, MissingSerialNumberReadsAsEmpty) {
    vek_sim::DeviceSpec spec;
    spec.serial_missing = true;
    vek_sim::plug(spec);
    ScanList list(link_scan(0));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->serial_a, 0);
    EXPECT_EQ(list->serial_b, -1);
    EXPECT_EQ(list->id, -1);
}

TEST(LinkParseSerial, NullTextAndNullFields) {
    int32_t a = -1, b = -1, id = -1;
    link_parse_serial(nullptr, &a, &b, &id);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(id, -1);
    id = -1;
    link_parse_serial("5:6:7", nullptr, nullptr, &id);  // only the Id wanted
    EXPECT_EQ(id, 7);
}

// ---- Manufacturer and product strings -----------------------------------------------------

struct MatchCase {
    const char* name;
    std::optional<std::wstring> manufacturer;  // nullopt: the first built-in name
    bool manufacturer_missing;
    std::optional<std::wstring> product;  // nullopt: no product string
    bool listed;
    bool restricted;
};

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring second_builtin_name() { return widen(link_builtin_manufacturer_names().at(1)); }

class StringMatching : public LinkTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(StringMatching, DecidesWhetherTheDeviceIsListed) {
    const MatchCase& c = GetParam();
    vek_sim::DeviceSpec spec;
    spec.manufacturer = c.manufacturer;
    spec.manufacturer_missing = c.manufacturer_missing;
    spec.product = c.product;
    const int num = vek_sim::plug(spec);

    ScanList list(link_scan(0));
    if (!c.listed) {
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(vek_sim::open_handle_count(), 0);
        EXPECT_TRUE(vek_sim::transfer_log(num).empty());
        return;
    }
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    if (c.restricted) {
        // Opened and closed again at once, report 2 never read.
        EXPECT_EQ(list->handle, nullptr);
        EXPECT_EQ(list->info_word, 0u);
        EXPECT_EQ(vek_sim::open_handle_count(), 0);
        EXPECT_TRUE(vek_sim::transfer_log(num).empty());
    } else {
        EXPECT_NE(list->handle, nullptr);
        EXPECT_EQ(list->info_word, vek_sim::FirmwareState{}.info_word);
        EXPECT_EQ(vek_sim::open_handle_count(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Link, StringMatching,
    ::testing::Values(
        MatchCase{"Vek0xx", std::nullopt, false, L"Electric circuit switch VEK0xx", true, false},
        MatchCase{"Vek001", std::nullopt, false, L"Electric circuit switch VEK001", true, false},
        MatchCase{"Restricted", std::nullopt, false, L"Electric circuit switch VEK001 '1", true,
                  true},
        MatchCase{"SecondName", second_builtin_name(), false, L"Electric circuit switch VEK0xx",
                  true, false},
        MatchCase{"OtherMaker", L"Other Maker http://www.other-maker.example", false,
                  L"Electric circuit switch VEK0xx", false, false},
        MatchCase{"NameLowerCase", L"example switch http://www.example-switch.com", false,
                  L"Electric circuit switch VEK0xx", false, false},
        MatchCase{"EmptyMaker", L"", false, L"Electric circuit switch VEK0xx", false, false},
        MatchCase{"MissingMaker", std::nullopt, true, L"Electric circuit switch VEK0xx", false,
                  false},
        MatchCase{"MissingProduct", std::nullopt, false, std::nullopt, false, false},
        MatchCase{"OtherProduct", std::nullopt, false, L"Electric circuit switch VEK002", false,
                  false},
        MatchCase{"ProductLowerCase", std::nullopt, false, L"electric circuit switch vek0xx", false,
                  false},
        MatchCase{"ProductPrefix", std::nullopt, false, L"Electric circuit switch VEK00", false,
                  false}),
    [](const ::testing::TestParamInfo<MatchCase>& p) { return std::string(p.param.name); });

TEST_F(LinkTest, OtherVendorOrProductIdIsNotListed) {
    vek_sim::DeviceSpec other_vendor;
    other_vendor.vendor_id = 0x16C1;
    vek_sim::DeviceSpec other_product;
    other_product.product_id = 0x05DE;
    vek_sim::plug(other_vendor);
    vek_sim::plug(other_product);
    EXPECT_EQ(link_scan(0), nullptr);
    EXPECT_EQ(vek_sim::open_handle_count(), 0);
}

TEST_F(LinkTest, CharacterAbove127IsComparedAsQuestionMark) {
    vek_sim::DeviceSpec spec;
    spec.manufacturer = L"Caf\u00e9 Switches";
    vek_sim::plug(spec);

    link_set_manufacturer_names({"Caf\xc3\xa9 Switches"});  // the same name, spelt in UTF-8
    EXPECT_EQ(ScanList(link_scan(0)), nullptr);
    link_set_manufacturer_names({"Cafe Switches"});
    EXPECT_EQ(ScanList(link_scan(0)), nullptr);
    link_set_manufacturer_names({"Caf? Switches"});
    EXPECT_NE(ScanList(link_scan(0)), nullptr);
}

// ---- Manufacturer list at run time ------------------------------------------------------

std::vector<std::string> current_names() {
    std::vector<std::string> names;
    for (const char* const* p = manufacturer_names(); *p != nullptr; ++p) names.emplace_back(*p);
    return names;
}

TEST_F(LinkTest, ManufacturerListCanBeReplacedAndRestored) {
    const std::vector<std::string> builtin = link_builtin_manufacturer_names();
    ASSERT_EQ(builtin.size(), 2u);
    EXPECT_EQ(current_names(), builtin);

    vek_sim::plug({});  // the first built-in name
    vek_sim::DeviceSpec other;
    other.manufacturer = L"Other Maker";
    other.firmware.id = 0x77;
    vek_sim::plug(other);

    {
        std::vector<std::string> replacement{"Other Maker"};
        link_set_manufacturer_names(replacement);
        replacement[0] = "changed";  // the list keeps its own copy
    }
    EXPECT_EQ(current_names(), std::vector<std::string>{"Other Maker"});
    {
        ScanList list(link_scan(0));
        ASSERT_EQ(records(list).size(), 1u);
        EXPECT_EQ(list->id, 0x77);
    }

    link_set_manufacturer_names({});
    EXPECT_EQ(current_names(), builtin);
    {
        ScanList list(link_scan(0));
        ASSERT_EQ(records(list).size(), 1u);
        EXPECT_EQ(list->id, 0x1E61);
    }

    link_set_manufacturer_names({builtin[0], "Other Maker"});
    EXPECT_EQ(records(ScanList(link_scan(0))).size(), 2u);
}

// ---- What the scan made of each device ---------------------------------------------------

struct VerdictCase {
    const char* name;
    std::function<void(vek_sim::DeviceSpec&)> make;
    std::function<void(int dev)> before_scan;  // faults; may be empty
    LinkVerdict verdict;
    const char* open_error;
    bool opened;  // a handle was opened (and a record listed) by the scan
    // What the strings alone say (link_list_switches, which opens nothing): Usable for
    // a device that only opening it can judge further.
    LinkVerdict listed = LinkVerdict::Usable;
};

class ScanVerdicts : public LinkTest, public ::testing::WithParamInterface<VerdictCase> {};

// Every device of the switches' USB ids gets one verdict, the same one that decides whether
// the device list gets it; a device whose maker or product is not accepted is never opened.
TEST_P(ScanVerdicts, OneVerdictPerDeviceMatchingTheList) {
    const VerdictCase& c = GetParam();
    vek_sim::DeviceSpec spec;
    spec.path = "/dev/hidraw4";
    spec.serial = L"1:2:2b2b";
    c.make(spec);
    const int num = vek_sim::plug(spec);
    if (c.before_scan) c.before_scan(num);

    const size_t scanned_before = link_last_scan().size();
    const std::vector<LinkCandidate> listed = link_list_switches();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().verdict, c.listed);
    EXPECT_EQ(listed.front().path, "/dev/hidraw4");
    EXPECT_EQ(listed.front().id, 0x2b2b);
    EXPECT_EQ(vek_sim::open_count(), 0) << "listing opens nothing";
    EXPECT_EQ(link_last_scan().size(), scanned_before) << "and is no scan";

    ScanList list(link_scan(0));
    ASSERT_EQ(link_last_scan().size(), 1u);
    const LinkCandidate& seen = link_last_scan().front();
    EXPECT_EQ(seen.verdict, c.verdict);
    EXPECT_EQ(seen.open_error, c.open_error);
    EXPECT_EQ(seen.path, "/dev/hidraw4");
    EXPECT_EQ(seen.id, 0x2b2b);
    EXPECT_EQ(seen.serial, std::optional<std::string>("1:2:2b2b"));
    EXPECT_EQ(seen.product,
              spec.product ? std::optional<std::string>(link_wide_to_ascii(spec.product->c_str()))
                           : std::nullopt);
    EXPECT_EQ(list != nullptr, c.opened);
    const bool usable = list != nullptr && list->handle != nullptr && list->info_word != 0;
    EXPECT_EQ(usable, c.verdict == LinkVerdict::Usable);
    if (!c.opened) {
        EXPECT_TRUE(vek_sim::transfer_log(num).empty()) << "nothing was sent";
    }
}

void other_maker(vek_sim::DeviceSpec& s) { s.manufacturer = L"Far Away Works"; }

INSTANTIATE_TEST_SUITE_P(
    Link, ScanVerdicts,
    ::testing::Values(
        VerdictCase{"Usable", [](vek_sim::DeviceSpec&) {}, {}, LinkVerdict::Usable, "", true},
        VerdictCase{"OtherProduct",
                    [](vek_sim::DeviceSpec& s) { s.product = L"USB HID Gadget"; },
                    {},
                    LinkVerdict::OtherProduct,
                    "",
                    false,
                    LinkVerdict::OtherProduct},
        VerdictCase{"OtherProductOtherMaker",
                    [](vek_sim::DeviceSpec& s) {
                        other_maker(s);
                        s.product = L"USB HID Gadget";
                    },
                    {},
                    LinkVerdict::OtherProduct,
                    "",
                    false,
                    LinkVerdict::OtherProduct},
        VerdictCase{"MissingProduct",
                    [](vek_sim::DeviceSpec& s) { s.product.reset(); },
                    {},
                    LinkVerdict::OtherProduct,
                    "",
                    false,
                    LinkVerdict::OtherProduct},
        VerdictCase{"MakerNotAccepted",
                    other_maker,
                    {},
                    LinkVerdict::MakerNotAccepted,
                    "",
                    false,
                    LinkVerdict::MakerNotAccepted},
        VerdictCase{"MakerMissing",
                    [](vek_sim::DeviceSpec& s) { s.manufacturer_missing = true; },
                    {},
                    LinkVerdict::MakerNotAccepted,
                    "",
                    false,
                    LinkVerdict::MakerNotAccepted},
        VerdictCase{"RestrictedProductOtherMaker",
                    [](vek_sim::DeviceSpec& s) {
                        other_maker(s);
                        s.product = L"Electric circuit switch VEK001 '1";
                    },
                    {},
                    LinkVerdict::MakerNotAccepted,
                    "",
                    false,
                    LinkVerdict::MakerNotAccepted},
        VerdictCase{"PermissionDenied",
                    [](vek_sim::DeviceSpec& s) { s.open_error = EACCES; },
                    {},
                    LinkVerdict::CannotOpen,
                    "Permission denied",
                    false},
        VerdictCase{"Busy",
                    [](vek_sim::DeviceSpec& s) { s.open_error = EBUSY; },
                    {},
                    LinkVerdict::CannotOpen,
                    "Device or resource busy",
                    false},
        VerdictCase{
            "Restricted",
            [](vek_sim::DeviceSpec& s) { s.product = L"Electric circuit switch VEK001 '1"; },
            {},
            LinkVerdict::Restricted,
            "",
            true,
            LinkVerdict::Restricted},
        VerdictCase{"InfoWordZero",
                    [](vek_sim::DeviceSpec& s) { s.firmware.info_word = 0; },
                    {},
                    LinkVerdict::NoInfoWord,
                    "",
                    true},
        VerdictCase{"Report2Fails", [](vek_sim::DeviceSpec&) {},
                    [](int dev) { vek_sim::fail_next(dev, 1); }, LinkVerdict::NoInfoWord, "",
                    true}),
    [](const ::testing::TestParamInfo<VerdictCase>& p) { return std::string(p.param.name); });

// A device that did not answer in time before is left out by the scan that is told so: not
// opened, nothing sent, listed as not answering; the others are scanned as usual, each
// record with its path and how long its report-2 read took.
TEST_F(LinkTest, ScanLeavesOutWhatItIsToldAndTimesTheRest) {
    vek_sim::DeviceSpec slow = device_with_id(0xA);
    slow.path = "/dev/hidraw1";
    slow.delay_ms = 30;
    const int slow_num = vek_sim::plug(slow);
    vek_sim::DeviceSpec hung = device_with_id(0xB);
    hung.path = "/dev/hidraw2";
    hung.hang_ms = -1;  // would block this test for good if it were opened and read
    const int hung_num = vek_sim::plug(hung);

    ScanList list(link_scan(0, [](const std::string& path) { return path == "/dev/hidraw2"; }));
    const auto found = records(list);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->path, "/dev/hidraw1");
    EXPECT_GE(found[0]->answer_time, std::chrono::milliseconds(30));
    EXPECT_EQ(vek_sim::transfer_log(slow_num).size(), 1u);
    EXPECT_TRUE(vek_sim::transfer_log(hung_num).empty());
    EXPECT_EQ(vek_sim::open_count(), 1);
    ASSERT_EQ(link_last_scan().size(), 2u);
    EXPECT_EQ(link_last_scan()[1].verdict, LinkVerdict::NotAnswering);
    EXPECT_STREQ(link_verdict_text(LinkVerdict::NotAnswering), "not answering");
}

TEST_F(LinkTest, OpenPathSaysWhyItCannot) {
    vek_sim::DeviceSpec refused = device_with_id(0xA);
    refused.open_error = EACCES;
    vek_sim::plug(refused);
    vek_sim::plug(device_with_id(0xB));
    std::string why;
    EXPECT_EQ(link_open_path("sim/1", &why), nullptr);
    EXPECT_EQ(why, "Permission denied");
    hid_device* h = link_open_path("sim/2", &why);
    ASSERT_NE(h, nullptr);
    link_close(h);
    EXPECT_EQ(link_open_path("sim/9", nullptr), nullptr);
}

TEST_F(LinkTest, LastScanIsTheWholeBusInEnumerationOrder) {
    vek_sim::DeviceSpec mouse;
    mouse.vendor_id = 0x1d57;  // not of the switches' USB ids: not a candidate at all
    vek_sim::plug(mouse);
    vek_sim::plug(device_with_id(0xA));
    vek_sim::DeviceSpec stranger = device_with_id(0xB);
    stranger.manufacturer = L"Far Away Works";
    vek_sim::plug(stranger);
    vek_sim::DeviceSpec gadget;
    gadget.product = L"USB HID Gadget";
    gadget.serial_missing = true;
    vek_sim::plug(gadget);

    std::vector<std::vector<LinkCandidate>> told;
    link_set_scan_observer([&](const std::vector<LinkCandidate>& seen) {
        told.push_back(seen);
        EXPECT_EQ(&seen, &link_last_scan());
    });
    ScanList(link_scan(0));
    const std::vector<LinkCandidate>& seen = link_last_scan();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].id, 0xA);
    EXPECT_EQ(seen[0].verdict, LinkVerdict::Usable);
    EXPECT_EQ(seen[1].id, 0xB);
    EXPECT_EQ(seen[1].manufacturer, std::optional<std::string>("Far Away Works"));
    EXPECT_EQ(seen[1].verdict, LinkVerdict::MakerNotAccepted);
    EXPECT_EQ(seen[2].serial, std::nullopt);
    EXPECT_EQ(seen[2].id, -1);
    EXPECT_EQ(seen[2].verdict, LinkVerdict::OtherProduct);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(link_candidate_place(seen[0]), "000a at sim/2");
    EXPECT_EQ(link_candidate_place(seen[2]), "at sim/4");

    // A scan for one Id tells nobody and leaves the record of the whole bus alone.
    ScanList(link_scan(0xA));
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(link_last_scan().size(), 3u);

    // Accepting the maker changes the verdict at the next scan, and opens the switch then.
    link_set_manufacturer_names({link_builtin_manufacturer_names()[0], "Far Away Works"});
    {
        ScanList list(link_scan(0));
        EXPECT_EQ(records(list).size(), 2u);
        EXPECT_EQ(link_last_scan()[1].verdict, LinkVerdict::Usable);
    }
    EXPECT_EQ(told.size(), 2u);
    link_set_scan_observer(nullptr);
    ScanList(link_scan(0));
    EXPECT_EQ(told.size(), 2u);
}

// ---- Filter, order, ownership -------------------------------------------------------------

TEST_F(LinkTest, IdFilterListsOnlyThatId) {
    const int wanted = vek_sim::plug(device_with_id(0x1E61));
    const int other = vek_sim::plug(device_with_id(0x0002));
    const int no_id = vek_sim::plug(device_with_serial(L"12:34"));

    {
        ScanList list(link_scan(0x1E61));
        ASSERT_EQ(records(list).size(), 1u);
        EXPECT_EQ(list->id, 0x1E61);
        // Devices left out by the filter are never opened.
        EXPECT_EQ(vek_sim::open_handle_count(), 1);
        EXPECT_FALSE(vek_sim::transfer_log(wanted).empty());
        EXPECT_TRUE(vek_sim::transfer_log(other).empty());
        EXPECT_TRUE(vek_sim::transfer_log(no_id).empty());
    }
    EXPECT_EQ(ScanList(link_scan(0x1E62)), nullptr);
    {
        ScanList list(link_scan(0));
        ASSERT_EQ(records(list).size(), 3u);
        EXPECT_EQ(list->id, -1);  // the Id-less device is listed without a filter
    }
}

TEST_F(LinkTest, ListIsInReverseEnumerationOrder) {
    vek_sim::DeviceSpec a = device_with_id(0xA);
    a.firmware.info_word = 0x11;
    vek_sim::DeviceSpec b = device_with_id(0xB);
    b.firmware.info_word = 0x22223333;
    vek_sim::plug(a);
    vek_sim::plug(b);

    ScanList list(link_scan(0));
    const auto found = records(list);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->id, 0xB);
    EXPECT_EQ(found[0]->info_word, 0x22223333u);
    EXPECT_EQ(found[1]->id, 0xA);
    EXPECT_EQ(found[1]->info_word, 0x11u);
    EXPECT_NE(found[0]->handle, found[1]->handle);
}

TEST_F(LinkTest, NothingFoundGivesNull) {
    EXPECT_EQ(link_scan(0), nullptr);
    link_free_scan(nullptr);
    EXPECT_EQ(vek_sim::open_handle_count(), 0);
}

TEST_F(LinkTest, ScanReadsReport2Once) {
    const int num = vek_sim::plug({});
    ScanList list(link_scan(0));
    ASSERT_NE(list, nullptr);
    const auto log = vek_sim::transfer_log(num);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, vek_sim::TransferKind::GetFeature);
    EXPECT_EQ(log[0].report_id, 2);
    EXPECT_EQ(log[0].result, 64);
}

struct FailedConfigCase {
    const char* name;
    bool fail;  // the get fails outright; otherwise it answers `count` bytes
    int count;
    const char* error;
};

class FailedConfigRead : public LinkTest, public ::testing::WithParamInterface<FailedConfigCase> {};

TEST_P(FailedConfigRead, KeepsTheRecordWithItsHandleAndNoInfoWord) {
    const FailedConfigCase& c = GetParam();
    const int num = vek_sim::plug({});
    if (c.fail) {
        ASSERT_TRUE(vek_sim::fail_next(num, 1));
    } else {
        ASSERT_TRUE(vek_sim::reply_count(num, c.count));
    }
    {
        ScanList list(link_scan(0));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->info_word, 0u);
        EXPECT_NE(list->handle, nullptr);
        ASSERT_NE(link_last_error(), nullptr);
        EXPECT_STREQ(link_last_error(), c.error);
        EXPECT_EQ(vek_sim::open_handle_count(), 1);
    }
    EXPECT_EQ(vek_sim::open_handle_count(), 0);  // closed when the list is freed
}

INSTANTIATE_TEST_SUITE_P(
    Link, FailedConfigRead,
    ::testing::Values(FailedConfigCase{"Fails", true, 0, "get_info_from_device failed"},
                      FailedConfigCase{"AnswersNothing", false, 0, "get_info_from_device failed"},
                      FailedConfigCase{"Answers63", false, 63,
                                       "wrong count on reading from the device"}),
    [](const ::testing::TestParamInfo<FailedConfigCase>& p) { return std::string(p.param.name); });

TEST_F(LinkTest, TakenOverHandleOutlivesTheList) {
    vek_sim::plug(device_with_id(0xA));
    vek_sim::plug(device_with_id(0xB));
    hid_device* kept = nullptr;
    {
        ScanList list(link_scan(0));
        ASSERT_EQ(records(list).size(), 2u);
        kept = list->handle;  // take over the first record's handle
        list->handle = nullptr;
        EXPECT_EQ(vek_sim::open_handle_count(), 2);
    }
    EXPECT_EQ(vek_sim::open_handle_count(), 1);
    unsigned char buf[kReportLen] = {};
    EXPECT_EQ(link_read_state(kept, buf), 0);
    link_close(kept);
    EXPECT_EQ(vek_sim::open_handle_count(), 0);
}

TEST_F(LinkTest, DeviceUnpluggedBetweenScanAndRead) {
    const int num = vek_sim::plug({});
    ScanList list(link_scan(0));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(vek_sim::unplug(num));

    unsigned char buf[kReportLen] = {};
    EXPECT_EQ(link_read_state(list->handle, buf), -1);
    EXPECT_STREQ(link_last_error(), "get_info_from_device failed");
    EXPECT_EQ(link_switch_outputs(list->handle, link_switch_word(0, true)), -1);
    EXPECT_STREQ(link_last_error(), "error sending info to device (wrong count)");
    uint32_t counters[8] = {};
    EXPECT_EQ(link_read_counters(list->handle, counters, 8), -1);
    char text[32];
    EXPECT_EQ(link_read_text(list->handle, text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');

    list.reset();  // the stale handle is still closed exactly once
    EXPECT_EQ(vek_sim::open_handle_count(), 0);
    EXPECT_EQ(link_scan(0), nullptr);
}

// ---- Text conversion ----------------------------------------------------------------------

struct WideCase {
    const wchar_t* text;
    std::string ascii;
};

class WideToAscii : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideToAscii, OneCharacterPerCodeUnit) {
    EXPECT_EQ(link_wide_to_ascii(GetParam().text), GetParam().ascii);
}

INSTANTIATE_TEST_SUITE_P(Link, WideToAscii,
                         ::testing::Values(WideCase{nullptr, ""}, WideCase{L"", ""},
                                           WideCase{L"VEK0xx 1:2", "VEK0xx 1:2"},
                                           WideCase{L"\x7f\x80", "\x7f?"},
                                           WideCase{L"caf\u00e9", "caf?"},
                                           WideCase{L"\u20ac5", "?5"},
                                           WideCase{L"a\U0001F600b", "a?b"}));

}  // namespace
