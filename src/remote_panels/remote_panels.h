// The switches of other computers in the main window: a panel for every switch that a
// bridge publishes on the broker, in the same scrolling list as the panels of this
// computer's switches, after them.
//
// This is a collection of its own, keyed by node and Id (the same Id on two computers is
// two switches), beside the device list's collection, which stays keyed by Id for this
// computer's bus. Its panels are the device list's own panel class with a PanelSwitch that
// goes through the broker; the list's column holds them below the local panels, ordered by
// node and Id.
//
// Which switches get a panel:
//   - shown as the broker says, no rescan needed: a switch its bridge describes while its
//     node is online; it goes when its bridge takes it off, or when its node has been
//     offline for a moment (LeaveGrace) while the broker stayed: a broker that shuts down
//     sends every bridge's last will first, and such panels stay, not connected, until
//     the broker is back and then until their bridges have had the time to reconnect
//     (RejoinGrace);
//   - "Always" (Add device with NODE/ID) keeps the panel, not connected, while it is away;
//   - "Hide" on a connected switch keeps it away (Never) until the user's Rescan; on a
//     switch that is not connected, until it is connected again;
//   - a switch that this computer's own bridge publishes and that is also on this
//     computer's bus has the local panel only.
// Show modes are kept per node and Id in the window's settings file (remote_device_settings.h).
//
// Threads: the client's calls arrive on its threads and are queued; the GUI thread takes
// the queue in one go (several changes of one switch fold into one), creates, updates and
// removes panels there, and never waits for the broker.
#pragma once

#include <wx/window.h>
// (after wx/window.h, which brings what wx/weakref.h needs)
#include <wx/timer.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "remote_client.h"
#include "remote_session.h"

class DevOptionsDialog;
class ScrolledDeviceList;
class SingleDevicePanel;
class VekDeviceCollection;

struct RemotePanelsSetup {
    RemoteOptions options;  // resolved (remote_resolve_options), with a broker
    // The nodes this computer's own bridge may publish under.
    std::set<std::string> own_nodes;
    std::chrono::milliseconds request_timeout{5000};
    std::chrono::milliseconds reconnect_min{1000};
    std::chrono::milliseconds reconnect_max{30000};
    // How long a node must be offline, with the broker there, before its panels go.
    std::chrono::milliseconds leave_grace{2000};
    // How long a node that is offline when the broker comes back is given to say it is
    // online again: its bridge reconnects after a delay of its own (growing, up to 30 s).
    std::chrono::milliseconds rejoin_grace{35000};
    // GUI thread: the connection to the broker was made, or lost or refused with why.
    std::function<void(bool connected, const std::string& why)> on_connection;
    // GUI thread: an output switch or a counter reset of a panel failed; key says which
    // switch ("remote:NODE/ID"), the sentence what and why.
    std::function<void(const std::string& key, const std::string& sentence)> on_failure;
};

class RemotePanels : private RemoteListener {
  public:
    using Key = std::pair<std::string, int32_t>;  // node, Id

    // local_devices: this computer's device list (for the switches of its own bridge); may
    // be null.
    RemotePanels(ScrolledDeviceList* list, VekDeviceCollection* local_devices,
                 RemotePanelsSetup setup);
    // Stops the client; the panels stay with the list, which destroys them.
    ~RemotePanels() override;
    RemotePanels(const RemotePanels&) = delete;
    RemotePanels& operator=(const RemotePanels&) = delete;

    // Shows the Always switches and starts the client, which connects in the background.
    // False with why when the client cannot be set up.
    bool Start(std::string* error);

    // The local bus was scanned: a switch of this computer's own bridge that is on it has
    // its local panel only (and the other way round).
    void FollowLocalBus();
    // The user's Rescan: switches hidden by "Hide" come back.
    void Rescan(bool user_request);
    // "Add device" with NODE/ID: the switch is always shown (not connected while away).
    void ShowAlways(const std::string& node, int32_t id);

    SingleDevicePanel* PanelFor(const std::string& node, int32_t id) const;
    // The switches with a panel, in the order of the list.
    std::vector<Key> Shown() const;
    bool BrokerConnected() const { return broker_connected; }
    // Output switches and counter resets still awaiting their answer.
    size_t RequestsOut() const { return calls ? calls->Out() : 0; }
    // How many times the queue of changes was taken (for the tests and the benchmark).
    int Drains() const { return drains; }
    // The most panels built in one go from what the broker said (at most kPanelsPerSlice:
    // a building that comes whole leaves the event loop running between its slices).
    int LargestSlice() const { return largest_slice; }
    // Switches the broker described whose panels are still to be built.
    size_t PanelsToBuild() const { return to_build.size(); }
    static constexpr int kPanelsPerSlice = 16;
    std::shared_ptr<RemoteSession> Session() const { return session; }

