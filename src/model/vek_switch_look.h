// A look at one switch, as a scan makes it: open it by its path, read its info word (report
// 2), make its device object (which reads its counter range) and read its slot modules
// (report 2 again). Every transfer is timed against a bound: a switch that fails one, or
// answers later than the bound, is not answering. Made on whatever thread looks (the window's
// prober, a headless program's switch worker); touches no settings and no control set.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vek_device.h"

struct VekSwitchLook {
    enum class Outcome {
        Answered,      // every transfer answered within the bound; `device` is open
        CannotOpen,    // the path could not be opened (`error` says why)
        NotAnswering,  // a transfer failed, or answered later than the bound
        NoInfoWord,    // its info word is 0, read in time: not usable (a scan stops there too)
    };
    Outcome outcome = Outcome::CannotOpen;
    // Answered: the open device object, unpaired and never polled. Its owner is whoever
    // looked; it closes the handle when it lets go of the object.
    std::unique_ptr<VekDevice> device;
    uint32_t hw_word = 0;  // Answered: the hardware configuration word (slot modules)
    std::string error;     // CannotOpen: hidapi's reason
};

// Looks at the switch at `path` whose serial number gives `id`. before_transfer (may be
// empty) is called before the open and before each transfer: a caller that watches how long
// the look has been waiting restarts its clock there.
VekSwitchLook vek_look_at_switch(const std::string& path, int32_t id,
                                 std::chrono::milliseconds bound,
                                 const std::function<void()>& before_transfer = nullptr);
