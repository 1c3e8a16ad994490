// The remote half of a comparison: the remote scan over the operation's pool.

#include "SyncEngine.h"

#include "ConnectionPool.h"

#include "KtxDateTime.h"
#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "PartNames.h"
#include "SyncEngineTime.h"
#include "SyncView.h"

#include <QLocale>

#include <cmath>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

bool HasTimeOfDay(TDateTime Value)
{
    // The date value's fractional part is the time of day. For example, 45000.5 gives 0.5, so the
    // time is known, while 45000.0 is treated as a listing that carries only the date.
    return Value - std::floor(Value) > 0;
}

} // namespace

bool TSyncEngine::RemoteFolderWanted(const QString &Root, const QString &Dir, TLogger *Logger)
{
    // Skipped folders, and every folder once a cancel is seen, are never listed.
    if (Cancelled() || (FCurProfile && FCurProfile->SkipDir(Dir)))
        return false;
    // Depth is the number of slashes in the relative path; Dir ends with '/', so "a/b/" counts as
    // 2.
    if (Dir.count(u'/') > MaxFolderDepth) {
        // With an empty Root, the shown path starts from the server's root.
        const QString Shown = Root.isEmpty() ? u"/"_s + Dir : Root + Dir;
        TLogger::Log(Logger,
                     u"Ordner zu tief verschachtelt (mehr als "_s + QString::number(MaxFolderDepth) +
                         u" Ebenen), nicht gelesen: "_s + Shown,
                     ltError);
        // Marking the folder unreadable keeps anything beneath it from being acted on.
        FPicture.MarkUnreadable(Dir, u"Server: "_s + Shown);
        return false;
    }
    return true;
}

void TSyncEngine::RemoteFolderUnreadable(const QString &Root, const QString &Dir, const QString &Why,
                                         TLogger *Logger)
{
    const QString Shown = Root.isEmpty() ? u"/"_s + Dir : Root + Dir;
    TLogger::Log(Logger,
                 u"Remote-Ordner nicht lesbar, nichts darin wird abgeglichen: "_s + Shown + u" ("_s + Why + u')',
                 ltWarning);
    FPicture.MarkUnreadable(Dir, u"Server: "_s + Shown);
}

