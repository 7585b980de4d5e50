// A scan's look at one switch, timed transfer by transfer.
#include "vek_switch_look.h"

#include <utility>

#include "vek_link.h"

namespace {

// Runs one step and tells whether it ended within the bound.
class Stopwatch {
  public:
    Stopwatch(std::chrono::milliseconds limit, const std::function<void()>& before)
        : bound(limit), before_transfer(before) {}

    template <class Step>
    bool InTime(Step step) {
        if (before_transfer) before_transfer();
        const auto start = std::chrono::steady_clock::now();
        step();
        return std::chrono::steady_clock::now() - start <= bound;
    }

  private:
    const std::chrono::milliseconds bound;
    const std::function<void()>& before_transfer;
};

}  // namespace

VekSwitchLook vek_look_at_switch(const std::string& path, int32_t id,
                                 std::chrono::milliseconds bound,
                                 const std::function<void()>& before_transfer) {
    VekSwitchLook look;
    Stopwatch watch(bound, before_transfer);

    hid_device* handle = nullptr;
    watch.InTime([&] { handle = link_open_path(path, &look.error); });
    if (handle == nullptr) {
        look.outcome = VekSwitchLook::Outcome::CannotOpen;
        return look;
    }
    look.error.clear();
    look.outcome = VekSwitchLook::Outcome::NotAnswering;

    // From here the device object owns the handle, and closes it on every early return.
    LinkConfig config;
    int read = -1;
    if (!watch.InTime([&] { read = link_get_config(handle, &config); }) || read != 0) {
        link_close(handle);
        return look;
    }
    const uint32_t info_word = config.info;
    if (info_word == 0) {  // a scan goes no further with it either
        link_close(handle);
        look.outcome = VekSwitchLook::Outcome::NoInfoWord;
        return look;
    }
    std::unique_ptr<VekDevice> device;
    if (!watch.InTime([&] { device = std::make_unique<VekDevice>(id, handle, info_word, path); }) ||
        !device->CounterRangeRead())
        return look;
    uint32_t hw_word = 0;
    bool answered = false;
    if (!watch.InTime([&] { answered = device->ReadConfig(&hw_word, nullptr, nullptr); }) ||
        !answered)
        return look;
    look.outcome = VekSwitchLook::Outcome::Answered;
    look.device = std::move(device);
    look.hw_word = hw_word;
    return look;
}
