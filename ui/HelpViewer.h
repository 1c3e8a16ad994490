#pragma once

#include <QString>

class QWidget;

// Opens the help page in the desktop's browser (xdg-open). When there is no
// launcher, or it finds no program for the page, the page is shown in a window
// of its own instead, so "Hilfe" never does nothing.
void OpenHelpPage(const QString &File, QWidget *Owner);

// The window of its own: one per process, raised when already open.
QWidget *ShowHelpWindow(const QString &File, QWidget *Owner);
