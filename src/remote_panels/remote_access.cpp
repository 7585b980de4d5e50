#include "remote_access.h"

#include <cstdio>

#include "vek_lines.h"

namespace {

// The outcome of a request as a dialog tells it.
AccessOutcome outcome_of(const RemoteResult& result) {
    AccessOutcome outcome;
    outcome.ok = result.ok;
    outcome.found = result.ok;
    if (!result.ok) outcome.why = result.message;
    ConfigWords words;
    if (result.ConfigResult(&words)) outcome.words = words;
    return outcome;
}

class RemotePanelSwitch : public PanelSwitch {
  public:
    RemotePanelSwitch(RemotePanels* panels, RemotePanels::Key switch_key)
        : owner(panels), key(std::move(switch_key)) {}

    wxString Name() const override {
        const RemoteSwitch* state = owner->State(key);
        return state != nullptr ? remote_switch_name(*state, key.second)
                                : remote_switch_name(RemoteSwitch{}, key.second);
    }
    wxString Place() const override { return remote_place(key.first); }
    bool Connected() const override { return owner->Connected(key); }
    int LineKind(int line) const override {
        const RemoteSwitch* state = owner->State(key);
        return state != nullptr ? state->LineKind(line) : RemoteSwitch{}.LineKind(line);
    }
    wxString LineName(int line) const override {
        const RemoteSwitch* state = owner->State(key);
        return remote_line_name(state != nullptr ? *state : RemoteSwitch{}, line);
    }
    bool SetOutput(int line, bool on) override { return owner->SetOutput(key, line, on); }
    void ResetCounters() override { owner->ResetCounters(key); }
    void OpenOptions() override { owner->OpenOptions(key); }
    void OpenTune() override { owner->OpenTune(key); }
    void Forget() override { owner->Forget(key); }

  private:
    RemotePanels* owner;  // not owned; outlives the panels' actions
    const RemotePanels::Key key;
};

class RemoteConfigAccess : public ConfigAccess {
  public:
    RemoteConfigAccess(std::shared_ptr<RemoteSession> remote_session, std::string switch_node,
                       int32_t switch_id)
        : session(remote_session),
          calls(std::move(remote_session)),
          node(std::move(switch_node)),
          id(switch_id) {}

    bool Waits() const override { return true; }
    int Id() const override { return id; }
    wxString Place() const override { return remote_place(node); }
    std::unique_ptr<ConfigAccess> Copy() const override {
        return std::make_unique<RemoteConfigAccess>(session, node, id);
    }

    void ReadConfig(AccessDone done) override {
        Send(RemoteRequest::ReadConfig(node, id), std::move(done));
    }
    // Whole words, built as for a switch of this computer.
    void WriteUserConfig(uint32_t word, AccessDone done) override {
        UserConfigEdit edit;
        edit.word = word;
        Send(RemoteRequest::WriteUserConfig(node, id, edit), std::move(done));
    }
    void WriteHardwareConfig(uint32_t word, const std::string& confirm, AccessDone done) override {
        HardwareConfigEdit edit;
        edit.word = word;
        Send(RemoteRequest::WriteHardwareConfig(node, id, edit, confirm), std::move(done));
    }
    void WriteReactionRegister(int index, uint32_t value, AccessDone done) override {
        RegisterEdit edit;
        edit.value = value;
        Send(RemoteRequest::WriteReactionRegister(node, id, index, edit), std::move(done));
    }
    void SaveToEeprom(AccessDone done) override {
        Send(RemoteRequest::SaveEeprom(node, id), std::move(done));
    }
    void RestoreFromEeprom(AccessDone done) override {
        Send(RemoteRequest::RestoreEeprom(node, id), std::move(done));
    }
    void RestoreFactoryDefaults(AccessDone done) override {
        Send(RemoteRequest::FactoryDefaults(node, id), std::move(done));
    }
    // The dialog moves to the new Id only when the switch took it.
    void ChangeId(int new_id, AccessDone done) override {
        calls.Send(RemoteRequest::ChangeId(node, id, new_id),
                   [this, new_id, done = std::move(done)](const RemoteResult& result) {
                       if (result.ok) id = new_id;
                       done(outcome_of(result));
                   });
    }

  private:
    void Send(const RemoteRequest& request, AccessDone done) {
        calls.Send(request, [done = std::move(done)](const RemoteResult& result) {
            done(outcome_of(result));
        });
    }

    std::shared_ptr<RemoteSession> session;
    RemoteCalls calls;  // cancelled with this object
    const std::string node;
    int32_t id;
};

class RemoteOptionsAccess : public OptionsAccess {
  public:
    RemoteOptionsAccess(std::shared_ptr<RemoteSession> session, const RemoteSwitch& switch_state)
        : calls(std::move(session)), state(switch_state) {}

    bool Waits() const override { return true; }
    int Id() const override { return state.id; }
    wxString Place() const override { return remote_place(state.node); }
    bool SlotsChangeable() const override { return false; }
    wxString Name() const override { return remote_switch_name(state, state.id); }
    int Module(int slot) const override {
        return slot == 0 || slot == 1 ? state.slots[static_cast<size_t>(slot)] : 0;
    }
    wxString LineName(int line) const override { return remote_line_name(state, line); }

    // The names go to the switch's bridge, which keeps them and publishes them again; the
    // panel follows what it publishes.
    void Apply(const Changes& changes, AccessDone done) override {
        calls.Send(
            RemoteRequest::SetNames(state.node, state.id, changes.name, changes.lines),
            [done = std::move(done)](const RemoteResult& result) { done(outcome_of(result)); });
    }

  private:
    RemoteCalls calls;
    const RemoteSwitch state;
};

}  // namespace

wxString remote_place(const std::string& node) { return " on " + wxString::FromUTF8(node); }

wxString remote_switch_name(const RemoteSwitch& state, int32_t id) {
    if (state.described && !state.name.empty()) return wxString::FromUTF8(state.name);
    return "Device #" + device_id_text(id);
}

wxString remote_line_name(const RemoteSwitch& state, int line) {
    if (line >= 0 && line < kLineCount && !state.line_names[static_cast<size_t>(line)].empty())
        return wxString::FromUTF8(state.line_names[static_cast<size_t>(line)]);
    // As this computer's settings name a line that has no name of its own.
    const int kind = state.LineKind(line);
    if (kind == kModuleOutput) return wxString::Format("Output #%d", line);
    return wxString::Format("Input #%d", kind == kModuleInput ? input_of_line(line) : line);
}

std::unique_ptr<PanelSwitch> remote_panel_switch(RemotePanels* owner,
                                                 const RemotePanels::Key& key) {
    return std::make_unique<RemotePanelSwitch>(owner, key);
}

std::unique_ptr<ConfigAccess> remote_config_access(std::shared_ptr<RemoteSession> session,
                                                   const std::string& node, int32_t id) {
    return std::make_unique<RemoteConfigAccess>(std::move(session), node, id);
}

std::unique_ptr<OptionsAccess> remote_options_access(std::shared_ptr<RemoteSession> session,
                                                     const RemoteSwitch& state) {
    return std::make_unique<RemoteOptionsAccess>(std::move(session), state);
}
