#pragma once

// The desktop start-up: application object, settings stores, main window and
// event loop. Without a display it says so in one line and returns 2.
int RunGui(int &argc, char **argv);

// True when a windowing system can be reached (DISPLAY, WAYLAND_DISPLAY or an
// explicit QT_QPA_PLATFORM).
bool DisplayAvailable();
