#pragma once

// What a comparison learnt beside the file list: what one side could not read
// (nothing at or below it gets an action, in either direction), what the scans
// passed over on purpose (what the other side has there is not read as
// deleted), which folders exist on each side, how many temporary upload names
// the remote scan left out, and which of our own leftovers the scans found.
// Paths are relative, "/"-separated; folders end with "/". They are compared
// exactly, or without regard to case when the comparison pairs names that way.

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class TComparisonPicture {
public:
    // A file of ours in folder Dir: a temporary file of a cut download
    // (local), a temporary upload or a file a replace moved aside (remote,
    // Aside). Owner is the name of the file it belongs to, if any. Foreign:
    // a temporary upload of another pair of trees, perhaps still going on.
    struct TLeftover {
        QString Dir;
        QString Name;
        QString Owner;
        bool Aside = false;
        bool Foreign = false;
    };

    void Clear();
    void SetCaseInsensitive(bool On) { FCaseInsensitive = On; }

    // Display is the name shown in the report; a path is reported once.
    void MarkUnreadable(const QString &RelPath, const QString &Display);
    void MarkLocalSkipped(const QString &RelPath);
    // A folder an ignore rule of the profile leaves out, on either side.
    void MarkLeftOut(const QString &RelFolder);
    // A folder that exists on that side (the root "" is not noted).
    void AddFolder(bool Remote, const QString &RelFolder) { (Remote ? FRemoteFolders : FLocalFolders).insert(RelFolder); }
    bool HasFolder(bool Remote, const QString &RelFolder) const
    {
        return (Remote ? FRemoteFolders : FLocalFolders).contains(RelFolder);
    }
    void AddRemoteLeftovers(int Count) { FRemoteLeftovers += Count; }
    void AddLeftover(bool Remote, TLeftover Leftover)
    {
        (Remote ? FRemoteFiles : FLocalFiles).push_back(std::move(Leftover));
    }
    const std::vector<TLeftover> &Leftovers(bool Remote) const { return Remote ? FRemoteFiles : FLocalFiles; }

    // RelPath (folder part FolderEnd characters long) or a folder above it,
    // the root included.
    bool IsUnreadable(const QString &RelPath, qsizetype FolderEnd) const;
    bool IsLocalSkipped(const QString &RelPath, qsizetype FolderEnd) const;
    bool HasUnreadable() const { return !FUnreadable.isEmpty(); }
    const QStringList &UnreadableFolders() const { return FUnreadableFolders; }
    const QStringList &LeftOutFolders() const { return FLeftOut; }
    int RemoteLeftovers() const { return FRemoteLeftovers; }
    // The report of what could not be read, at most Shown names.
    QString UnreadableReport(int Shown = 10) const;
    // The log line of the folders left out, at most Shown names; empty when none.
    QString LeftOutReport(int Shown = 10) const;

private:
    QString Key(const QString &RelPath) const { return FCaseInsensitive ? RelPath.toCaseFolded() : RelPath; }

    bool FCaseInsensitive = false;
    QSet<QString> FUnreadable;
    QStringList FUnreadableFolders;
    QSet<QString> FLocalSkipped;
    QStringList FLeftOut;
    QSet<QString> FLocalFolders;
    QSet<QString> FRemoteFolders;
    int FRemoteLeftovers = 0;
    std::vector<TLeftover> FLocalFiles;
    std::vector<TLeftover> FRemoteFiles;
};
