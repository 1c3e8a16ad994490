#pragma once

#include <QString>

class QWidget;

// The help page in a window of the program's own: it opens the same way on
// every desktop, with or without a browser. "Im Browser öffnen" hands the page
// to the desktop (QDesktopServices) for those who want it there. One window
// per process, raised when already open; returns it.
QWidget *ShowHelpWindow(const QString &File, QWidget *Owner);
