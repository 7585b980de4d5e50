// Transfers: every feature report exchanged with a switch, the command set of report 4,
// the chunked text and memory requests of report 5, and the raw transfers.
#include <algorithm>
#include <cstring>

#include "link_internal.h"
#include "vek_lines.h"
#include "vek_link.h"

using vek_link_detail::get_feature;
using vek_link_detail::get_le16;
using vek_link_detail::get_le32;
using vek_link_detail::put_le32;
using vek_link_detail::send_feature;
using vek_link_detail::set_last_error;

namespace {

constexpr int kCommandReport = 4;
constexpr int kCommandLen = 8;
constexpr int kChunkReport = 5;
constexpr int kChunkLen = 16;
constexpr int kCounterReport = 6;
constexpr int kCounterReportLen = 17;
constexpr int kTextPerChunk = 14;   // text bytes 2..15 of a sub-command 30 request
constexpr int kTextPerAnswer = 15;  // text bytes 1..15 of a report 5 answer
constexpr int kMemoryWriteMax = 12;
constexpr int kMemoryReadMax = 7;

constexpr unsigned char kSubText = 30;
constexpr unsigned char kSubMemory = 31;
constexpr unsigned char kSubBlock = 33;

// Where the fields sit (the layouts in vek_link.h).
constexpr int kConfigReport = 2;
constexpr int kInfoAt = 4;
constexpr int kHardwareAt = 16;
constexpr int kUserAt = 20;
constexpr int kRegistersAt = 32;
constexpr int kStateReport = 3;
constexpr int kCountersAt = 4;
constexpr int kLineStateAt = 20;
constexpr int kCommandCodeAt = 1;
constexpr int kCommandParamAt = 2;
constexpr int kCommandValueAt = 4;
constexpr int kReport6CountersAt = 1;

}  // namespace

namespace vek_link_detail {

int get_feature(hid_device* dev, unsigned char* buf, std::size_t length) {
    if (dev == nullptr || buf == nullptr) return -1;
    return hid_get_feature_report(dev, buf, length);
}

int send_feature(hid_device* dev, const unsigned char* buf, std::size_t length) {
    if (dev == nullptr || buf == nullptr) return -1;
    return hid_send_feature_report(dev, buf, length);
}

}  // namespace vek_link_detail

// ---- 64-byte reports ------------------------------------------------------------------

int link_get_report(hid_device* dev, int report_id, unsigned char* buf64) {
    if (buf64 == nullptr) {
        set_last_error("get_info_from_device failed");
        return -1;
    }
    buf64[0] = static_cast<unsigned char>(report_id);
    const int got = get_feature(dev, buf64, kReportLen);
    if (got == kReportLen) return 0;
    set_last_error(got <= 0 ? "get_info_from_device failed"
                            : "wrong count on reading from the device");
    return -1;
}

int link_read_config(hid_device* dev, unsigned char* buf64) {
    return link_get_report(dev, kConfigReport, buf64);
}

int link_read_state(hid_device* dev, unsigned char* buf64) {
    return link_get_report(dev, kStateReport, buf64);
}

LinkConfig link_decode_config(const unsigned char* buf64) {
    LinkConfig c;
    c.info = get_le32(buf64 + kInfoAt);
    c.hardware = get_le32(buf64 + kHardwareAt);
    c.user = get_le32(buf64 + kUserAt);
    for (size_t i = 0; i < c.registers.size(); ++i)
        c.registers[i] = get_le32(buf64 + kRegistersAt + 4 * i);
    return c;
}

LinkState link_decode_state(const unsigned char* buf64) {
    LinkState st;
    for (size_t k = 0; k < st.counters.size(); ++k)
        st.counters[k] = get_le16(buf64 + kCountersAt + 2 * k);
    // Lines 0..3 in bits 0..3; lines 4..11 in bits 8..15.
    const uint16_t word = get_le16(buf64 + kLineStateAt);
    st.lines = static_cast<uint16_t>((word & 0x000Fu) | ((word >> 4) & 0x0FF0u));
    return st;
}

