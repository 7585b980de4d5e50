// Placeholder until the About box is built.
#include "dialogs.h"

void ShowAboutBox() {}
