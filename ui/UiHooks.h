#pragma once

// Plugs the message box, the screen cursor, the status popup and the beep into the
// hooks of the application services. The GUI start-up calls it once, after the
// application object exists and before any message can be raised.
void InstallUiHooks();
