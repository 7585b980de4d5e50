// The headless control set: the state a device's change reports build up, the quiet first
// poll of a newly paired device object, and the changes passed to the collection's sink.
#include "headless_ctrlset.h"

#include "vek_device.h"

const char* switch_change_kind_name(SwitchChange::Kind kind) {
    switch (kind) {
        case SwitchChange::Kind::Output:
            return "output";
        case SwitchChange::Kind::Input:
            return "input";
        case SwitchChange::Kind::Count:
            return "count";
        case SwitchChange::Kind::Connected:
            return "connected";
        case SwitchChange::Kind::Disconnected:
            break;
    }
    return "disconnected";
}

HeadlessCtrlset::HeadlessCtrlset(HeadlessCtrlsetCollection* owner, int set_id)
    : VekCtrlsetInterface(owner, set_id), sets(owner) {}

VekDevice* HeadlessCtrlset::Device() const { return dynamic_cast<VekDevice*>(device); }

void HeadlessCtrlset::SetOutputState(int index, bool on) {
    if (index < 0 || index >= SwitchState::kLineCount) return;
    if (first_poll) {
        incoming.outputs[index] = on;
        return;
    }
    shown.outputs[index] = on;
    Emit(SwitchChange::Kind::Output, index, on, 0);
}

void HeadlessCtrlset::SetInputState(int index, bool on) {
    if (index < 0 || index >= SwitchState::kInputCount) return;
    if (first_poll) {
        incoming.inputs[index] = on;
        return;
    }
    shown.inputs[index] = on;
    Emit(SwitchChange::Kind::Input, line_of_input(index), on, 0);
}

void HeadlessCtrlset::SetCounterValue(int index, int value) {
    if (index < 0 || index >= SwitchState::kInputCount) return;
    if (first_poll) {
        incoming.counters[index] = value;
        return;
    }
    shown.counters[index] = value;
    Emit(SwitchChange::Kind::Count, line_of_input(index), false, value);
}

// The device list pairs a device with RebuildControls and RefreshTitle, and a device that
// fails its poll or changes its Id leaves with RefreshTitle: each is a moment to look at the
// pairing again.
void HeadlessCtrlset::RefreshTitle() { Settle(); }
void HeadlessCtrlset::RebuildControls() { Settle(); }

void HeadlessCtrlset::Settle() {
    const VekDevice* dev = Device();
    // A device object that has not answered a poll yet starts from the rest state: its
    // first poll is collected apart.
    if (!first_poll && dev != nullptr && dev->PollCount() == 0) {
        first_poll = true;
        incoming = SwitchState{};
    }
    if (first_poll && device == nullptr) first_poll = false;  // gone before it answered
    if (first_poll && dev != nullptr && dev->PollCount() > 0) FinishFirstPoll();
    // Connected from the pairing on: the scan has just read the device's configuration.
    SetConnected(device != nullptr && device->IsConnected());
}

void HeadlessCtrlset::Answering() {
    first_poll = true;
    incoming = SwitchState{};
    SetConnected(true);
}

void HeadlessCtrlset::FirstPollDone() {
    if (first_poll) FinishFirstPoll();
}

void HeadlessCtrlset::NotAnswering() {
    first_poll = false;
    SetConnected(false);
}

void HeadlessCtrlset::SetConnected(bool now) {
    if (now == shown.connected) return;
    shown.connected = now;
    Emit(now ? SwitchChange::Kind::Connected : SwitchChange::Kind::Disconnected, -1, now, 0);
}

// What the first poll found, where it differs from what was reported: per line its output
// or input, then the counters.
void HeadlessCtrlset::FinishFirstPoll() {
    first_poll = false;
    for (int line = 0; line < SwitchState::kLineCount; ++line) {
        if (incoming.outputs[line] != shown.outputs[line]) {
            shown.outputs[line] = incoming.outputs[line];
            Emit(SwitchChange::Kind::Output, line, shown.outputs[line], 0);
        }
        const int n = input_of_line(line);
        if (n >= 0 && incoming.inputs[n] != shown.inputs[n]) {
            shown.inputs[n] = incoming.inputs[n];
            Emit(SwitchChange::Kind::Input, line, shown.inputs[n], 0);
        }
    }
    for (int n = 0; n < SwitchState::kInputCount; ++n) {
        if (incoming.counters[n] != shown.counters[n]) {
            shown.counters[n] = incoming.counters[n];
            Emit(SwitchChange::Kind::Count, line_of_input(n), false, shown.counters[n]);
        }
    }
}

void HeadlessCtrlset::Emit(SwitchChange::Kind kind, int line, bool on, int value) {
    SwitchChange change;
    change.id = id;
    change.kind = kind;
    change.line = line;
    change.on = on;
    change.value = value;
    sets->Emit(change);
}

VekCtrlsetInterface* HeadlessCtrlsetCollection::ControlSetFor(int id) {
    if (HeadlessCtrlset* set = Find(id)) return set;
    // Registers itself; this collection destroys it.
    return new HeadlessCtrlset(this, id);
}

HeadlessCtrlset* HeadlessCtrlsetCollection::Find(int id) const {
    for (VekCtrlsetInterface* set : ctrlsets) {
        if (set->GetId() == id) return dynamic_cast<HeadlessCtrlset*>(set);
    }
    return nullptr;
}

void HeadlessCtrlsetCollection::Settle() {
    // By index, so that a sink that asks for a set cannot invalidate the walk.
    for (size_t i = 0; i < ctrlsets.size(); ++i) {
        if (auto* set = dynamic_cast<HeadlessCtrlset*>(ctrlsets[i])) set->Settle();
    }
}
