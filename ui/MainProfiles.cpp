// Profile commands of the main window.
#include "Main.h"

#include "KtxMisc.h"

#include <QAction>
#include <QCollator>
#include <QKeyEvent>
#include <QListWidget>

using namespace Qt::StringLiterals;

namespace {

// Orders profile names with one collator, built on first use and set to ignore letter case, so the
// list order does not depend on case.
int CompareNames(const QString &A, const QString &B)
{
    static const QCollator Collator = [] {
        QCollator C;
        C.setCaseSensitivity(Qt::CaseInsensitive);
        return C;
    }();
    return Collator.compare(A, B);
}

} // namespace

void TFrmMain::AddProfileEntry(const QString &Name)
{
    // The list is sorted; a name that is already there (in any letter case)
    // keeps its one entry and takes the new spelling.
    int Row = 0;
    // Walks the sorted list to the first entry that sorts after Name. With "alpha" and "gamma"
    // listed and "Beta" added, row 0 sorts before and row 1 after, so "Beta" goes in at row 1.
    // Adding "ALPHA" instead matches row 0 and only respells it.
    for (; Row < LstProfiles->count(); ++Row) {
        const int C = CompareNames(LstProfiles->item(Row)->text(), Name);
        if (LstProfiles->item(Row)->text().compare(Name, Qt::CaseInsensitive) == 0) {
            LstProfiles->item(Row)->setText(Name);
            return;
        }
        if (C > 0)
            break;
    }
    LstProfiles->insertItem(Row, Name);
}

void TFrmMain::RemoveProfileEntry(const QString &Name)
{
    // Matches case-sensitively and removes only the first entry with exactly this text; an unknown
    // name leaves the list unchanged. takeItem hands the item over, so it is deleted here.
    for (int Row = 0; Row < LstProfiles->count(); ++Row)
        if (LstProfiles->item(Row)->text() == Name) {
            delete LstProfiles->takeItem(Row);
            return;
        }
}

void TFrmMain::SelectProfile(const QString &Name)
{
    // Exact, case-sensitive match; AddProfileEntry has just written Name's spelling into its
    // entry, so a call right after it finds the row.
    for (int Row = 0; Row < LstProfiles->count(); ++Row)
        if (LstProfiles->item(Row)->text() == Name) {
            LstProfiles->setCurrentRow(Row);
            return;
        }
}

void TFrmMain::ProfileListChanged()
{
    // Does nothing while FFilling is set, which the list edits in this file use so that their row
    // changes do not reload the profile, and nothing while a transfer runs.
    if (FFilling || FEngine.TransferRunning())
        return;
    QListWidgetItem *Item = LstProfiles->currentItem();
    // A fresh object from the settings file: a password typed for the previous
    // one is forgotten with it.
    FEngine.SetProfile(nullptr);
    if (Item)
        FEngine.SetProfile(std::make_unique<THomeProfile>(Item->text()));
    DisplayProfile();
}

bool TFrmMain::RunProfileDialog(THomeProfile &Profile)
{
    // With no ProfileDialog set the result is false, and no command saves or changes anything.
    return ProfileDialog && ProfileDialog(Profile);
}

void TFrmMain::AddNewProfile(std::unique_ptr<THomeProfile> Profile)
{
    // Name is copied first because Profile is moved into the engine below.
    const QString Name = Profile->Name;
    // FFilling keeps ProfileListChanged out while the row is added and selected; otherwise the
    // selection would read the profile from the settings file before it is saved there.
    FFilling = true;
    AddProfileEntry(Name);
    SelectProfile(Name);
    FFilling = false;
    // Saved after the list shows it; the engine then holds this very object, not a fresh one read
    // from the file.
    Profile->SaveToFile();
    FEngine.SetProfile(std::move(Profile));
    DisplayProfile();
}

void TFrmMain::ProfileNew()
{
    if (FEngine.TransferRunning())
        return;
    auto Profile = std::make_unique<THomeProfile>();
    Profile->ApplyNewProfileDefaults();
    if (RunProfileDialog(*Profile))
        AddNewProfile(std::move(Profile));
    // Runs whether the dialog was confirmed or cancelled.
    EnableControls();
}

