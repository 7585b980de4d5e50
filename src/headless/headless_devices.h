// The device side of a program without a window (vekctl, the MQTT bridge): the window's own
// device list (VekDevList: the same scan, device objects, change detection and automatic
// rescan), paired with headless control sets, plus the tick that a long-running program
// calls every 200 ms. Devices set to "Show = Never" are listed, paired and polled like any
// other (Never only hides a panel); devices set to "Show = Ignore" are left out. The
// settings file is never written.
//
// One object per program, used on one thread (the loop that owns the devices); nothing is
// locked, and no call may overlap another. A long-running program:
//
//     headless_load_settings(path);
//     HeadlessDevices devices;
//     devices.SetSink([](const SwitchChange& c) { ... });   // every change, as it happens
//     devices.Rescan();
//     every 200 ms: devices.Tick();
//     a command:   if (VekDevice* d = devices.Find(id)) d->SetOutput(line, on);
//                  devices.PollNow(id);   // reports the line as the switch now has it
//                  (the sink hears of the line also when it did not change; the one
//                  exception is a command sent before a newly paired device's first poll,
//                  whose unchanged line is not repeated: read it from Set(id)->State())
//     a full report: for each HeadlessCtrlset* s of devices.Sets(): s->State() ...
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "headless_ctrlset.h"
#include "vek_bus_watcher.h"
#include "vek_device.h"
#include "vek_devlist.h"
#include "vek_link.h"

// Loads the settings file once (load_program_settings, for the program of that name):
// names, show modes, and the manufacturer strings for the scan. A missing file is normal.
// Returns a warning line (without the program's name) per file that could not be read
// whole, the settings file's first, separated by a line feed; else an empty text.
std::string headless_load_settings(const std::string& path,
                                   const std::string& program = "vekmonitor");

class HeadlessDevices {
  public:
    // The window's polling period; the polls after which a listed switch that stopped
    // answering is looked for (1 s: one pulled out and put back before the bus watcher
    // looked, which the watcher cannot tell from one that stayed, is back soon); and the
    // polls between later looks while a switch does not answer or is missing (2 s).
    static constexpr std::chrono::milliseconds kTick{200};
    static constexpr int kRetryPolls = 5;
    static constexpr int kRescanPolls = 10;

    HeadlessDevices() { list.SetCtrlsetCollection(&sets); }
    HeadlessDevices(const HeadlessDevices&) = delete;
    HeadlessDevices& operator=(const HeadlessDevices&) = delete;

    // Every change of every switch (see HeadlessCtrlsetCollection::SetSink).
    void SetSink(SwitchChangeSink sink) { sets.SetSink(std::move(sink)); }

    // Scans the bus: every device object is replaced and paired again by Id; what a device
    // reports at its next poll is passed on only where it differs from what was reported.
    // Also creates the sets of the Ids that the settings show always (not connected).
    void Rescan();
    // One poll of every paired device, with the device list's automatic rescan, and the
    // rescan that looks for missing switches (below).
    void Tick();
    // Polls the device(s) of the Id at once (after a command, rather than at the next
    // tick). True when the switch answered.
    bool PollNow(int32_t id);

    // Which Ids Tick looks for while they have no connected device. The 5th poll in which
    // a listed device does not answer rescans the bus, and so does every 10th poll in which
    // one of these Ids is missing; with a bus watcher, a missing Id counts only while the last scan
    // saw a device of the family that it could not open or identify (it may be that switch). Unset
    // (the default): every Id that has a set.
    void LookFor(std::optional<std::vector<int32_t>> ids) { look_for = std::move(ids); }

    // Every device of the switches' USB ids that the last scan of the bus looked at, in bus
    // order, with why it is or is not used: the link layer's verdict, or ShowIgnore for a
    // usable switch that the settings leave out.
    std::vector<LinkCandidate> BusDevices() const;

    // The first listed device of the Id (connected or not), or null.
    VekDevice* Find(int32_t id) const;
    // The listed devices in list order (two devices may share an Id).
    std::vector<VekDevice*> Devices() const;
    // The set of the Id, or null.
    HeadlessCtrlset* Set(int32_t id) const { return sets.Find(id); }
    // Every set in the order of creation: each switch found, and each Id shown always.
    std::vector<HeadlessCtrlset*> Sets() const;

    // Makes every Tick ask the watcher whether a switch arrived or left, and rescan at once
    // when one did (see VekDevList::SetBusWatcher). With a watcher, an Id that is simply not
    // on the bus is not looked for by rescans: the watcher tells when it arrives.
    void SetBusWatcher(std::unique_ptr<VekBusWatcher> watcher) {
        list.SetBusWatcher(std::move(watcher));
    }

    VekDevList& List() { return list; }
    HeadlessCtrlsetCollection& Collection() { return sets; }

  private:
    void LookForMissing();

    // The sets are declared after the list: they are destroyed first, unpairing them while
    // the list's devices still exist.
    VekDevList list{true};
    HeadlessCtrlsetCollection sets{&list};
    std::optional<std::vector<int32_t>> look_for;
    int missing_countdown = kRescanPolls;
};
