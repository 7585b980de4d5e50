// Device link: discovery of the VEK0xx switches among the HID devices and every report
// and command exchanged with them. A thin procedural layer over hidapi: functions return
// 0 on success and -1 on failure (the raw transfers return hidapi's byte count), and a few
// failures record a last-error text. Only hidapi's header is included, so the layer links
// against the real library or against the device emulator.
#pragma once

#include <hidapi/hidapi.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vek_words.h"  // the words that the commands carry

// ---- Identification -------------------------------------------------------------------

constexpr unsigned short kVekVendorId = 0x16C0;
constexpr unsigned short kVekProductId = 0x05DF;

// Null-terminated lists, compared byte for byte with the converted USB strings.
// The manufacturer list starts as the build setting and can be replaced at run time.
const char* const* manufacturer_names();
extern const char* const product_names[];
extern const char* const restricted_product_names[];

// Replaces the accepted manufacturer strings (an empty vector restores the built-in
// list). The strings are copied; an array returned by manufacturer_names() before the
// call is no longer valid after it.
void link_set_manufacturer_names(const std::vector<std::string>& names);
// The built-in (build-time) list, without the terminating null.
std::vector<std::string> link_builtin_manufacturer_names();

// One device found by a scan. The list is singly linked and owned by whoever called
// link_scan; free it with link_free_scan (or hold it in a ScanList).
struct found_device {
    int32_t serial_a = -1;         // first hexadecimal field of the serial number, -1 when absent
    int32_t serial_b = -1;         // second field
    int32_t id = -1;               // third field: the device Id
    uint32_t info_word = 0;        // bytes 4..7 of report 2 read during the scan, 0 when not read
    hid_device* handle = nullptr;  // open device; null when not opened or taken over
    found_device* next = nullptr;
    std::string path;  // the device's path, as hid_enumerate gave it
    // How long the scan's report-2 read took to answer or fail (0 when it was not read).
    std::chrono::microseconds answer_time{0};
};

// Whether a scan leaves a device out (never opens it), by its path.
using LinkPathFilter = std::function<bool(const std::string& path)>;

void link_init();
void link_prepare_scan();
// Head of a new list (reverse enumeration order), or null when nothing was found. Devices
// that leave_out names are not opened (their verdict: NotAnswering).
found_device* link_scan(int32_t id_filter, const LinkPathFilter& leave_out = nullptr);
// Closes every handle still in the list and frees every record. Accepts null.
void link_free_scan(found_device* head);
void link_close(hid_device* handle);

struct ScanListDeleter {
    void operator()(found_device* head) const { link_free_scan(head); }
};
using ScanList = std::unique_ptr<found_device, ScanListDeleter>;

// ---- What a scan made of each device ------------------------------------------------------

// Why a device of the switches' USB ids is or is not used, in the order the scan decides it.
enum class LinkVerdict {
    OtherProduct,      // its product string is none of the family's: not a switch of this kind
    MakerNotAccepted,  // a switch of the family whose manufacturer string is not accepted (or
                       // missing); never opened
    CannotOpen,        // accepted, but hid_open_path failed (open_error says why)
    Restricted,        // a restricted product: listed with a null handle, never used
    NoInfoWord,        // opened, but report 2 could not be read or its info word is 0
    Usable,            // listed with its handle and info word, for the device list to use
    ShowIgnore,        // usable, but the settings leave it out ("Show = Ignore"): given by the
                       // layers that read the settings, never by the scan
    NotAnswering,      // usable, but left out of this scan: it did not answer in time before
                       // and is being looked at apart (see link_scan's leave_out)
};

// One device of the switches' USB ids as the last whole-bus scan saw it.
struct LinkCandidate {
    std::string path;
    // The USB strings as the scan compares them (7-bit, see link_wide_to_ascii); nullopt
    // when the device has none.
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    int32_t id = -1;  // from the serial number, -1 when it holds none
    LinkVerdict verdict = LinkVerdict::OtherProduct;
    std::string open_error;  // CannotOpen: hidapi's reason, e.g. "Permission denied"
};

