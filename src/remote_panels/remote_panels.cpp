#include "remote_panels.h"

#include <wx/app.h>

#include <algorithm>

#include "dev_options_dialog.h"
#include "hw_conf_dialog.h"
#include "mqtt_options.h"
#include "remote_access.h"
#include "remote_device_settings.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "vek_interfaces.h"
#include "vek_lines.h"

namespace {

// The lines of a result's "outputs" ([{"line":2,"on":true}, ...]).
std::vector<std::pair<int, bool>> result_outputs(const JsonValue& result) {
    std::vector<std::pair<int, bool>> out;
    const JsonValue* items = result.Find("outputs");
    if (items == nullptr || !items->IsArray()) return out;
    for (const JsonValue& item : items->items) {
        const JsonValue* line = item.Find("line");
        const JsonValue* on = item.Find("on");
        if (line == nullptr || !line->IsInteger() || line->integer < 0 ||
            line->integer >= kLineCount || on == nullptr || !on->IsBool())
            continue;
        out.emplace_back(static_cast<int>(line->integer), on->boolean);
    }
    return out;
}

// The counters of a result's "inputs" ([{"input":0,"line":4,"counter":0}, ...]).
std::vector<std::pair<int, int>> result_counters(const JsonValue& result) {
    std::vector<std::pair<int, int>> out;
    const JsonValue* items = result.Find("inputs");
    if (items == nullptr || !items->IsArray()) return out;
    for (const JsonValue& item : items->items) {
        const JsonValue* input = item.Find("input");
        const JsonValue* counter = item.Find("counter");
        if (input == nullptr || !input->IsInteger() || input->integer < 0 ||
            input->integer >= kInputCount || counter == nullptr || !counter->IsInteger() ||
            counter->integer < INT32_MIN || counter->integer > INT32_MAX)
            continue;
        out.emplace_back(static_cast<int>(input->integer), static_cast<int>(counter->integer));
    }
    return out;
}

}  // namespace

RemotePanels::RemotePanels(ScrolledDeviceList* device_list, VekDeviceCollection* devices,
                           RemotePanelsSetup panels_setup)
    : list(device_list),
      local_devices(devices),
      setup(std::move(panels_setup)),
      token(std::make_shared<Token>(Token{this})) {
    RemoteClient::Config config;
    config.options = setup.options;
    config.request_timeout = setup.request_timeout;
    config.reconnect_min = setup.reconnect_min;
    config.reconnect_max = setup.reconnect_max;
    session =
        std::make_shared<RemoteSession>(std::move(config), static_cast<RemoteListener*>(this));
    calls = std::make_unique<RemoteCalls>(session);
    leave_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CheckLeaving(); });
    slice_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { BuildSlice(); });
}

// The client first, so that nothing more is queued; then the panels, which must not
// outlive the collection that carries out their actions.
RemotePanels::~RemotePanels() {
    leave_timer.Stop();
    slice_timer.Stop();
    session->Stop();
    calls.reset();
    token.reset();
    for (auto& [key, entry] : entries) {
        SingleDevicePanel* panel = entry.panel;
        entry.panel = nullptr;
        if (panel == nullptr) continue;
        if (list) list->DetachPanel(panel);
        panel->Destroy();
    }
    ReleaseColumn();
    if (list) list->Relayout();
}

bool RemotePanels::Start(std::string* error) {
    if (list) {
        const VekCtrlsetBatch batch(list.get());
        for (const auto& [node, id] : remote_switches_with_mode(ShowMode::Always)) {
            std::string why;
            if (!mqtt_check_node(node, &why)) continue;
            const Key key(node, id);
            Entry& entry = entries[key];
            entry.state.node = node;
            entry.state.id = id;
            Follow(key, entry);
        }
    }
    return session->Start(error);
}

// ---- The client's threads ------------------------------------------------------------

void RemotePanels::OnConnection(bool connected, const std::string& why) {
    std::lock_guard<std::mutex> lock(inbox_mutex);
    inbox.connection_told = true;
    inbox.connected = connected;
    inbox.why = why;
    Wake();
}

