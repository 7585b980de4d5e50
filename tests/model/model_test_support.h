// Shared pieces of the device model tests: a control set and a control-set collection
// that record what the model tells them, and a fixture with the device emulator and a
// settings store in a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_settings.h"
#include "test_support.h"
#include "vek_device.h"
#include "vek_devlist.h"
#include "vek_interfaces.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace model_test {

using Calls = std::vector<std::string>;

// Records every call as a short text: "out <index> <0|1>", "in <index> <0|1>",
// "cnt <index> <value>", "title paired" / "title unpaired" (whether a device was set when
// the title was refreshed) and "rebuild".
class RecordingSet : public VekCtrlsetInterface {
  public:
    RecordingSet(VekCtrlsetCollection* owner, int device_id, Calls* journal = nullptr)
        : VekCtrlsetInterface(owner, device_id), shared(journal) {}

    void SetInputState(int index, bool on) override {
        add("in " + std::to_string(index) + (on ? " 1" : " 0"));
    }
    void SetOutputState(int index, bool on) override {
        add("out " + std::to_string(index) + (on ? " 1" : " 0"));
    }
    void SetCounterValue(int index, int value) override {
        add("cnt " + std::to_string(index) + " " + std::to_string(value));
    }
    void RefreshTitle() override { add(device != nullptr ? "title paired" : "title unpaired"); }
    void RebuildControls() override { add("rebuild"); }

    // The calls since the last Take, and forgets them.
    Calls Take() {
        Calls out;
        out.swap(calls);
        return out;
    }

    Calls calls;

  private:
    void add(std::string text) {
        if (shared != nullptr) shared->push_back(std::to_string(id) + ": " + text);
        calls.push_back(std::move(text));
    }
    Calls* shared;
};

class RecordingCollection : public VekCtrlsetCollection {
  public:
    explicit RecordingCollection(VekDeviceCollection* devices) : VekCtrlsetCollection(devices) {}

    VekCtrlsetInterface* ControlSetFor(int id) override {
        if (RecordingSet* set = Find(id)) return set;
        ++created;
        return new RecordingSet(this, id, journal);
    }
    void BeginBatch() override {
        if (journal != nullptr) journal->push_back("begin batch");
    }
    void EndBatch() override {
        if (journal != nullptr) journal->push_back("end batch");
    }

    RecordingSet* Find(int id) const {
        for (VekCtrlsetInterface* set : ctrlsets)
            if (set->GetId() == id) return static_cast<RecordingSet*>(set);
        return nullptr;
    }

    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (VekCtrlsetInterface* set : ctrlsets) ids.push_back(set->GetId());
        return ids;
    }

    int created = 0;
    // When set: the batches, and every call of the sets created from then on.
    Calls* journal = nullptr;
};

// Commands (report 4) sent to an emulated device, as {code, parameter, value}.
struct Command {
    int code;
    int param;
    uint32_t value;
    bool operator==(const Command&) const = default;
};

inline std::vector<Command> commands_sent(int dev) {
    std::vector<Command> out;
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev)) {
        if (t.kind != vek_sim::TransferKind::SendFeature || t.report_id != 4 || t.data.size() < 8)
            continue;
        const uint32_t value = uint32_t(t.data[4]) | uint32_t(t.data[5]) << 8 |
                               uint32_t(t.data[6]) << 16 | uint32_t(t.data[7]) << 24;
        out.push_back({t.data[1], t.data[2], value});
    }
    return out;
}

// How many times report 3 (the poll) was fetched from an emulated device.
inline int state_reads(int dev) {
    int n = 0;
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev))
        if (t.kind == vek_sim::TransferKind::GetFeature && t.report_id == 3) ++n;
    return n;
}

inline void PrintTo(const Command& c, std::ostream* os) {
    *os << "{code " << c.code << ", param " << c.param << ", value 0x" << std::hex << c.value
        << std::dec << "}";
}

// Emulator reset and an empty settings store in a temporary file for every test.
class ModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        settings_file = dir.file("vekmonitor.conf");
        load_settings(settings_file.c_str());
    }
    void TearDown() override {
        settings_reset_for_testing();
        vek_sim::reset();
    }

    // Plugs a device with the given Id and hardware configuration word.
    static int Plug(int id, uint32_t hw_word = 0xF4) { return vek_sim::plug_switch(id, hw_word); }

    // Changes the line state word and counters of an emulated device.
    static void SetLines(int dev, uint16_t lines) { ASSERT_TRUE(vek_sim::set_lines(dev, lines)); }
    static void SetCounter(int dev, int index, uint16_t value) {
        auto fw = vek_sim::state(dev);
        ASSERT_TRUE(fw.has_value());
        fw->counters[index] = value;
        ASSERT_TRUE(vek_sim::set_state(dev, *fw));
    }

    // Scans the bus and takes over the handle of the device with the Id.
    static std::unique_ptr<VekDevice> Open(int id) {
        ScanList found(link_scan(id));
        for (found_device* rec = found.get(); rec != nullptr; rec = rec->next) {
            if (rec->id == id && rec->handle != nullptr) {
                auto dev = std::make_unique<VekDevice>(rec->id, rec->handle);
                rec->handle = nullptr;
                return dev;
            }
        }
        return nullptr;
    }

    vek_test::TempDir dir;
    std::string settings_file;
};

}  // namespace model_test