// The devices of the switches' USB ids that the last whole-bus scan (link_scan(0)) looked
// at, in enumeration order, each with its verdict. An Id-filtered scan leaves it as it was.
const std::vector<LinkCandidate>& link_last_scan();

// ---- Threads ------------------------------------------------------------------------------
//
// Transfers to different devices may run on different threads at once; transfers to one
// device must come one after the other (its owner makes them). hidapi keeps one error text
// for the calls that name no device (hid_enumerate, hid_open_path, hid_error(NULL)), so the
// layer makes those under one lock, held for no transfer; code outside the layer that calls
// them holds link_bus_lock() around the call. The manufacturer list, the scan record and
// its observer belong to the thread that scans the whole bus.

std::unique_lock<std::mutex> link_bus_lock();

// Opens one device by its path (under the bus lock); null with hidapi's reason in *error
// (when not null) when it cannot be opened.
hid_device* link_open_path(const std::string& path, std::string* error);

// The devices of the switches' USB ids on the bus now, in enumeration order, each with the
// verdict its USB strings give (Usable, Restricted, MakerNotAccepted, OtherProduct), without
// opening any: for the programs that open each switch on a thread of its own. Does not
// change link_last_scan.
std::vector<LinkCandidate> link_list_switches();

// Told at the end of every whole-bus scan, before link_scan returns, on the scanning thread
// (so it must not scan, nor touch the devices of the list being built). Null removes it.
using LinkScanObserver = std::function<void(const std::vector<LinkCandidate>& candidates)>;
void link_set_scan_observer(LinkScanObserver observer);

// The verdict in a few words ("used", "maker not accepted", "cannot be opened", "restricted
// product", "no info word", "Show = Ignore", "not answering", "other product"), and as a
// snake_case key for JSON ("used", "maker_not_accepted", ...).
const char* link_verdict_text(LinkVerdict verdict);
const char* link_verdict_key(LinkVerdict verdict);

// Where a user reads how to let the programs open the switches (said with CannotOpen).
extern const char* const kLinkPermissionsHint;

// A device in messages: its Id ("%04x") and path, "1e61 at /dev/hidraw3", or "at
// /dev/hidraw3" when its serial number holds no Id.
std::string link_candidate_place(const LinkCandidate& candidate);

// UTF-16/UTF-32 code units to 7-bit text: 0..127 copied, anything else '?'. Null reads
// as the empty string.
std::string link_wide_to_ascii(const wchar_t* text);

// Parses "a:b:id" (hexadecimal fields) into the three serial fields of a record; the
// accumulator wraps at 32 bits. Fields not stored keep their values.
void link_parse_serial(const char* text, int32_t* serial_a, int32_t* serial_b, int32_t* id);

// The text of the last recorded failure, or null.
const char* link_last_error();

// ---- Reports and commands -------------------------------------------------------------
//
// Every byte of the reports is placed and read in this layer and nowhere above it. Byte 0 of
// every buffer is the report id, and every length counts it; multi-byte fields are
// little-endian; bytes not named here are not read.
//
//   report 2, configuration        get, 64 bytes
//       4..7    info word (0: the device is not used)
//       16..19  hardware configuration word (slot modules in bits 0..7, see vek_words.h)
//       20..23  user configuration word
//       32..63  reaction registers 0..7, register i at 32 + 4i
//   report 3, counters and lines   get, 64 bytes
//       4..19   counters 0..7, 16 bits, counter k at 4 + 2k (counter k: input k, line k + 4)
//       20..21  line state word: bits 0..3 lines 0..3 (the own outputs), bits 8..11 lines
//               4..7 (slot 0), bits 12..15 lines 8..11 (slot 1); bits 4..7 carry no line
//   report 4, command              set, 8 bytes: 1 code, 2 parameter byte, 3 zero,
//                                  4..7 value (see vek_words.h for the words)
//   report 5, text and memory      set and get, 16 bytes (see link_write_text and below)
//   report 6, counters             get, 17 bytes: counter k at 1 + 2k; reading it is the
//                                  switch's counter reset
//   report 1 (128 bytes), report 7 (64 bytes) and the 8-byte input report are offered raw.
//
// The typed results below carry the fields in the model's terms (lines and values); the
// calls that fill a 64-byte buffer stay for the raw use.

