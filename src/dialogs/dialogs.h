// Entry points of the program's dialogs.
#pragma once

class VekCtrlsetCollection;
class VekDeviceCollection;

// Device options (names, slot modules): one modeless dialog per Id, raised when open.
void ShowDeviceOptionsDialog(int id, VekCtrlsetCollection* collection);
// Hardware configuration (user word, registers, Id, hardware word, EEPROM): modeless.
void ShowHardwareConfigDialog(int id, VekDeviceCollection* devices);
// The About box, modal.
void ShowAboutBox();
