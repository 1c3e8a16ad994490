// The headless modes on the engine: --list, --compare and --auto.

#include "AppStores.h"
#include "CommandLine.h"
#include "CommandLineView.h"

#include "Bib.h"
#include "KtxMisc.h"
#include "KtxSettingsStores.h"
#include "LogTexts.h"
#include "PasswordProtect.h"
#include "KtxStrings.h"
#include "SyncEngine.h"
#include "SyncEngineTime.h"

#include <QCollator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

void InstallMessageHooks()
{
    // What the window shows in a message box goes to standard error as text.
    auto Show = [](const QString &Headline, const QString &Text, int Flags) {
        PrintMessage(Headline, Text, (Flags & 0xF0) == 0x40);
    };
    SetMsgBoxProcs(
        [Show](const QString &Text, int Flags, QObject *) {
            Show(QString(), Text, Flags);
            return int(idOk);
        },
        [Show](const QString &Headline, const QString &Text, int Flags, QObject *) {
            Show(Headline, Text, Flags);
            return int(idOk);
        },
        [Show](const QString &Headline, const QString &Text, const QString &, int Flags, QObject *) {
            // Nothing can answer a question here: it counts as cancelled.
            Show(Headline, Text, Flags);
            return int(idCancel);
        });
}

QStringList SortedProfileNames()
{
    QStringList Names;
    ReadProfileNames(Names);
    QCollator Collator;
    Collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(Names.begin(), Names.end(),
              [&](const QString &A, const QString &B) { return Collator.compare(A, B) < 0; });
    return Names;
}

// Empty for a file that is missing on that side, so it does not read as 0 bytes.
QString SizeField(bool Exists, qint64 Size)
{
    return Exists ? QString::number(Size) : QString();
}

void PrintProposal(const TSyncEngine &Engine, const TSyncStatistics &Stats)
{
    for (const TFileNode *Node : Engine.FileList().Nodes<TFileNode>()) {
        // A tab in a name would shift the columns, so the name is escaped whole.
        PrintOut(ActionText(*Node) + u'\t' + PrintableText(Node->Path + Node->Filename) + u'\t' +
                 SizeField(Node->LocalFileExists(), Node->LocalSize) + u'\t' +
                 SyncEngineTime::IsoText(Node->LocalDate) + u'\t' +
                 SizeField(Node->RemoteFileExists(), Node->RemoteSize) + u'\t' +
                 SyncEngineTime::IsoText(Node->RemoteDate) +
                 (Node->OpenConflict() ? u'\t' + Node->TransferResult : QString()));
    }
    PrintOut(u"# Dateien\t"_s + QString::number(Stats.Total));
    PrintOut(u"# Konflikte\t"_s + QString::number(Stats.Conflicts));
    for (int Action = 0; Action < FileActionCount; ++Action)
        PrintOut(u"# "_s + FileActionNames[Action] + u'\t' + QString::number(Stats.Count[Action]) + u'\t' +
                 QString::number(Stats.Bytes[Action]));
    PrintOut(u"# Lokal\t"_s + QString::number(Stats.LocalFiles) + u'\t' + QString::number(Stats.LocalBytes));
    PrintOut(u"# Remote\t"_s + QString::number(Stats.RemoteFiles) + u'\t' + QString::number(Stats.RemoteBytes));
}

// With --quiet only what went wrong, so cron mails nothing after a good run.
void PrintResults(const TSyncEngine &Engine)
{
    const bool Quiet = Verbosity() == vbQuiet;
    for (const TFileNode *Node : Engine.FileList().Nodes<TFileNode>())
        if (!Node->TransferResult.isEmpty() && !(Quiet && Node->Outcome == TOutcomeKind::Ok))
            PrintOut(ActionText(*Node) + u'\t' + PrintableText(Node->Path + Node->Filename) + u'\t' +
                     GermanErrorText(Node->TransferResult));
}

