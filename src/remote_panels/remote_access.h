// The seams of a panel and of its dialogs for a switch of another computer: what the
// panel shows comes from what its bridge publishes, and every action is a request through
// the broker whose outcome comes back on the GUI thread.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>

#include "panel_switch.h"
#include "remote_panels.h"
#include "remote_session.h"
#include "switch_access.h"

// " on boiler-pc": where the switch is, as titles say it.
wxString remote_place(const std::string& node);
// The switch's name as its bridge published it, or "Device #%04x" before it did.
wxString remote_switch_name(const RemoteSwitch& state, int32_t id);
// The name of a line as its bridge published it, or the default name of its kind.
wxString remote_line_name(const RemoteSwitch& state, int line);

std::unique_ptr<PanelSwitch> remote_panel_switch(RemotePanels* owner, const RemotePanels::Key& key);
std::unique_ptr<ConfigAccess> remote_config_access(std::shared_ptr<RemoteSession> session,
                                                   const std::string& node, int32_t id);
// state: the switch as its bridge published it when the dialog opens.
std::unique_ptr<OptionsAccess> remote_options_access(std::shared_ptr<RemoteSession> session,
                                                     const RemoteSwitch& state);
