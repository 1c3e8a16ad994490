// The headless modes on the engine: --list, --compare and --auto.

#include "AppStores.h"
#include "CommandLine.h"
#include "CommandLineView.h"

#include "Bib.h"
#include "KtxMisc.h"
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
    // A box with the information icon is no error: --quiet drops it.
    auto Show = [](const QString &Headline, const QString &Text, int Flags) {
        QString Out = Text;
        Out.replace(u"\r\n"_s, u"\n"_s);
        if (!Headline.isEmpty())
            Out = Headline + (Out.isEmpty() ? QString() : u": "_s + Out);
        if ((Flags & 0xF0) == 0x40)
            PrintInfo(Out);
        else
            PrintErr(Out);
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

bool IsOpenConflict(const TFileNode &Node)
{
    return Node.Conflict && Node.Action == acNone;
}

void PrintProposal(const TSyncEngine &Engine, const TSyncStatistics &Stats)
{
    for (const TFileNode *Node : Engine.FileList().Nodes<TFileNode>()) {
        // A tab in a name would shift the columns, so the name is escaped whole.
        PrintOut(FileActionNames[Node->Action] + u'\t' + PrintableText(Node->Path + Node->Filename) + u'\t' +
                 SizeField(Node->LocalFileExists(), Node->LocalSize) + u'\t' +
                 SyncEngineTime::IsoText(Node->LocalDate) + u'\t' +
                 SizeField(Node->RemoteFileExists(), Node->RemoteSize) + u'\t' +
                 SyncEngineTime::IsoText(Node->RemoteDate) +
                 (IsOpenConflict(*Node) ? u'\t' + Node->TransferResult : QString()));
    }
    PrintOut(u"# Dateien\t"_s + QString::number(Stats.Total));
    PrintOut(u"# Konflikte\t"_s + QString::number(Stats.Conflicts));
    for (int Action = 0; Action < FileActionCount; ++Action)
        PrintOut(u"# "_s + FileActionNames[Action] + u'\t' + QString::number(Stats.Count[Action]) + u'\t' +
                 QString::number(Stats.Bytes[Action]));
    PrintOut(u"# Lokal\t"_s + QString::number(Stats.LocalFiles) + u'\t' + QString::number(Stats.LocalBytes));
    PrintOut(u"# Remote\t"_s + QString::number(Stats.RemoteFiles) + u'\t' + QString::number(Stats.RemoteBytes));
}

void PrintResults(const TSyncEngine &Engine)
{
    for (const TFileNode *Node : Engine.FileList().Nodes<TFileNode>())
        if (!Node->TransferResult.isEmpty())
            PrintOut(FileActionNames[Node->Action] + u'\t' + PrintableText(Node->Path + Node->Filename) + u'\t' +
                     Node->TransferResult);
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

    TCommandLineView View(Cmd.PasswordStdin);
    View.AcceptFingerprint = Cmd.AcceptCertificate;
    View.AcceptHostKeyFingerprint = Cmd.AcceptHostKey;
    TSyncEngine Engine(View);
    View.Engine = &Engine;
    auto Profile = std::make_unique<THomeProfile>(Name);
    if (Cmd.Connections > 0)
        Profile->Connections = Cmd.Connections;
    Engine.SetProfile(std::move(Profile));
    Engine.SetMaxDelete(Cmd.MaxDelete);
    TCommandLineView::InstallInterruptHandler();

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
    if (Engine.LastRun().GuardTripped)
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
    InstallMessageHooks();

    int Result = exNotCompared;
    switch (Cmd.Mode) {
    case cmList:
        for (const QString &Name : SortedProfileNames())
            PrintOut(Name);
        Result = exOk;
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
