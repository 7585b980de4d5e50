// The control set of the programs without a window: per device Id, the state that the
// device's change reports build up (outputs, inputs, counters, connected), and every change
// handed to one sink as a SwitchChange. Used on the thread that polls the devices; nothing
// is locked.
//
// A device object that is paired anew (after a rescan, or when a switch comes back) starts
// from the rest state, so its first poll reports every line that is on. That first poll is
// taken in quietly and only its differences from what was reported before are passed on:
// a switch that comes back is reported as "connected" (at its pairing) followed, after its
// first poll, by what changed while it was away; a rescan of a quiet bus reports nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "vek_interfaces.h"
#include "vek_lines.h"

class VekDevice;
class HeadlessCtrlsetCollection;

// One change of a switch, as reported to the sink.
struct SwitchChange {
    enum class Kind { Output, Input, Count, Connected, Disconnected };
    int32_t id = 0;  // device Id
    Kind kind = Kind::Output;
    // Line number 0..11, as the settings file and vekctl number lines: outputs, inputs and
    // counters alike by their line (vek_lines.h). -1 for Connected and Disconnected.
    int line = -1;
    bool on = false;  // Output, Input: the line's state
    int value = 0;    // Count: the counter, 0..65535
};

// "output", "input", "count", "connected", "disconnected".
const char* switch_change_kind_name(SwitchChange::Kind kind);

using SwitchChangeSink = std::function<void(const SwitchChange&)>;

// What has been reported of one switch.
struct SwitchState {
    static constexpr int kLineCount = ::kLineCount;
    static constexpr int kInputCount = ::kInputCount;
    bool connected = false;
    std::array<bool, kLineCount> outputs{};   // by line 0..11
    std::array<bool, kInputCount> inputs{};   // by input 0..7 (input_of_line)
    std::array<int, kInputCount> counters{};  // by input 0..7
};

class HeadlessCtrlset : public VekCtrlsetInterface {
  public:
    // Registers itself in the collection, which destroys it.
    HeadlessCtrlset(HeadlessCtrlsetCollection* sets, int id);

    void SetInputState(int index, bool on) override;
    void SetOutputState(int index, bool on) override;
    void SetCounterValue(int index, int value) override;
    void RefreshTitle() override;
    void RebuildControls() override;

    // The state as reported to the sink so far. While a newly paired device's first poll is
    // outstanding it is still what was known before.
    const SwitchState& State() const { return shown; }
    bool Connected() const { return shown.connected; }
    // The paired device object, or null.
    VekDevice* Device() const;

    // Ends a newly paired device's first poll once it has answered, and notices a device
    // that went away without a report (deleted by a rescan). HeadlessCtrlsetCollection::
    // Settle calls it for every set.
    void Settle();

    // For a device side whose device objects live on other threads (LiveDevices), which
    // never pairs a device with the set and tells it instead, on the set's thread:
    // a device answers from now on ("connected" when it was not), and its first poll is
    // collected quietly;
    void Answering();
    // that first poll is over: what it found is passed on where it differs;
    void FirstPollDone();
    // the device no longer answers ("disconnected" when it did); a first poll is dropped.
    void NotAnswering();
    // Whether a device's first poll is being collected (the state is still the old one).
    bool AwaitingFirstPoll() const { return first_poll; }

  private:
    void Emit(SwitchChange::Kind kind, int line, bool on, int value);
    void FinishFirstPoll();
    void SetConnected(bool now);

    HeadlessCtrlsetCollection* sets;
    SwitchState shown;     // what the sink has been told
    SwitchState incoming;  // built by a newly paired device's first poll
    bool first_poll = false;
};

// The collection of headless control sets: creates one per Id on request, and passes every
// change of every set to one sink.
class HeadlessCtrlsetCollection : public VekCtrlsetCollection {
  public:
    explicit HeadlessCtrlsetCollection(VekDeviceCollection* devices)
        : VekCtrlsetCollection(devices) {}

    VekCtrlsetInterface* ControlSetFor(int id) override;
    // The set of the Id, or null when there is none.
    HeadlessCtrlset* Find(int id) const;

    // Every change of every switch goes here (none is lost while no sink is set: the state
    // is still kept). The sink runs inside the device list's Poll and Rescan: it may read
    // the sets but must not rescan, poll or destroy anything.
    void SetSink(SwitchChangeSink sink) { change_sink = std::move(sink); }

    // Call after every Poll and Rescan of the device list (HeadlessDevices does).
    void Settle();

  private:
    friend class HeadlessCtrlset;
    void Emit(const SwitchChange& change) const {
        if (change_sink) change_sink(change);
    }
    SwitchChangeSink change_sink;
};
