// VEK Monitor: the monitor and control panel for VEK0xx managed electric switches.
//   vekmonitor [settings file]
#include "vek_app.h"

int main(int argc, char** argv) { return vek_main(argc, argv); }