void RemotePanels::OnSwitchChanged(const RemoteSwitch& now, const RemoteChange& change) {
    std::lock_guard<std::mutex> lock(inbox_mutex);
    Change& pending = inbox.changes[Key(now.node, now.id)];
    pending.now = now;
    switch (change.kind) {
        case RemoteChange::Kind::Gone:
            pending.gone = true;
            pending.described = false;
            break;
        case RemoteChange::Kind::Described:
            pending.gone = false;
            pending.described = true;
            break;
        case RemoteChange::Kind::Output:
            if (change.line >= 0 && change.line < kLineCount)
                pending.outputs |= uint16_t(1u << change.line);
            pending.gone = false;
            break;
        case RemoteChange::Kind::Input:
            if (input_of_line(change.line) >= 0)
                pending.inputs |= uint8_t(1u << input_of_line(change.line));
            pending.gone = false;
            break;
        case RemoteChange::Kind::Count:
            if (input_of_line(change.line) >= 0)
                pending.counters |= uint8_t(1u << input_of_line(change.line));
            pending.gone = false;
            break;
        default:
            pending.gone = false;
            break;
    }
    Wake();
}

void RemotePanels::Wake() {
    if (inbox.posted) return;
    inbox.posted = true;
    remote_post_to_gui([weak = std::weak_ptr<Token>(token)] {
        if (const std::shared_ptr<Token> alive = weak.lock()) alive->owner->Drain();
    });
}

// ---- GUI thread ----------------------------------------------------------------------

void RemotePanels::Drain() {
    Inbox taken;
    {
        std::lock_guard<std::mutex> lock(inbox_mutex);
        taken = std::move(inbox);
        inbox = Inbox{};
    }
    ++drains;
    if (!list) return;
    const VekCtrlsetBatch batch(list.get());
    if (taken.connection_told) {
        broker_connected = taken.connected;
        for (auto& [key, entry] : entries) {
            // A node that went offline as the broker went away is given its moment again
            // once the broker is back and has said how the node is.
            if (entry.offline_since) {
                entry.outage = !broker_connected;
                if (broker_connected) {
                    entry.offline_since = std::chrono::steady_clock::now();
                    entry.grace = std::max(setup.leave_grace, setup.rejoin_grace);
                }
            }
            if (SingleDevicePanel* panel = entry.panel) panel->RefreshTitle();
        }
        if (broker_connected)
            leave_timer.StartOnce(static_cast<int>(setup.leave_grace.count()) + 50);
    }
    slice_left = kPanelsPerSlice;
    built_in_take = 0;
    for (auto& [key, change] : taken.changes) Apply(key, change);
    slice_left = -1;
    built_in_take = -1;
    if (taken.connection_told && setup.on_connection)
        setup.on_connection(taken.connected, taken.why);
}

void RemotePanels::Apply(const Key& key, Change& change) {
    // A node that is not one topic level of letters, digits, _ and - is nothing the window
    // can name or send to.
    std::string why;
    if (!mqtt_check_node(key.first, &why)) return;
    Entry& entry = entries[key];
    if (change.gone) {
        entry.published = false;
        entry.state.node = key.first;
        entry.state.id = key.second;
        entry.state.available = false;
    } else {
        entry.state = change.now;
        if (entry.state.described) entry.published = true;
    }
    if (Connected(key)) entry.dismissed = false;
    FollowNode(entry);

    SingleDevicePanel* const before = entry.panel;
    Follow(key, entry);
    SingleDevicePanel* const panel = entry.panel;
    if (panel == nullptr || panel != before) return;  // gone, or new and shown whole

    if (change.described &&
        (entry.state.slots != entry.built_slots || entry.state.line_names != entry.built_names)) {
        entry.built_slots = entry.state.slots;
        entry.built_names = entry.state.line_names;
        panel->RebuildControls();
        panel->RefreshTitle();
        ReportAll(entry);
        return;
    }
    panel->RefreshTitle();
    const RemoteSwitch& s = entry.state;
    for (int line = 0; line < kLineCount; ++line) {
        if ((change.outputs >> line & 1u) && (s.known_outputs >> line & 1u))
            panel->SetOutputState(line, s.outputs[static_cast<size_t>(line)]);
    }
    for (int n = 0; n < kInputCount; ++n) {
        const auto k = static_cast<size_t>(n);
        if ((change.inputs >> n & 1u) && (s.known_inputs >> n & 1u))
            panel->SetInputState(n, s.inputs[k]);
        if ((change.counters >> n & 1u) && (s.known_counters >> n & 1u))
            panel->SetCounterValue(n, s.counters[k]);
    }
}

