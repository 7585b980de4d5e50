// Helpers for the emulator tests: a fixture with a fresh bus, and small wrappers around
// the hidapi calls that return the bytes and the result together.
#pragma once

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vek_sim.h"

namespace sim_test {

struct CloseHandle {
    void operator()(hid_device* h) const { hid_close(h); }
};
using Handle = std::unique_ptr<hid_device, CloseHandle>;

struct Reply {
    int result;
    std::vector<uint8_t> bytes;
};

inline Reply get(hid_device* h, int report, size_t length) {
    Reply r{0, std::vector<uint8_t>(length, 0xEE)};
    r.bytes[0] = static_cast<uint8_t>(report);
    r.result = hid_get_feature_report(h, r.bytes.data(), length);
    return r;
}

inline int command(hid_device* h, int code, int param, uint32_t value) {
    const unsigned char buf[8] = {4,
                                  static_cast<unsigned char>(code),
                                  static_cast<unsigned char>(param),
                                  0,
                                  static_cast<unsigned char>(value),
                                  static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 24)};
    return hid_send_feature_report(h, buf, sizeof buf);
}

inline uint32_t word32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
inline uint16_t word16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

inline std::string narrow(const wchar_t* s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(*s < 128 ? static_cast<char>(*s) : '?');
    return out;
}

// A switch with the given hardware word, plugged on a fresh bus.
inline vek_sim::DeviceSpec switch_spec(uint32_t hw_word = 0x460000F4, int32_t id = 0x1E61) {
    vek_sim::DeviceSpec spec;
    spec.firmware.hw_word = hw_word;
    spec.firmware.id = id;
    return spec;
}

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override { vek_sim::reset(); }
    void TearDown() override {
        EXPECT_EQ(vek_sim::open_handle_count(), 0) << "a test leaked a handle";
        vek_sim::reset();
    }
    // Plugs a device and opens it by the path hid_enumerate reports.
    Handle plug_and_open(const vek_sim::DeviceSpec& spec, int* dev = nullptr) {
        const int n = vek_sim::plug(spec);
        if (dev) *dev = n;
        return open_number(n);
    }
    Handle open_number(int n) {
        // Devices plugged without a path get "sim/<number>".
        const std::string wanted = "sim/" + std::to_string(n);
        std::string path;
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* p = list; p; p = p->next)
            if (wanted == p->path) path = p->path;
        hid_free_enumeration(list);
        return Handle(path.empty() ? nullptr : hid_open_path(path.c_str()));
    }
};

}  // namespace sim_test