int link_get_config(hid_device* dev, LinkConfig* out) {
    unsigned char buf[kReportLen] = {};
    if (link_read_config(dev, buf) != 0) return -1;
    if (out != nullptr) *out = link_decode_config(buf);
    return 0;
}

int link_get_state(hid_device* dev, LinkState* out) {
    unsigned char buf[kReportLen] = {};
    if (link_read_state(dev, buf) != 0) return -1;
    if (out != nullptr) *out = link_decode_state(buf);
    return 0;
}

int link_read_report7(hid_device* dev, unsigned char* buf64) {
    return link_get_report(dev, 7, buf64);
}

// ---- Commands (report 4) ------------------------------------------------------------------

int link_command(hid_device* dev, int code, int param, uint32_t value) {
    unsigned char report[kCommandLen] = {};
    report[0] = kCommandReport;
    report[kCommandCodeAt] = static_cast<unsigned char>(code);
    report[kCommandParamAt] = static_cast<unsigned char>(param);
    put_le32(report + kCommandValueAt, value);
    if (send_feature(dev, report, kCommandLen) == kCommandLen) return 0;
    set_last_error("error sending info to device (wrong count)");
    return -1;
}

int link_write_hw_config(hid_device* dev, uint32_t word) { return link_command(dev, 21, 0, word); }

int link_write_user_config(hid_device* dev, uint32_t word) {
    return link_command(dev, 22, 0, word);
}

int link_set_id(hid_device* dev, int32_t new_id) {
    return link_command(dev, 23, 0, static_cast<uint32_t>(new_id));
}

int link_write_reaction_register(hid_device* dev, int index, uint32_t value) {
    return link_command(dev, 24, index, value);
}

int link_save_eeprom(hid_device* dev) { return link_command(dev, 25, 0, 0); }

int link_restore_eeprom(hid_device* dev) { return link_command(dev, 26, 0, 0); }

int link_factory_defaults(hid_device* dev) { return link_command(dev, 27, 0, 0); }

int link_switch_outputs(hid_device* dev, uint32_t switch_word) {
    return link_command(dev, 28, 0, switch_word);
}

int link_command29(hid_device* dev) { return link_command(dev, 29, 0, 0); }

int link_command32(hid_device* dev) { return link_command(dev, 32, 0, 0); }

int link_command_code(hid_device* dev, int code) { return link_command(dev, code, 0, 0); }

// ---- Counters -----------------------------------------------------------------------------

void link_counter_range_of(uint32_t hw_word, int* first, int* last) {
    if (first != nullptr) *first = link_hw_slot_module(hw_word, 0) == kModuleInput ? 0 : 4;
    if (last != nullptr) *last = link_hw_slot_module(hw_word, 1) == kModuleInput ? 7 : 3;
}

int link_counter_range(hid_device* dev, int* first, int* last) {
    LinkConfig config;
    const int result = link_get_config(dev, &config);
    if (result == 0) link_counter_range_of(config.hardware, first, last);
    return result;
}

int link_read_counters(hid_device* dev, uint32_t* values, int count) {
    int first = 0;
    int last = -1;
    link_counter_range(dev, &first, &last);  // a failed read leaves the empty range
    return link_read_counters_in_range(dev, first, last, values, count);
}

int link_read_counters_in_range(hid_device* dev, int first, int last, uint32_t* values, int count) {
    unsigned char report[kCounterReportLen] = {};
    report[0] = kCounterReport;
    if (get_feature(dev, report, kCounterReportLen) != kCounterReportLen) return -1;
    first = std::max(first, 0);
    last = std::min(last, 7);
    if (count <= 0 || first > last || values == nullptr) return 0;

    int stored = 0;
    for (int i = 0; i < count && first + i <= last; ++i) {
        values[i] = get_le16(report + kReport6CountersAt + 2 * (first + i));
        ++stored;
    }
    return stored;
}

// ---- Text (report 5, sub-command 30 and gets) ---------------------------------------------

