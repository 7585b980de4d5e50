// Placeholder entry points until the dialogs are built.
#include "dialogs.h"

void ShowDeviceOptionsDialog(int, VekCtrlsetCollection*) {}
void ShowHardwareConfigDialog(int, VekDeviceCollection*) {}
