// The guard against an emptied side: a folder that is empty now on one side
// (the root, or a folder that may have been a mount point) is never the reason
// to delete files on the other side.

#include "SyncEngine.h"

#include "KtxFtpClient.h"
#include "KtxLogger.h"

#include <QSet>

#include <algorithm>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Every folder above a file that exists on one side, the root "" included.
QSet<QString> FoldersWithFiles(const TFileList &List, bool Remote)
{
    QSet<QString> Found;
    const QString *Last = nullptr; // nodes of one folder come together
    for (const TFileNode *Node : List.Nodes<TFileNode>()) {
        if (!(Remote ? Node->RemoteFileExists() : Node->LocalFileExists()))
            continue;
        if (Last && *Last == Node->Path)
            continue;
        Last = &Node->Path;
        Found.insert(QString());
        for (qsizetype I = Node->Path.indexOf(u'/'); I >= 0; I = Node->Path.indexOf(u'/', I + 1))
            Found.insert(Node->Path.left(I + 1));
    }
    return Found;
}

QString Quoted(const QString &Folder)
{
    return u"\u201E/"_s + Folder + u"\u201C"_s;
}

} // namespace

QString TSyncEngine::EmptiedFolderOf(const TFileNode &Node, bool Remote, const QSet<QString> &WithFiles) const
{
    // The highest folder that exists on that side and holds no file at all.
    if (!WithFiles.contains(QString()))
        return QString(u'/');
    for (qsizetype I = Node.Path.indexOf(u'/'); I >= 0; I = Node.Path.indexOf(u'/', I + 1)) {
        const QString Folder = Node.Path.left(I + 1);
        if (!FPicture.HasFolder(Remote, Folder))
            return QString(); // gone: the folder itself was deleted or renamed
        if (!WithFiles.contains(Folder))
            return Folder;
    }
    return QString();
}

void TSyncEngine::HoldDeletionsOfEmptiedSides()
{
    FHeldDeletions.clear();
    FEmptiedText.clear();
    bool Any[2] = {false, false};
    for (const TFileNode *Node : FFileList.Nodes<TFileNode>())
        Any[Node->Action == acDeleteLocal ? 1 : 0] |= Node->Action == acDeleteRemote || Node->Action == acDeleteLocal;
    if (!Any[0] && !Any[1])
        return;

    // Side 0: the local side looks emptied, so the server would lose files;
    // side 1 the other way round.
    QStringList Texts;
    for (int Side = 0; Side < 2; ++Side) {
        if (!Any[Side])
            continue;
        const bool Remote = Side == 1;
        const TFileAction Deletion = Remote ? acDeleteLocal : acDeleteRemote;
        const QSet<QString> WithFiles = FoldersWithFiles(FFileList, Remote);
        QStringList Folders;
        QSet<QString> Named;
        qint64 Held = 0;
        for (TFileNode *Node : FFileList.Nodes<TFileNode>()) {
            if (Node->Action != Deletion)
                continue;
            const QString Folder = EmptiedFolderOf(*Node, Remote, WithFiles);
            if (Folder.isEmpty())
                continue;
            const QString Shown = Folder == u"/"_s ? QString() : Folder;
            if (!Named.contains(Shown)) {
                Named.insert(Shown);
                Folders << Shown;
            }
            FHeldDeletions.push_back({Node, Deletion});
            Node->Action = acNone;
            Node->Conflict = true;
            Node->TransferResult = Remote ? u"Konflikt: auf dem Server geleert"_s : u"Konflikt: lokal geleert"_s;
            ++Held;
        }
        if (Held == 0)
            continue;
        QStringList Names;
        for (const QString &F : std::as_const(Folders).mid(0, 5))
            Names << Quoted(F);
        if (Folders.size() > 5)
            Names << u"\u2026 und "_s + QString::number(Folders.size() - 5) + u" weitere"_s;
        Texts << (Remote ? u"Die Server-Seite sieht geleert aus: "_s : u"Die lokale Seite sieht geleert aus: "_s) +
                     Names.join(u", "_s) + (Folders.size() == 1 ? u" ist leer"_s : u" sind leer"_s) +
                     u", hielt aber Dateien; "_s + (Remote ? u"lokal"_s : u"auf dem Server"_s) +
                     u" w\u00FCrden deshalb "_s + (Held == 1 ? u"1 Datei"_s : QString::number(Held) + u" Dateien"_s) +
                     u" gel\u00F6scht."_s;
    }
    if (!Texts.isEmpty())
        FEmptiedText = Texts.join(u' ') +
                       u" Veldrun l\u00F6scht sie nicht, gleich wie viele es sind; sie sind als Konflikt markiert."_s;
}