int link_write_text(hid_device* dev, const char* text) {
    const std::size_t length = text == nullptr ? 0 : std::strlen(text);
    for (std::size_t sent = 0; sent < length; sent += kTextPerChunk) {
        unsigned char chunk[kChunkLen] = {};
        chunk[0] = kChunkReport;
        chunk[1] = kSubText;
        const std::size_t n = std::min<std::size_t>(kTextPerChunk, length - sent);
        std::memcpy(chunk + 2, text + sent, n);
        if (send_feature(dev, chunk, kChunkLen) != kChunkLen) return -1;
    }
    return 0;
}

int link_read_text(hid_device* dev, char* buf, int size) {
    if (buf == nullptr || size <= 0) return 0;
    std::memset(buf, 0, static_cast<std::size_t>(size));
    int stored = 0;
    // Each fetch needs room for a full answer and the terminating zero.
    while (size - 1 - stored > kTextPerChunk) {
        unsigned char answer[kChunkLen] = {};
        answer[0] = kChunkReport;
        const int got = get_feature(dev, answer, kChunkLen);
        if (got < 0) break;
        // Only what the device returned counts; the rest reads as the end of the chunk.
        for (int i = std::max(got, 1); i < kChunkLen; ++i) answer[i] = 0;
        if (answer[1] == 0) break;
        for (int i = 1; i <= kTextPerAnswer && answer[i] != 0; ++i)
            buf[stored++] = static_cast<char>(answer[i]);
    }
    return stored;
}

// ---- Memory and block requests (report 5, sub-commands 31 and 33) -------------------------

int link_memory_request(hid_device* dev, int request, const unsigned char* data, int count) {
    const bool read = (request & 1) != 0;
    const int limited = std::clamp(count, 0, read ? kMemoryReadMax : kMemoryWriteMax);
    unsigned char chunk[kChunkLen] = {};
    chunk[0] = kChunkReport;
    chunk[1] = kSubMemory;
    chunk[2] = static_cast<unsigned char>(request);
    chunk[3] = static_cast<unsigned char>(limited);
    if (data != nullptr) {
        const int n = std::clamp(count, 0, kMemoryWriteMax);
        std::memcpy(chunk + 4, data, static_cast<std::size_t>(n));
    }
    return send_feature(dev, chunk, kChunkLen) < 0 ? -1 : 0;
}

// The request byte holds the address in bits 1..7, so only addresses 0..127 can be named;
// anything else is refused rather than wrapped onto another address.
int link_write_memory(hid_device* dev, int address, const unsigned char* data, int count) {
    if (address < 0 || address > 127) return -1;
    return link_memory_request(dev, address * 2, data, count);
}

int link_request_memory(hid_device* dev, int address, int count) {
    if (address < 0 || address > 127) return -1;
    return link_memory_request(dev, address * 2 + 1, nullptr, count);
}

int link_write_block(hid_device* dev, int index, const unsigned char* data8) {
    if (data8 == nullptr) return -1;
    unsigned char chunk[kChunkLen] = {};
    chunk[0] = kChunkReport;
    chunk[1] = kSubBlock;
    chunk[2] = static_cast<unsigned char>(index);
    std::memcpy(chunk + 3, data8, 8);
    return send_feature(dev, chunk, kChunkLen) == kChunkLen ? 0 : -1;
}

// ---- Raw transfers ------------------------------------------------------------------------

int link_read_report1(hid_device* dev, unsigned char* buf128) {
    if (buf128 == nullptr) return -1;
    buf128[0] = 1;
    return get_feature(dev, buf128, 128);
}

int link_get_report_raw(hid_device* dev, int report_id, unsigned char* buf, int length) {
    if (buf == nullptr || length <= 0) return -1;
    buf[0] = static_cast<unsigned char>(report_id);
    return get_feature(dev, buf, static_cast<std::size_t>(length));
}

int link_read_input(hid_device* dev, unsigned char* buf8) {
    if (dev == nullptr || buf8 == nullptr) return -1;
    return hid_read(dev, buf8, 8);
}
