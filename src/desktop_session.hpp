// What the program needs from its platform besides the Windows calls it makes.
#pragma once

// Gets the desktop ready to be asked about and standard output ready to report
// write failures (rather than end the process on a broken pipe). Returns null
// when the desktop can be used, otherwise one line saying why it cannot.
// On Windows the desktop is always there and this does nothing.
const char* ConnectToDesktop();