void TSyncEngine::MergeRemoteListing(const QString &Root, const QString &Dir, TDirList &List, double TimeSlip,
                                     const std::function<void(const QString &SubDir)> &OnFolder)
{
    // The raw listing is written out only when the operation has a log file.
    if (TLogger *FileLog = OperationFileLogger()) {
        FileLog->Log(u"Liste von "_s + Root + Dir + u':', ltInfo);
        for (TDirEntry *Entry : List.Nodes<TDirEntry>())
            FileLog->Log(u"  - "_s + Entry->Dump(), ltInfo);
    }

    // Only part uploads are counted here, not copies that were moved aside.
    int Leftovers = 0;
    for (TDirEntry *Entry : List.Nodes<TDirEntry>()) {
        if (Entry->Unreadable) {
            // Neither the file nor (for a folder) anything below it is acted on.
            const QString Rel = Dir + Entry->Filename + (Entry->FileType == ftFolder ? u"/"_s : QString());
            FPicture.MarkUnreadable(Rel, u"Server: "_s + Root + Rel);
            continue;
        }
        if (Entry->FileType == ftFolder) {
            const QString Sub = Dir + Entry->Filename + u'/';
            // The local scan leaves out the same folders: what one side
            // does not look at cannot be copied over the other.
            if (FCurProfile && (FCurProfile->SkipFolderName(Entry->Filename) || FCurProfile->SkipDir(Sub))) {
                FPicture.MarkLeftOut(Sub);
                continue;
            }
            FPicture.AddFolder(true, Sub);
            OnFolder(Sub);
            continue;
        }
        // Leftovers are recognised before the extension filter, so a skipped extension cannot hide
        // them.
        const bool Aside = Entry->Filename.endsWith(AsideSuffix);
        const bool Leftover = Aside || Entry->Filename.endsWith(PartSuffix);
        if (!Leftover && FCurProfile && FCurProfile->SkipExtension(Entry->Filename))
            continue;

        QString P;
        // An entry that carries its own path has Root stripped when Root is its prefix; that path
        // is then filtered like a folder.
        if (!Entry->Path.isEmpty()) {
            P = Entry->Path;
            if (!P.endsWith(u'/'))
                P += u'/';
            if (P.startsWith(Root))
                P.remove(0, Root.size());
            if (FCurProfile && FCurProfile->SkipFolder(P))
                continue;
        } else {
            P = Dir;
        }

        // Our own temporary upload names and the files a replace moved
        // aside are never remote files; the run removes them once it does
        // not need them, but not a part of another pair of trees: that may
        // be an upload still under way.
        if (Leftover) {
            Leftovers += Aside ? 0 : 1;
            PartNames::TParsed Part;
            if (Aside)
                Part.Owner = Entry->Filename.chopped(AsideSuffix.size());
            else
                Part = PartNames::Parse(Entry->Filename);
            // The owning file, if already listed, is flagged so the proposal sends it up again
            // instead of treating it as deleted.
            if (TFileNode *Node = FFileList.FindFile(P, Part.Owner))
                Node->RemotePartLeftover = true;
            // A part with no mark is counted as this pair's own; one with a different mark is kept
            // as foreign.
            const bool Foreign = !Part.Mark.isEmpty() && Part.Mark != FPartMark;
            FPicture.AddLeftover(true, {P, Entry->Filename, Part.Owner, Aside, Foreign});
            continue;
        }

        TFileNode *Node = FFileList.FindFile(P, Entry->Filename);
        // The lowercased-upload index is tried only when the exact name is unknown.
        if (!Node)
            Node = LowercasedUpload(P, Entry->Filename);
        if (!Node) {
            Node = new TFileNode;
            Node->Path = P;
            Node->Filename = Entry->Filename;
            FFileList.Add(Node);
        }
        // RemoteListedDate keeps the listed time for the record. RemoteDate gets the clock offset
        // only when a time of day is known, since shifting a date-only value by minutes would
        // invent a time.
        Node->RemoteSize = Entry->Size;
        Node->RemoteDate = Entry->Timestamp;
        Node->RemoteListedDate = Entry->Timestamp;
        Node->HasRemoteTime = HasTimeOfDay(Entry->Timestamp);
        if (Node->HasRemoteTime)
            Node->RemoteDate += TimeSlip;
        Node->FilenameRemote = Entry->Filename;
        // PathRemote is set only when the remote spelling of the folder differs from the node's
        // path.
        if (Node->Path != P)
            Node->PathRemote = P;

        // A cancel ends the merge in mid-listing; the leftovers counted so far are still reported.
        if (Cancelled())
            break;
    }
    FPicture.AddRemoteLeftovers(Leftovers);
}

TFileNode *TSyncEngine::LowercasedUpload(const QString &Dir, const QString &Name)
{
    if (FLowercasePairs.isEmpty())
        return nullptr;
    // Only the one local file that lower-cases to this name, and only while
    // no other remote file is paired with it.
    TFileNode *Node = FLowercasePairs.value(Dir + Name);
    // A node already paired with a remote file is not handed out again, so a second remote name
    // that lowers to the same key gets a node of its own.
    return Node && Node->FilenameRemote.isEmpty() ? Node : nullptr;
}

void TSyncEngine::IndexLowercasePairs()
{
    FLowercasePairs.clear();
    // There is nothing to index when lowercasing is off or the list already compares names without
    // regard to case.
    if (!FCurProfile || !FCurProfile->Lowercase || FFileList.CaseInsensitive())
        return;
    // A default QLocale is used, so lowering follows the same locale as FilenameCase.
    const QLocale Locale;
    for (TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        const QString Key = Locale.toLower(Node->Path + Node->Filename);
        if (Key == Node->Path + Node->Filename)
            continue; // already paired by its exact name
        // A key seen twice is stored as null, so any further local file with that key stays
        // unpaired as well.
        const auto It = FLowercasePairs.find(Key);
        if (It == FLowercasePairs.end())
            FLowercasePairs.insert(Key, Node);
        else
            *It = nullptr; // two local files lower-case alike: neither is guessed
    }
}