void TSyncEngine::ReleaseHeldDeletions()
{
    for (const auto &[Node, Action] : FHeldDeletions) {
        Node->Action = Action;
        Node->Conflict = false;
        Node->TransferResult.clear();
    }
    FHeldDeletions.clear();
    FEmptiedText.clear();
}

void TSyncEngine::HoldTypeClashes()
{
    // A name that is a file on one side and a folder on the other. Deleting
    // the file (its side is unchanged, the other side replaced it) settles
    // it; anything else would put one over the other, so the file and what
    // would come over from the folder wait for the user.
    const QString Text = u"Konflikt: Datei auf einer Seite, Ordner auf der anderen"_s;
    QSet<QString> ToLocal;  // folders on the server whose files cannot come down
    QSet<QString> ToRemote; // local folders whose files cannot go up
    const auto Hold = [&](TFileNode &Node) {
        Node.Action = acNone;
        Node.Conflict = true;
        Node.TransferResult = Text;
    };
    for (TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        const QString Folder = Node->Path + Node->Filename + u'/';
        const bool LocalFile = Node->LocalFileExists() && FPicture.HasFolder(true, Folder);
        const bool RemoteFile = Node->RemoteFileExists() && FPicture.HasFolder(false, Folder);
        if (LocalFile && Node->Action != acDeleteLocal) {
            Hold(*Node);
            ToLocal.insert(Folder);
        }
        if (RemoteFile && Node->Action != acDeleteRemote) {
            Hold(*Node);
            ToRemote.insert(Folder);
        }
    }
    if (ToLocal.isEmpty() && ToRemote.isEmpty())
        return;
    for (TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        const QSet<QString> *Blocked = Node->Action == acSuck ? &ToLocal : Node->Action == acPump ? &ToRemote : nullptr;
        if (!Blocked || Blocked->isEmpty())
            continue;
        for (qsizetype I = Node->Path.indexOf(u'/'); I >= 0; I = Node->Path.indexOf(u'/', I + 1))
            if (Blocked->contains(Node->Path.left(I + 1))) {
                Hold(*Node);
                break;
            }
    }
}

void TSyncEngine::RemoveEmptiedFolders(TCustomFtpClient *Ftp, TLogger *Logger)
{
    // A folder that is gone on one side and whose files this run deleted on
    // the other goes there too, once nothing is left in it. Only empty
    // folders are removed, so a file the scan did not see keeps its folder.
    if (!FCurProfile || !FCurProfile->SyncDeletions || Cancelled())
        return;
    QSet<QString> Candidates[2]; // 0: local folders, 1: server folders
    QSet<QString> Kept[2];
    for (const TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        const bool Deleted = Node->Outcome == TOutcomeKind::Ok &&
                             (Node->Action == acDeleteLocal || Node->Action == acDeleteRemote);
        for (int Side = 0; Side < 2; ++Side) {
            const bool Exists = Side == 1 ? Node->RemoteFileExists() : Node->LocalFileExists();
            const bool DeletedHere = Deleted && (Node->Action == acDeleteRemote) == (Side == 1);
            if (!Exists && !DeletedHere)
                continue;
            for (qsizetype I = Node->Path.indexOf(u'/'); I >= 0; I = Node->Path.indexOf(u'/', I + 1)) {
                const QString Folder = Node->Path.left(I + 1);
                if (!DeletedHere)
                    Kept[Side].insert(Folder);
                else if (!FPicture.HasFolder(Side == 0, Folder))
                    Candidates[Side].insert(Folder);
            }
        }
    }
    for (int Side = 0; Side < 2; ++Side) {
        if (Side == 1 && !Ftp)
            continue;
        QStringList Folders;
        for (const QString &Folder : std::as_const(Candidates[Side]))
            if (!Kept[Side].contains(Folder))
                Folders << Folder;
        // The deepest first, so a parent is empty when its turn comes.
        std::sort(Folders.begin(), Folders.end(),
                  [](const QString &A, const QString &B) { return A.count(u'/') > B.count(u'/'); });
        for (const QString &Folder : std::as_const(Folders)) {
            const bool Removed =
                Side == 1 ? Ftp->RemoveEmptyDir(FFileList.RemoteRoot + Folder)
                          : ::rmdir(EncodeLocalFilename(FFileList.LocalRoot + Folder).constData()) == 0;
            if (Removed)
                TLogger::Log(Logger,
                             (Side == 1 ? u"Leerer Ordner auf dem Server entfernt: "_s : u"Leerer Ordner entfernt: "_s) +
                                 u'/' + Folder,
                             ltAction);
        }
    }
}