    // For the panels' switches (GUI thread).
    const RemoteSwitch* State(const Key& key) const;
    bool Connected(const Key& key) const;
    bool SetOutput(const Key& key, int line, bool on);
    void ResetCounters(const Key& key);
    void OpenOptions(const Key& key);
    void OpenTune(const Key& key);
    void Forget(const Key& key);

  private:
    struct Entry {
        RemoteSwitch state;      // as the broker said last
        bool published = false;  // described and not taken off by its bridge
        bool dismissed = false;  // hidden while not connected: away until connected again
        // Since when its node is offline (while the switch is published), and whether the
        // broker was lost since then.
        std::optional<std::chrono::steady_clock::time_point> offline_since;
        bool outage = false;
        std::chrono::milliseconds grace{0};  // leave_grace, or rejoin_grace after an outage
        wxWeakRef<SingleDevicePanel> panel;
        // What the panel's line controls were built from.
        std::array<int, 2> built_slots{};
        std::array<std::string, 12> built_names;
    };
    // What changed for one switch since the queue was last taken.
    struct Change {
        RemoteSwitch now;
        bool gone = false;
        bool described = false;
        uint16_t outputs = 0;  // by line
        uint8_t inputs = 0;    // by input 0..7
        uint8_t counters = 0;  // by input 0..7
    };
    struct Inbox {
        std::map<Key, Change> changes;
        bool connection_told = false;
        bool connected = false;
        std::string why;
        bool posted = false;
    };
    struct Token {
        RemotePanels* owner;
    };

    // RemoteListener (the client's threads).
    void OnConnection(bool connected, const std::string& why) override;
    void OnSwitchChanged(const RemoteSwitch& now, const RemoteChange& change) override;
    void Wake();  // with inbox_mutex held

    // GUI thread.
    void Drain();
    void Apply(const Key& key, Change& change);
    bool Wanted(const Key& key, const Entry& entry) const;
    // Creates, keeps or removes the entry's panel as Wanted says; reports every known line
    // to a new or rebuilt panel.
    void Follow(const Key& key, Entry& entry);
    void CreatePanel(const Key& key, Entry& entry, bool scroll_into_view = false);
    // Builds the next slice of the panels still to build.
    void BuildSlice();
    void RemovePanel(Entry& entry);
    void ReportAll(Entry& entry);
    void Fail(const Key& key, const std::string& what, const RemoteResult& result);
    // Notes when the entry's node went offline; panels of nodes offline for LeaveGrace go.
    void FollowNode(Entry& entry);
    void CheckLeaving();
    std::string Described(const Key& key) const;  // "[1a2b] Boiler room on boiler-pc"

    wxWeakRef<ScrolledDeviceList> list;
    VekDeviceCollection* local_devices;  // not owned, may be null
    RemotePanelsSetup setup;
    std::shared_ptr<RemoteSession> session;
    std::unique_ptr<RemoteCalls> calls;  // the panels' own requests
    std::shared_ptr<Token> token;

    std::mutex inbox_mutex;
    Inbox inbox;

    std::map<Key, Entry> entries;
    std::map<Key, wxWeakRef<DevOptionsDialog>> options_dialogs;
    bool broker_connected = false;
    int drains = 0;
    wxTimer leave_timer;
    // While a take of the queue or a slice runs: how many more panels it may build (-1: no
    // limit, as for the user's own actions). The others wait in to_build for the next
    // slice, which the timer starts once the event loop has run.
    int slice_left = -1;
    int built_in_take = -1;  // panels built by this take or slice (-1: none is running)
    int largest_slice = 0;
    std::set<Key> to_build;
    wxTimer slice_timer;
    // While panels wait in to_build, the list is held in a batch of its own: the slices'
    // panels stay hidden and the column is laid out kShowFirst after the building began,
    // then at most every kShowEvery, and once the last is built (each layout of a column of
    // a thousand panels, with the toolkit's own after it, costs a few hundred milliseconds).
    bool holding_column = false;
    bool shown_some = false;  // the building going on has shown panels already
    std::chrono::steady_clock::time_point held_since;
    static constexpr std::chrono::milliseconds kShowFirst{500};
    static constexpr std::chrono::milliseconds kShowEvery{2000};
    void HoldColumn();
    void ReleaseColumn();
};