constexpr int kReportLen = 64;

// Report 2 as values.
struct LinkConfig {
    uint32_t info = 0;
    uint32_t hardware = 0;
    uint32_t user = 0;
    std::array<uint32_t, 8> registers{};
};

// Report 3 as values.
struct LinkState {
    uint16_t lines = 0;                  // bit n: line n (0..11) is on
    std::array<uint16_t, 8> counters{};  // counter k, that of input k (line k + 4)

    bool LineOn(int line) const { return line >= 0 && line < 12 && (lines >> line) & 1u; }
};

// The fields of a 64-byte report 2 or 3 as fetched.
LinkConfig link_decode_config(const unsigned char* buf64);
LinkState link_decode_state(const unsigned char* buf64);

// Report 2 or 3 fetched and decoded: 0, or -1 (with the last-error text of
// link_get_report) leaving *out untouched.
int link_get_config(hid_device* dev, LinkConfig* out);
int link_get_state(hid_device* dev, LinkState* out);

// The counters that the slot modules of a hardware configuration word give: first 0 when
// slot 0 holds an input module, else 4; last 7 when slot 1 holds one, else 3 (4..3 is
// none).
void link_counter_range_of(uint32_t hw_word, int* first, int* last);

int link_get_report(hid_device* dev, int report_id, unsigned char* buf64);
int link_read_config(hid_device* dev, unsigned char* buf64);   // report 2
int link_read_state(hid_device* dev, unsigned char* buf64);    // report 3
int link_read_report7(hid_device* dev, unsigned char* buf64);  // report 7

int link_command(hid_device* dev, int code, int param, uint32_t value);        // report 4
int link_write_hw_config(hid_device* dev, uint32_t word);                      // 21
int link_write_user_config(hid_device* dev, uint32_t word);                    // 22
int link_set_id(hid_device* dev, int32_t new_id);                              // 23
int link_write_reaction_register(hid_device* dev, int index, uint32_t value);  // 24
int link_save_eeprom(hid_device* dev);                                         // 25
int link_restore_eeprom(hid_device* dev);                                      // 26
int link_factory_defaults(hid_device* dev);                                    // 27
int link_switch_outputs(hid_device* dev, uint32_t switch_word);                // 28
int link_command29(hid_device* dev);                                           // 29
int link_command32(hid_device* dev);                                           // 32
int link_command_code(hid_device* dev, int code);                              // any code

int link_counter_range(hid_device* dev, int* first, int* last);
int link_read_counters(hid_device* dev, uint32_t* values, int count);
// Report 6 alone, for a caller that knows the counter range (link_read_counters reads report
// 2 for it first): counters first..last into values, at most count of them. -1 when report 6
// does not come back with exactly 17 bytes, else the number of values stored.
int link_read_counters_in_range(hid_device* dev, int first, int last, uint32_t* values, int count);

int link_write_text(hid_device* dev, const char* text);
int link_read_text(hid_device* dev, char* buf, int size);

// Memory requests name addresses 0..127; write/request refuse any other address (-1,
// nothing sent).
int link_memory_request(hid_device* dev, int request, const unsigned char* data, int count);
int link_write_memory(hid_device* dev, int address, const unsigned char* data, int count);
int link_request_memory(hid_device* dev, int address, int count);
int link_write_block(hid_device* dev, int index, const unsigned char* data8);

int link_read_report1(hid_device* dev, unsigned char* buf128);
int link_get_report_raw(hid_device* dev, int report_id, unsigned char* buf, int length);
int link_read_input(hid_device* dev, unsigned char* buf8);
