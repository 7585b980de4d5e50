// The four abstract classes that keep the devices apart from their presentation. The
// device side (VekDevice, VekDevList) and the control-set side (the panels) meet only
// through these classes and the device Id.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class VekCtrlsetInterface;
class VekCtrlsetCollection;
class VekDeviceCollection;

// One switch device as the panels and dialogs act on it. Every bool result is true only
// when the device is open and the transfer succeeded.
class VekDeviceInterface {
  public:
    VekDeviceInterface() = default;
    VekDeviceInterface(const VekDeviceInterface&) = delete;
    VekDeviceInterface& operator=(const VekDeviceInterface&) = delete;
    virtual ~VekDeviceInterface();  // unpairs

    virtual bool SetOutput(int line, bool on) = 0;
    virtual int ResetCounters() = 0;
    virtual bool IsConnected() = 0;
    virtual bool ReadConfig(uint32_t* hw_word, uint32_t* user_word, uint32_t* registers8) = 0;
    virtual bool WriteUserConfig(uint32_t word) = 0;
    virtual bool WriteHardwareConfig(uint32_t word) = 0;
    virtual bool WriteReactionRegister(int index, uint32_t value) = 0;
    virtual bool SaveToEeprom() = 0;
    virtual bool RestoreFromEeprom() = 0;
    virtual bool RestoreFactoryDefaults() = 0;
    virtual bool ChangeId(int new_id) = 0;

    void SetCtrlset(VekCtrlsetInterface* set) { ctrlset = set; }
    void ClearCtrlset() { ctrlset = nullptr; }
    bool HasCtrlset() const { return ctrlset != nullptr; }
    VekCtrlsetInterface* GetCtrlset() const { return ctrlset; }

  protected:
    VekCtrlsetInterface* ctrlset = nullptr;  // not owned
};

// The observer of one device Id: shows the device's title and controls and receives every
// change of line state and counter value. Registers itself in its collection at
// construction and unregisters (and unpairs) at destruction.
class VekCtrlsetInterface {
  public:
    VekCtrlsetInterface(VekCtrlsetCollection* collection, int id);
    VekCtrlsetInterface(const VekCtrlsetInterface&) = delete;
    VekCtrlsetInterface& operator=(const VekCtrlsetInterface&) = delete;
    virtual ~VekCtrlsetInterface();

    virtual void SetInputState(int index, bool on) = 0;      // input 0..7
    virtual void SetOutputState(int index, bool on) = 0;     // line 0..11 (12 has none)
    virtual void SetCounterValue(int index, int value) = 0;  // counter 0..7
    virtual void RefreshTitle() = 0;
    virtual void RebuildControls() = 0;

    int GetId() const { return id; }
    void SetDevice(VekDeviceInterface* dev) { device = dev; }
    void ClearDevice() { device = nullptr; }
    VekDeviceInterface* GetDevice() const { return device; }
    VekCtrlsetCollection* GetCollection() const { return collection; }

  protected:
    const int id;
    VekCtrlsetCollection* const collection;  // not owned
    VekDeviceInterface* device = nullptr;    // not owned
};

// The set of devices: scans the bus, polls the devices, finds a device by Id. Owns its
// devices; Clear deletes them in list order.
class VekDeviceCollection {
  public:
    VekDeviceCollection() = default;
    VekDeviceCollection(const VekDeviceCollection&) = delete;
    VekDeviceCollection& operator=(const VekDeviceCollection&) = delete;
    virtual ~VekDeviceCollection();  // Clear

    virtual void Rescan(bool user_request) = 0;
    virtual void Poll() = 0;
    virtual VekDeviceInterface* FindDevice(int id) = 0;

    void SetCtrlsetCollection(VekCtrlsetCollection* sets) { ctrlset_collection = sets; }
    VekCtrlsetCollection* GetCtrlsetCollection() const { return ctrlset_collection; }
    void Append(std::unique_ptr<VekDeviceInterface> dev);
    void Clear();
    // The devices in list order.
    const std::vector<std::unique_ptr<VekDeviceInterface>>& Devices() const { return devices; }

  protected:
    std::vector<std::unique_ptr<VekDeviceInterface>> devices;
    VekCtrlsetCollection* ctrlset_collection = nullptr;  // not owned
};

// The set of control sets, in registration order. Destroys the control sets still
// registered when it is destroyed.
class VekCtrlsetCollection {
  public:
    explicit VekCtrlsetCollection(VekDeviceCollection* devices) : device_collection(devices) {}
    VekCtrlsetCollection(const VekCtrlsetCollection&) = delete;
    VekCtrlsetCollection& operator=(const VekCtrlsetCollection&) = delete;
    virtual ~VekCtrlsetCollection();

    // The registered control set of the Id, created and registered when missing; never null.
    virtual VekCtrlsetInterface* ControlSetFor(int id) = 0;
    // Many control sets are about to be created, rebuilt or retitled at once (a scan): a
    // collection that lays its control sets out may wait for the matching EndBatch and do it
    // once. Batches nest; the outermost EndBatch ends the batch.
    virtual void BeginBatch() {}
    virtual void EndBatch() {}

    void Register(VekCtrlsetInterface* set);
    bool Unregister(VekCtrlsetInterface* set);
    bool RebuildFor(int id);
    VekDeviceCollection* GetDeviceCollection() const { return device_collection; }
    // The control sets in registration order.
    const std::vector<VekCtrlsetInterface*>& ControlSets() const { return ctrlsets; }

  protected:
    std::vector<VekCtrlsetInterface*> ctrlsets;    // destroyed by this collection's destructor
    VekDeviceCollection* const device_collection;  // not owned
};

// A batch of changes to a collection's control sets for as long as the object lives; a
// null collection is allowed.
class VekCtrlsetBatch {
  public:
    explicit VekCtrlsetBatch(VekCtrlsetCollection* collection) : sets(collection) {
        if (sets != nullptr) sets->BeginBatch();
    }
    ~VekCtrlsetBatch() {
        if (sets != nullptr) sets->EndBatch();
    }
    VekCtrlsetBatch(const VekCtrlsetBatch&) = delete;
    VekCtrlsetBatch& operator=(const VekCtrlsetBatch&) = delete;

  private:
    VekCtrlsetCollection* const sets;  // not owned
};