int RunProfile(const TCommandLine &Cmd)
{
    const QStringList Names = SortedProfileNames();
    QString Name;
    for (const QString &Candidate : Names)
        if (Candidate.compare(Cmd.ProfileName, Qt::CaseInsensitive) == 0) {
            Name = Candidate;
            if (Candidate == Cmd.ProfileName)
                break;
        }
    if (Name.isEmpty()) {
        PrintErr(u"Das Profil \u201E"_s + Cmd.ProfileName + u"\u201C gibt es nicht (veldrun --list zeigt alle)."_s);
        return exNotCompared;
    }

    // A password typed into the file by hand would be read as nothing and
    // then asked for at every run; say so instead.
    const QString Stored = IniSettings->RdString(ProfileSection(Name) + u"\rPassword\r"_s);
    if (!Stored.isEmpty() && !IsProtectedPassword(Stored) && UnprotectPassword(Stored).isEmpty()) {
        PrintErr(u"Das Profil \u201E"_s + Name + u"\u201C hat ein Passwort im Klartext (\u201EPassword=\u201C). "
                 u"Veldrun liest keine Passw\u00F6rter im Klartext. L\u00F6schen Sie die Zeile und speichern Sie "
                 u"das Passwort mit \u201Eveldrun profile password "_s + Name
                 + u"\u201C (fragt am Terminal; mit --password-stdin aus der Standardeingabe)."_s);
        return exNotCompared;
    }

    TCommandLineView View(Cmd.PasswordStdin);
    View.AcceptFingerprint = Cmd.AcceptCertificate;
    View.AcceptHostKeyFingerprint = Cmd.AcceptHostKey;
    View.Resolve = Cmd.Resolve;
    View.Prefer = Cmd.Prefer;
    TSyncEngine Engine(View);
    View.Engine = &Engine;
    auto Profile = std::make_unique<THomeProfile>(Name);
    if (Cmd.Connections > 0)
        Profile->Connections = Cmd.Connections;
    Engine.SetProfile(std::move(Profile));
    Engine.SetMaxDelete(Cmd.MaxDelete);
    TCommandLineView::InstallInterruptHandler();
    if (Cmd.ForgetRecord) {
        // Refused (and said why) while another run holds the trees.
        if (!Engine.ForgetRecord())
            return exNotCompared;
        PrintInfo(u"Sync-Gedächtnis vergessen: Dieser Vergleich schlägt vor wie beim ersten Abgleich."_s);
    }

    const bool Auto = Cmd.Mode == cmAuto;
    try {
        Engine.DoComparison(Auto);
    } catch (const std::exception &E) {
        PrintErr(u"Fehler: Es ist eine unbekannte Ausnahme-Situation aufgetreten:\n\n"_s + ExceptionMessage(E));
        return exNotCompared;
    }

    if (!Engine.LastCompareOk())
        return Auto && Engine.CancelAction() ? exCancelled : exNotCompared;
    // Folders that could not be read are named in the log and the message.
    const int Compared = Engine.UnreadableFolders().isEmpty() ? exOk : exSomeFailed;

    if (!Auto) {
        PrintProposal(Engine, View.Stats);
        return Compared;
    }
    if (Engine.LastRun().GuardTripped || Engine.LastRun().RecordUnusable)
        return exNotCompared;
    // Conflicts are never resolved here: both versions stay, and the exit
    // status says that something is left for the user.
    const qint64 Conflicts = Engine.Statistics().Conflicts;
    const int Settled = Conflicts > 0 ? exSomeFailed : Compared;
    if (Engine.LastCompareActive() == 0) {
        // The engine has said so already when conflicts are left.
        if (Settled == exOk)
            PrintInfo(u"Alle Dateien sind synchron."_s);
        else
            PrintResults(Engine);
        return Settled;
    }
    PrintResults(Engine);
    if (Conflicts > 0)
        PrintErr(u"Konflikte: "_s + TSyncEngine::ConflictText(Conflicts));
    const TSyncEngine::TRunOutcome &Run = Engine.LastRun();
    if (!Run.Started || Run.ConnectFailed)
        return exNotCompared;
    // A run that ended well only beeps in the window; say it here.
    if (Run.Errors == 0 && !Run.Cancelled && !Run.ConnectionLost)
        PrintInfo(Run.Summary);
    if (Run.Cancelled)
        return exCancelled;
    return Run.Errors > 0 || Run.ConnectionLost ? exSomeFailed : Settled;
}

} // namespace

int RunCommandLine(const TCommandLine &Cmd)
{
    SetVerbosity(Cmd.Verbosity);
    OpenAppStores();
    // A headless run only reads settings: a hand-written file stays as it is.
    IniSettings->SetWriteBack(false);
    InstallMessageHooks();

    int Result = exNotCompared;
    switch (Cmd.Mode) {
    case cmList: {
        const QStringList Names = SortedProfileNames();
        for (const QString &Name : Names)
            PrintOut(Name);
        if (Names.isEmpty())
            PrintInfo(u"Keine Profile in "_s + SettingsFolder() + u"Veldrun.ini. Ein neues legt "
                      u"\u201Eveldrun profile add NAME server=\u2026 user=\u2026 local=\u2026\u201C an."_s);
        Result = exOk;
        break;
    }
    case cmProfile:
        Result = RunProfileCommand(Cmd);
        break;
    case cmCompare:
    case cmAuto:
        Result = RunProfile(Cmd);
        break;
    default:
        break;
    }
    ResetServices();
    FreeSettings();
    return Result;
}