namespace {

struct TListJob {
    TDirList List;
    // This failed default stands when the worker never writes an outcome.
    TJobOutcome Outcome{TOutcomeKind::Failed, u"Die Auflistung endete ohne Ergebnis"_s};
};

} // namespace

std::optional<TJobOutcome> TSyncEngine::ScanRemote(TConnectionPool &Pool, const QString &Root, TLogger *Logger, double TimeSlip)
{
    // The first failure that ends the comparison (the root, a lost connection).
    std::optional<TJobOutcome> Fatal;
    IndexLowercasePairs();
    // Enqueue is a named std::function because MergeRemoteListing calls it back for each
    // subfolder, so the scan spreads folder by folder.
    std::function<void(const QString &)> Enqueue = [&](const QString &Dir) {
        if (Fatal || !RemoteFolderWanted(Root, Dir, Logger))
            return;
        // The job is shared so that the worker callback and the merge callback see the same
        // listing and outcome.
        auto Job = std::make_shared<TListJob>();
        Pool.Post(
            [Job, Path = QString(Root + Dir)](TCustomFtpClient &Client) {
                try {
                    Client.DirList(Path, Job->List);
                    Job->Outcome = TJobOutcome::Success();
                } catch (const std::exception &E) {
                    // The failure counts as a lost connection when the client reports one, which
                    // ends the scan; any other error affects only this folder.
                    Job->Outcome = {Client.ConnectionLost() || !Client.Connected() ? TOutcomeKind::ConnectionLost
                                                                                   : TOutcomeKind::Failed,
                                    ExceptionMessage(E)};
                }
            },
            [&, Job, Dir] {
                // Once a fatal outcome or a cancel is seen, the results that arrive later are
                // dropped unmerged.
                if (Fatal || Cancelled())
                    return;
                FView.ShowCurrentFilename(Root + Dir);
                // The root, or a connection that is gone: the picture would
                // be wrong everywhere, so the comparison ends.
                if (Job->Outcome.Ok())
                    MergeRemoteListing(Root, Dir, Job->List, TimeSlip, Enqueue);
                else if (Dir.isEmpty() || Job->Outcome.Kind == TOutcomeKind::ConnectionLost)
                    Fatal = Job->Outcome;
                else
                    RemoteFolderUnreadable(Root, Dir, Job->Outcome.Text, Logger);
            });
    };
    // The root is posted first; its empty Dir is how a failure of the root is recognised as fatal.
    Enqueue(QString());
    const auto KeepAlive = [this] { FView.ProcessEvents(); };
    while (Pool.Pending() > 0 && !Fatal && !Cancelled()) {
        // With jobs pending but no live connection, nothing would ever finish them, so the scan
        // ends as a lost connection.
        if (Pool.Alive() == 0) {
            Fatal = TJobOutcome{TOutcomeKind::ConnectionLost, u"Verbindung zum Server verloren"_s};
            break;
        }
        Pool.BookFinished(KeepAlive);
    }
    // The pool is stopped on every way out of the loop, because the posted callbacks refer to this
    // function's locals by reference.
    Pool.Stop(KeepAlive);
    // The index holds plain node pointers and is meant only for this scan.
    FLowercasePairs.clear();
    return Fatal;
}

QString TSyncEngine::TimeSlipText(double TimeSlip)
{
    // The offset in days times 1440 gives whole minutes. For example, 0.0034722 days becomes "5"
    // and yields "L = R+5 min"; a negative value is shown with an en dash.
    QString M = QString::number(TimeSlip * 1440.0, 'f', 0);
    QString Suffix;
    // A small negative offset can round to "-0"; it counts as no offset, leaving just "L = R".
    if (M != u"0"_s && M != u"-0"_s) {
        if (M.startsWith(u'-'))
            Suffix = u"\u2013"_s + M.mid(1) + u" min"_s;
        else
            Suffix = u"+"_s + M + u" min"_s;
    }
    return u"L = R"_s + Suffix;
}
