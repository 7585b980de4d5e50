// Fixtures for the link tests: a fresh emulated bus per test, the built-in manufacturer
// list in force, and a check that every handle the test opened was closed again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "vek_link.h"
#include "vek_sim.h"

namespace link_test {

// Bytes from a list, zero-padded to `length` (when longer than the list).
inline std::vector<uint8_t> bytes(std::initializer_list<int> values, std::size_t length = 0) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    if (out.size() < length) out.resize(length, 0);
    return out;
}

inline std::vector<found_device*> records(const ScanList& list) {
    std::vector<found_device*> out;
    for (found_device* p = list.get(); p != nullptr; p = p->next) out.push_back(p);
    return out;
}

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        link_set_manufacturer_names({});
    }
    void TearDown() override {
        EXPECT_EQ(vek_sim::open_handle_count(), 0) << "a handle was left open";
        link_set_scan_observer(nullptr);
        link_set_manufacturer_names({});
        vek_sim::reset();
    }

    static vek_sim::DeviceSpec device_with_serial(const std::wstring& serial) {
        vek_sim::DeviceSpec spec;
        spec.serial = serial;
        return spec;
    }
    static vek_sim::DeviceSpec device_with_id(int32_t id) {
        vek_sim::DeviceSpec spec;
        spec.firmware.id = id;
        return spec;
    }
};

// One emulated device, opened by a scan and taken over from its record, with an empty
// transfer log at the start of each test.
class LinkDeviceTest : public LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        num_ = vek_sim::plug(spec());
        ASSERT_GT(num_, 0);
        ScanList list(link_scan(0));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->next, nullptr);
        dev_ = list->handle;
        list->handle = nullptr;
        ASSERT_NE(dev_, nullptr);
        vek_sim::clear_log(num_);
    }
    void TearDown() override {
        link_close(dev_);
        dev_ = nullptr;
        LinkTest::TearDown();
    }

    virtual vek_sim::DeviceSpec spec() const { return {}; }

    std::vector<vek_sim::Transfer> log() const { return vek_sim::transfer_log(num_); }

    void set_hw_word(uint32_t word) {
        auto fw = vek_sim::state(num_);
        ASSERT_TRUE(fw.has_value());
        fw->hw_word = word;
        ASSERT_TRUE(vek_sim::set_state(num_, *fw));
    }

    int num_ = 0;
    hid_device* dev_ = nullptr;
};

}  // namespace link_test
