#pragma once

// KtxVCL: the visual-component helpers of the Ktx library (the maker's prefix).
// Window-state and control utilities. The persistence operations take an
// optional store; without one they use the registry store of the application
// services and do nothing (restore: false) when that does not exist either.

#include <QString>

class QComboBox;
class QLineEdit;
class QWidget;
class TSettings;

// The application's main window: the first top-level main window, or none.
QWidget *MainForm();

// Stores "left,top,width,height,state,monitor" under "Forms" and the form's name;
// left/top are relative to the monitor, the monitor field is empty for the primary one.
void SaveFormState(QWidget *Form, TSettings *Settings = nullptr);
bool RestoreFormState(QWidget *Form, TSettings *Settings = nullptr);
// Sizes of adjustable controls; inside a splitter the splitter's sizes are set.
void SaveControlWidth(QWidget *Control, TSettings *Settings = nullptr);
void SaveControlHeight(QWidget *Control, TSettings *Settings = nullptr);
bool RestoreControlWidth(QWidget *Control, int MaxWidth = 0, TSettings *Settings = nullptr);
bool RestoreControlHeight(QWidget *Control, int MaxHeight = 0, TSettings *Settings = nullptr);
// Object names from the window down to Control joined by "." (unnamed containers
// in between are skipped): "FrmMain.PnlTop".
QString ControlPath(const QWidget *Control);

// Shows a file selected in the desktop's file manager; a missing file is reported.
bool ShowFileInExplorer(const QString &Path);
void ExploreFolder(const QString &Path);
void OpenDocument(const QString &Path);

// The layout spacing unit: the logical pixels per inch of the control's monitor
// (at least 96) divided by 24, so 4 at 96 dpi.
int ScaledUnit(const QWidget *Control = nullptr);
void AdoptMainFormFont(QWidget *Component);

void TrimEditText(QLineEdit *Edit);
// The number attached (as item data) to the selected item; 0 when none is selected.
int ComboBoxSelectedObject(const QComboBox *Box);