bool RemotePanels::Wanted(const Key& key, const Entry& entry) const {
    const ShowMode mode = remote_show_mode(key.first, key.second);
    if (mode == ShowMode::Never || mode == ShowMode::Ignore) return false;
    // This computer's own bridge publishes a switch that is on this computer's bus: it has
    // its local panel.
    if (setup.own_nodes.count(key.first) != 0 && local_devices != nullptr &&
        local_devices->FindDevice(key.second) != nullptr)
        return false;
    if (mode == ShowMode::Always) return true;
    if (entry.dismissed || !entry.published) return false;
    if (entry.state.node_online) return true;
    return entry.offline_since &&
           (entry.outage || std::chrono::steady_clock::now() - *entry.offline_since < entry.grace);
}

void RemotePanels::FollowNode(Entry& entry) {
    if (!entry.published || entry.state.node_online) {
        entry.offline_since.reset();
        entry.outage = false;
        return;
    }
    if (entry.offline_since) return;
    // Only a switch that was seen online leaves; one first heard of offline is not shown.
    if (entry.panel == nullptr) return;
    entry.offline_since = std::chrono::steady_clock::now();
    entry.outage = !broker_connected;
    entry.grace = setup.leave_grace;
    if (!leave_timer.IsRunning())
        leave_timer.StartOnce(static_cast<int>(setup.leave_grace.count()) + 50);
}

void RemotePanels::CheckLeaving() {
    if (!list) return;
    const VekCtrlsetBatch batch(list.get());
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> next;
    for (auto& [key, entry] : entries) {
        if (!entry.offline_since) continue;
        Follow(key, entry);
        const auto left = *entry.offline_since + entry.grace - now;
        if (entry.panel != nullptr && !entry.outage && left > left.zero())
            next = next ? std::min(*next, left) : left;
    }
    if (next) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next).count();
        leave_timer.StartOnce(static_cast<int>(ms) + 50);
    }
}

void RemotePanels::Follow(const Key& key, Entry& entry) {
    if (!list) return;
    const bool wanted = Wanted(key, entry);
    if (wanted && entry.panel == nullptr) {
        if (slice_left == 0) {
            to_build.insert(key);
            HoldColumn();
            if (!slice_timer.IsRunning()) slice_timer.StartOnce(1);
            return;
        }
        to_build.erase(key);
        CreatePanel(key, entry);
        if (slice_left > 0) --slice_left;
        if (built_in_take >= 0) largest_slice = std::max(largest_slice, ++built_in_take);
    } else if (!wanted) {
        to_build.erase(key);
        if (entry.panel != nullptr) RemovePanel(entry);
    }
}

void RemotePanels::BuildSlice() {
    if (!list || to_build.empty()) {
        ReleaseColumn();
        shown_some = false;
        return;
    }
    {
        const VekCtrlsetBatch batch(list.get());
        const std::set<Key> waiting = std::move(to_build);
        to_build.clear();
        slice_left = kPanelsPerSlice;
        built_in_take = 0;
        for (const Key& key : waiting) {
            const auto it = entries.find(key);
            if (it != entries.end()) Follow(key, it->second);
        }
        slice_left = -1;
        built_in_take = -1;
    }
    // What is built so far is shown, now and then, and when the last slice is over.
    const auto held_for = std::chrono::steady_clock::now() - held_since;
    if (to_build.empty()) {
        ReleaseColumn();
        shown_some = false;
    } else if (held_for >= (shown_some ? kShowEvery : kShowFirst)) {
        ReleaseColumn();
        shown_some = true;
        HoldColumn();
    }
}

