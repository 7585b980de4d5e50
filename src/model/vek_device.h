// One connected switch: owns its link handle, carries out the device operations on the
// wire and reports every change of line state and counter to its paired control set.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vek_interfaces.h"

struct hid_device_;
typedef struct hid_device_ hid_device;

class VekDevice : public VekDeviceInterface {
  public:
    // Takes ownership of the handle (closed by the destructor). The info word is the one the
    // scan read from the device (report 2), kept for the programs that show it; the path is
    // where the scan found it.
    VekDevice(int id, hid_device* handle, uint32_t info_word = 0, std::string path = {});
    ~VekDevice() override;

    bool SetOutput(int line, bool on) override;
    int ResetCounters() override;
    bool IsConnected() override;
    bool ReadConfig(uint32_t* hw_word, uint32_t* user_word, uint32_t* registers8) override;
    bool WriteUserConfig(uint32_t word) override;
    bool WriteHardwareConfig(uint32_t word) override;
    bool WriteReactionRegister(int index, uint32_t value) override;
    bool SaveToEeprom() override;
    bool RestoreFromEeprom() override;
    bool RestoreFactoryDefaults() override;
    bool ChangeId(int new_id) override;

    int GetId() const { return id; }
    const std::string& Path() const { return path; }
    void PollChanges();
    // Closes the device as a failed poll does: it answers every operation with false from
    // now on, and its control set shows it as not connected.
    void Disconnect();
    // The next poll reports every line and every counter of the device's range, whether or
    // not it changed: a control set that showed an earlier device object of this Id then
    // shows exactly what this one holds.
    void ReportEverythingAtNextPoll() { report_everything = true; }
    bool ReportsEverythingAtNextPoll() const { return report_everything; }
    // Copies the slot modules the device reports into the settings; true when that changed
    // the kind of a slot (so the lines a control set shows for it).
    bool SyncModuleTypes();
    // The same with a hardware configuration word read before (on the thread that owns the
    // settings, when the device's own thread read the word).
    static bool SyncModuleTypes(int device_id, uint32_t hw_word);
    // Whether the counter-range read at construction answered (else the range is the single
    // counter 0).
    bool CounterRangeRead() const { return counter_range_known; }

    int FirstCounter() const { return first_counter; }
    int LastCounter() const { return last_counter; }
    uint32_t InfoWord() const { return info_word; }
    // Polls that read the device's state since this object was created: 0 until its first
    // poll has answered (a control set then knows that what it was told is complete).
    uint32_t PollCount() const { return poll_count; }

  private:
    int id;
    hid_device* handle;
    std::string path;
    int last_state = 0;  // the lines of the last poll, bit n for line n
    int first_counter = 0;
    int last_counter = 0;
    bool counter_range_known = false;  // the range was read at the start
    std::array<int, 8> counters{};
    uint32_t info_word = 0;
    uint32_t poll_count = 0;
    // Output lines switched by SetOutput since the last poll: the next poll reports their
    // actual state whether or not it changed, so a panel never keeps showing a command that
    // did not take effect.
    uint16_t switched_lines = 0;
    bool report_everything = false;
};