void TFrmMain::ProfileCopy()
{
    if (FEngine.TransferRunning() || !FEngine.CurProfile())
        return;
    // Cloned with an empty name, so the copy does not start with the original's name, unlike
    // ProfileEdit, which keeps it.
    std::unique_ptr<THomeProfile> Profile(THomeProfile::Clone(*FEngine.CurProfile(), QString()));
    if (RunProfileDialog(*Profile))
        AddNewProfile(std::move(Profile));
    EnableControls();
}

void TFrmMain::ProfileEdit()
{
    if (FEngine.TransferRunning() || !FEngine.CurProfile())
        return;
    // The dialog works on a copy; the engine takes it back when confirmed.
    const QString OldName = FEngine.CurProfile()->Name;
    std::unique_ptr<THomeProfile> Edited(THomeProfile::Clone(*FEngine.CurProfile(), OldName));
    THomeProfile &Profile = *Edited;
    if (RunProfileDialog(Profile)) {
        // Sections are found without regard to letter case, so a rename that
        // changes only the case must also drop the old section first. The
        // record belongs to the trees, so it stays.
        if (Profile.Name != OldName) {
            RemoveProfileSection(OldName);
            Profile.SaveToFile();
            FFilling = true;
            RemoveProfileEntry(OldName);
            AddProfileEntry(Profile.Name);
            SelectProfile(Profile.Name);
            FFilling = false;
        } else {
            Profile.SaveToFile();
        }
        FEngine.SetProfile(std::move(Edited));
        DisplayProfile();
    }
    EnableControls();
}

void TFrmMain::ProfileDelete()
{
    if (FEngine.TransferRunning() || !FEngine.CurProfile())
        return;
    const QString Name = FEngine.CurProfile()->Name;
    // Only -1 goes on. TFrmMsgBox gives the first of the "|"-separated buttons, here "&Löschen",
    // the result -1; Escape picks the second (-2) and closing returns 2, so both keep the profile.
    // mbDefButton2 puts the focus on the cancel button.
    if (MsgBox3(u"Profil löschen?"_s, u"Möchten Sie das Profil \""_s + Name + u"\" löschen?"_s,
                u"&Löschen|&Abbrechen"_s, mbIconWarning | mbDefButton2, nullptr) != -1)
        return;
    // The section goes and the engine drops the profile before the row is removed;
    // setCurrentRow(-1) then leaves no row selected, under FFilling so nothing reloads.
    DeleteProfile(Name);
    FEngine.SetProfile(nullptr);
    FFilling = true;
    RemoveProfileEntry(Name);
    LstProfiles->setCurrentRow(-1);
    FFilling = false;
    DisplayProfile();
    EnableControls();
}

void TFrmMain::ProfileForgetRecord()
{
    if (FEngine.TransferRunning() || !FEngine.CurProfile())
        return;
    const QString Name = FEngine.CurProfile()->Name;
    if (MsgBox3(u"Sync-Gedächtnis löschen?"_s,
                u"Veldrun vergisst, welche Dateien des Profils \u201E"_s + Name +
                    u"\u201C beim letzten Abgleich auf beiden Seiten gleich waren. Der nächste Vergleich schlägt "
                    u"dann vor wie beim ersten Mal: Gelöschte Dateien werden wieder übertragen, und eine Datei, die "
                    u"auf beiden Seiten geändert wurde, gilt nicht mehr als Konflikt."_s,
                u"&Löschen|&Abbrechen"_s, mbIconQuestion | mbDefButton2, nullptr) != -1)
        return;
    // Only the engine's record is cleared; the profile and the list entry stay.
    FEngine.ForgetRecord();
    EnableControls();
}

bool TFrmMain::ProfileListKeyPress(QKeyEvent *Event)
{
    // Any modifier but the keypad one leaves the key to the list, so Insert and Delete on the
    // number pad still work, while Shift+Delete does not delete.
    if (Event->modifiers() & ~Qt::KeypadModifier)
        return false;
    if (Event->key() == Qt::Key_Insert) {
        // Runs the same action as the menu command.
        ActProfileNew->trigger();
        return true;
    }
    if (Event->key() == Qt::Key_Delete) {
        ActProfileDelete->trigger();
        return true;
    }
    return false;
}