void RemotePanels::HoldColumn() {
    if (holding_column || !list) return;
    list->BeginBatch();
    holding_column = true;
    held_since = std::chrono::steady_clock::now();
}

void RemotePanels::ReleaseColumn() {
    if (!holding_column) return;
    holding_column = false;
    if (list) list->EndBatch();
}

void RemotePanels::CreatePanel(const Key& key, Entry& entry, bool scroll_into_view) {
    size_t index = 0;
    for (const auto& [other, e] : entries) {
        if (other == key) break;
        if (e.panel != nullptr) ++index;
    }
    entry.built_slots = entry.state.slots;
    entry.built_names = entry.state.line_names;
    auto* panel = new SingleDevicePanel(list.get(), key.second, remote_panel_switch(this, key));
    entry.panel = panel;
    list->InsertRemotePanel(panel, index, scroll_into_view);
    list->Relayout();
    ReportAll(entry);
}

// The panel leaves the column now and is destroyed once the event being handled is over.
void RemotePanels::RemovePanel(Entry& entry) {
    SingleDevicePanel* panel = entry.panel;
    entry.panel = nullptr;
    panel->Hide();
    list->DetachPanel(panel);
    list->Relayout();
    wxWeakRef<SingleDevicePanel> gone(panel);
    remote_post_to_gui([gone] {
        if (gone) gone->Destroy();
    });
}

void RemotePanels::ReportAll(Entry& entry) {
    SingleDevicePanel* panel = entry.panel;
    if (panel == nullptr) return;
    const RemoteSwitch& s = entry.state;
    for (int line = 0; line < kLineCount; ++line) {
        if (s.known_outputs >> line & 1u)
            panel->SetOutputState(line, s.outputs[static_cast<size_t>(line)]);
    }
    for (int n = 0; n < kInputCount; ++n) {
        const auto k = static_cast<size_t>(n);
        if (s.known_inputs >> n & 1u) panel->SetInputState(n, s.inputs[k]);
        if (s.known_counters >> n & 1u) panel->SetCounterValue(n, s.counters[k]);
    }
}

void RemotePanels::FollowLocalBus() {
    if (!list) return;
    const VekCtrlsetBatch batch(list.get());
    for (auto& [key, entry] : entries) {
        if (setup.own_nodes.count(key.first) != 0) Follow(key, entry);
    }
}

void RemotePanels::Rescan(bool user_request) {
    if (!user_request || !list) return;
    const VekCtrlsetBatch batch(list.get());
    bool changed = false;
    for (auto& [key, entry] : entries) {
        entry.dismissed = false;
        if (entry.published && remote_show_mode(key.first, key.second) == ShowMode::Never) {
            set_remote_show_mode(key.first, key.second, ShowMode::Default);
            changed = true;
        }
        Follow(key, entry);
    }
    if (changed) save_settings();
}

void RemotePanels::ShowAlways(const std::string& node, int32_t id) {
    set_remote_show_mode(node, id, ShowMode::Always);
    const Key key(node, id);
    Entry& entry = entries[key];
    entry.state.node = node;
    entry.state.id = id;
    entry.dismissed = false;
    if (entry.panel == nullptr && Wanted(key, entry) && list)
        CreatePanel(key, entry, true);
    else
        Follow(key, entry);
}

SingleDevicePanel* RemotePanels::PanelFor(const std::string& node, int32_t id) const {
    const auto it = entries.find(Key(node, id));
    return it != entries.end() ? it->second.panel.get() : nullptr;
}

std::vector<RemotePanels::Key> RemotePanels::Shown() const {
    std::vector<Key> keys;
    for (const auto& [key, entry] : entries) {
        if (entry.panel != nullptr) keys.push_back(key);
    }
    return keys;
}

const RemoteSwitch* RemotePanels::State(const Key& key) const {
    const auto it = entries.find(key);
    return it != entries.end() ? &it->second.state : nullptr;
}

bool RemotePanels::Connected(const Key& key) const {
    const RemoteSwitch* state = State(key);
    return broker_connected && state != nullptr && state->Connected();
}

