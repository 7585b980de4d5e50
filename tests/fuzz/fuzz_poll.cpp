// The device object over an emulated switch whose state words, transfer results and
// answer lengths come from the fuzzer: no crash, no undefined behaviour, and every change
// report stays inside the index ranges the panels accept.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "device_settings.h"
#include "vek_device.h"
#include "vek_interfaces.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace {

class NullDevices : public VekDeviceCollection {
  public:
    void Rescan(bool) override {}
    void Poll() override {}
    VekDeviceInterface* FindDevice(int) override { return nullptr; }
};

class Sets : public VekCtrlsetCollection {
  public:
    explicit Sets(VekDeviceCollection* d) : VekCtrlsetCollection(d) {}
    VekCtrlsetInterface* ControlSetFor(int) override { return nullptr; }
};

class CheckingSet : public VekCtrlsetInterface {
  public:
    CheckingSet(VekCtrlsetCollection* c, int id) : VekCtrlsetInterface(c, id) {}
    void SetInputState(int index, bool) override {
        if (index < 0 || index > 7) std::abort();
    }
    void SetOutputState(int index, bool) override {
        if (index < 0 || index > 11) std::abort();
    }
    void SetCounterValue(int index, int value) override {
        if (index < 0 || index > 7 || value < 0 || value > 0xFFFF) std::abort();
    }
    void RefreshTitle() override {}
    void RebuildControls() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    vek_sim::reset();
    settings_reset_for_testing();  // records of fuzzed Ids must not pile up between runs
    vek_sim::DeviceSpec spec;
    spec.firmware.hw_word = in.ConsumeIntegral<uint32_t>();
    spec.firmware.lines = in.ConsumeIntegral<uint16_t>();
    int dev = vek_sim::plug(spec);

    ScanList scan(link_scan(0));
    if (!scan || scan->handle == nullptr) return 0;
    hid_device* handle = scan->handle;
    scan->handle = nullptr;

    NullDevices devices;
    Sets sets(&devices);
    auto device = std::make_unique<VekDevice>(scan->id, handle);
    auto set = std::make_unique<CheckingSet>(&sets, scan->id);
    set->SetDevice(device.get());
    device->SetCtrlset(set.get());

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 17)) {
            case 0: {
                auto fw = vek_sim::state(dev);
                if (fw) {
                    fw->lines = in.ConsumeIntegral<uint16_t>();
                    vek_sim::set_state(dev, *fw);
                }
                break;
            }
            case 1: {
                auto fw = vek_sim::state(dev);
                if (fw) {
                    fw->counters[in.ConsumeIntegralInRange<size_t>(0, 7)] =
                        in.ConsumeIntegral<uint16_t>();
                    vek_sim::set_state(dev, *fw);
                }
                break;
            }
            case 2:
                vek_sim::fail_next(dev, 1);
                break;
            case 3:
                vek_sim::reply_count(dev, in.ConsumeIntegralInRange<int>(-1, 130));
                break;
            case 4:
                device->SetOutput(in.ConsumeIntegralInRange<int>(-2, 13), in.ConsumeBool());
                break;
            case 5:
                device->ResetCounters();
                break;
            case 6: {
                uint32_t hw = 0, user = 0, regs[8] = {};
                device->ReadConfig(&hw, &user, regs);
                break;
            }
            case 7: {
                char text[64];
                int n = link_read_text(handle, text, in.ConsumeIntegralInRange<int>(0, 64));
                if (n < 0 || n > 63) std::abort();
                break;
            }
            case 8: {
                auto fw = vek_sim::state(dev);
                if (fw) {
                    fw->text_to_send = in.ConsumeRandomLengthString(200);
                    vek_sim::set_state(dev, *fw);
                }
                break;
            }
            case 9: {
                // The device's modules change under the device object's feet: reports must
                // stay inside the panel's ranges whatever the new word says.
                device->WriteHardwareConfig(in.ConsumeIntegral<uint32_t>());
                break;
            }
            case 10:
                device->SyncModuleTypes();
                break;
            case 11:
                vek_sim::set_input(dev, in.ConsumeIntegralInRange<int>(-1, 8), in.ConsumeBool());
                break;
            case 12: {
                uint32_t values[8] = {};
                const int count = in.ConsumeIntegralInRange<int>(-1, 8);
                const int n = link_read_counters(handle, values, count);
                if (n > 8 || (count >= 0 && n > count)) std::abort();
                break;
            }
            case 13: {
                unsigned char bytes[64] = {};
                const int address = in.ConsumeIntegralInRange<int>(-2, 130);
                const int count = in.ConsumeIntegralInRange<int>(-2, 70);
                if (in.ConsumeBool())
                    link_write_memory(handle, address, bytes, std::min(count, 64));
                else
                    link_request_memory(handle, address, count);
                break;
            }
            case 14:
                device->ChangeId(in.ConsumeIntegral<int32_t>());
                break;
            default:
                device->PollChanges();
                break;
        }
        if (!device->IsConnected()) break;
    }
    device.reset();
    set.reset();
    return 0;
}