std::string RemotePanels::Described(const Key& key) const {
    const RemoteSwitch* state = State(key);
    const wxString name =
        remote_switch_name(state != nullptr ? *state : RemoteSwitch{}, key.second);
    // Appended: GCC 12 warns falsely (-Wrestrict) of a literal + string when optimising.
    std::string text = "[";
    text += device_id_text(key.second);
    text += "] ";
    text += name.utf8_string();
    text += " on ";
    text += key.first;
    return text;
}

void RemotePanels::Fail(const Key& key, const std::string& what, const RemoteResult& result) {
    if (!setup.on_failure) return;
    setup.on_failure("remote:" + remote_device_key(key.first, key.second),
                     what + ": " + result.message + ".");
}

// The toggle shows the user's choice until the answer comes: then it shows the line as the
// switch reported it, or as it was before, when the request failed.
bool RemotePanels::SetOutput(const Key& key, int line, bool on) {
    if (!Connected(key)) return false;
    calls->Send(RemoteRequest::SetOutputs(key.first, key.second, {{line, on}}),
                [this, key, line, on](const RemoteResult& result) {
                    const auto it = entries.find(key);
                    if (it == entries.end()) return;
                    Entry& entry = it->second;
                    RemoteSwitch& s = entry.state;
                    if (result.ok) {
                        for (const auto& [l, state] : result_outputs(result.result)) {
                            s.outputs[static_cast<size_t>(l)] = state;
                            s.known_outputs = uint16_t(s.known_outputs | (1u << l));
                            if (entry.panel) entry.panel->SetOutputState(l, state);
                        }
                        return;
                    }
                    const bool before =
                        (s.known_outputs >> line & 1u) ? s.outputs[static_cast<size_t>(line)] : !on;
                    if (entry.panel) entry.panel->SetOutputState(line, before);
                    Fail(key,
                         "Line " + std::to_string(line) + " of " + Described(key) +
                             " was not switched " + (on ? "on" : "off"),
                         result);
                });
    return true;
}

void RemotePanels::ResetCounters(const Key& key) {
    if (!Connected(key)) return;
    calls->Send(RemoteRequest::ResetCounters(key.first, key.second),
                [this, key](const RemoteResult& result) {
                    const auto it = entries.find(key);
                    if (it == entries.end()) return;
                    Entry& entry = it->second;
                    if (!result.ok) {
                        Fail(key, "The counters of " + Described(key) + " were not reset", result);
                        return;
                    }
                    for (const auto& [n, value] : result_counters(result.result)) {
                        entry.state.counters[static_cast<size_t>(n)] = value;
                        entry.state.known_counters =
                            uint8_t(entry.state.known_counters | (1u << n));
                        if (entry.panel) entry.panel->SetCounterValue(n, value);
                    }
                });
}

// One Options dialog per switch, raised when open.
void RemotePanels::OpenOptions(const Key& key) {
    const auto open = options_dialogs.find(key);
    if (open != options_dialogs.end() && open->second &&
        (wxTheApp == nullptr || !wxTheApp->IsScheduledForDestruction(open->second.get()))) {
        open->second->Show(true);
        open->second->Raise();
        return;
    }
    const RemoteSwitch* state = State(key);
    if (state == nullptr) return;
    auto* dialog = new DevOptionsDialog(remote_options_access(session, *state));
    options_dialogs[key] = dialog;
    dialog->Show(true);
}

void RemotePanels::OpenTune(const Key& key) {
    auto* dialog = new HwConfDialog(remote_config_access(session, key.first, key.second));
    dialog->Show(true);
}

// As for this computer's switches: a connected switch stays away until the user's Rescan;
// one that is not connected comes back when it is connected again.
void RemotePanels::Forget(const Key& key) {
    const auto it = entries.find(key);
    if (it == entries.end()) return;
    const bool connected = Connected(key);
    set_remote_show_mode(key.first, key.second, connected ? ShowMode::Never : ShowMode::Default);
    save_settings();
    it->second.dismissed = !connected;
    it->second.panel = nullptr;  // the panel takes itself out of the list
}
