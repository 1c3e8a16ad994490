#pragma once

// Bib: the library (German "Bibliothek") of the synchronisation model.
// The file list that pairs local and remote files, the per-action tables, and
// the profile with its ignore rules and INI section.

#include "FileNameBytes.h"
#include "JobOutcome.h"
#include "KtxFtpClient.h"
#include "KtxLinkList.h"
#include "KtxTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TLogger;
class TSettings;

enum TFileAction : quint8 {
    acNone,
    acPump,
    acSuck,
    acDeleteLocal,
    acDeleteRemote,
    acTimeSync,
};
inline constexpr int FileActionCount = 6;

// Display names ("·" for acNone) and whether an action needs the server.
extern const QString FileActionNames[FileActionCount];
inline constexpr bool ActionNeedsConnection[FileActionCount] = {false, true, true, false, true, false};

enum TSortBy : quint8 {
    sbAction,
    sbFilename,
    sbLocalDate,
    sbLocalSize,
    sbRemoteDate,
    sbRemoteSize,
    sbResult,
};

// Counts and byte totals as shown to the user: locale digit grouping, and
// "—" for zero.
QString CountText(qint64 Value);

// One file of a comparison. Path is the folder relative to both roots, with "/"
// separators and a trailing "/" (empty for the root folder).
class TFileNode : public TListNode {
public:
    QString Filename;
    QString FilenameRemote;
    QString Path;
    // The folder as the server spells it, where that differs from Path (a
    // name the upload lower-cased); empty otherwise.
    QString PathRemote;
    qint64 LocalSize = 0;
    qint64 RemoteSize = 0;
    TDateTime LocalDate = 0;
    TDateTime RemoteDate = 0;
    // The remote time as the server listed it, before the clock offset; what
    // the sync record keeps (an offset added and taken off again would drift).
    TDateTime RemoteListedDate = 0;
    bool HasRemoteTime = false;
    TFileAction Action = acNone;
    // The text of the last run's outcome, or of a conflict; Outcome is what
    // the engine goes by.
    QString TransferResult;
    TOutcomeKind Outcome = TOutcomeKind::NotRun;
    // One side could not read this file or a folder above it: whatever the
    // other side shows, nothing is done for it.
    bool Unreadable = false;
    // The server holds a temporary upload of this file left by an interrupted
    // run (name + TSyncEngine::PartSuffix).
    bool RemotePartLeftover = false;
    // The sync record found the file changed on both sides, or deleted on one
    // and changed on the other. Nothing is proposed; TransferResult says which.
    bool Conflict = false;

    // True when the file needs no transfer: it exists on both sides with the
    // same size, and the local time (cut to the minute, or to the day without
    // a remote time of day) not later than the remote time.
    bool IsEqual() const;
    // A conflict nobody has chosen an action for yet.
    bool OpenConflict() const { return Conflict && Action == acNone; }
    bool LocalFileExists() const { return LocalDate > 0; }
    bool RemoteFileExists() const { return RemoteDate > 0; }
    // No separators are added: the roots must end with "/".
    QString LocalPath(const QString &LocalRoot) const;
    QString RemotePath(const QString &RemoteRoot) const;

    // False when Path or a name could lead outside a root: an absolute path,
    // an empty, "." or ".." segment, a "/" or NUL in Filename or
    // FilenameRemote. Remote paths turn a backslash into "/", so it separates
    // segments of Path too. Names that a server lists must pass this before
    // anything is transferred or deleted for them.
    bool HasSafePaths() const;
};

// The action column's text: FileActionNames, or "Konflikt" for an open conflict.
QString ActionText(const TFileNode &Node);

// The file list of one comparison; it owns its nodes.
//
// FindFile keeps an index of the first node per folder and name (compared
// exactly, or case-insensitively with CaseInsensitive), updated as nodes are
// appended and rebuilt lazily after any other change of the list. It assumes
// that Path and Filename of a node do not change while the node is in the list.
class TFileList : public TLinkList {
public:
    TFileList() = default;
    ~TFileList() override;

    QString LocalRoot;
    QString RemoteRoot;
    TSortBy SortBy = sbAction;
    bool SortDesc = false;

    // Frees all nodes, empties the roots, and resets SortBy, SortDesc and
    // the pairing to exact names.
    void Clear();
    int Compare(const TListNode *Node1, const TListNode *Node2) const override;
    // Names pair by their exact text: "Readme.txt" and "README.txt" are two
    // files. Only where one side cannot hold both (a file system or server
    // that ignores case) do they pair without regard to case.
    bool CaseInsensitive() const { return FCaseInsensitive; }
    void SetCaseInsensitive(bool On);
    // The first node in list order whose Path and Filename equal the
    // arguments (by the pairing above); Path may use "\" and may lack its
    // trailing "/".
    TFileNode *FindFile(const QString &Path, const QString &Name);
    qint64 LocalSizeSum() const;

    // These change the order or membership without notifying the list, so the
    // index is marked stale around them.
    void Sort();
    void Sort(const TCompareFunc &CompareFunc);
    void Revert();
    void Swap(TListNode *Node1, TListNode *Node2);
    void InsertList(TListNode *InsertAfter, TLinkList *TheList);

protected:
    void Notify(TListNode *Node, TListNotification Kind) override;

private:
    void RebuildIndex();
    void IndexInsert(TFileNode *Node, size_t Hash);
    void GrowIndex();
    size_t KeyHash(const QString &Path, const QString &Name) const;
    bool SameKey(const TFileNode *Node, const QString &Path, const QString &Name) const;

    // Open addressing, linear probing; a slot holds a node or nullptr. Hashes
    // are recomputed from the nodes when the table grows.
    std::vector<TFileNode *> FSlots;
    int FIndexed = 0;         // nodes the index has accounted for
    int FIndexKeys = 0;       // occupied slots
    bool FIndexStale = true;
    bool FCaseInsensitive = false;
};

// ---- profiles -----------------------------------------------------------

// "*Profile* " + Name: the INI section of a profile.
QString ProfileSection(const QString &Name);

// Settings default to the global INI store; tests pass their own.
void ReadProfileNames(QStringList &Strings, TSettings *Settings = nullptr);
// Removes the profile, and its trees' sync record unless another profile
// names the same trees.
void DeleteProfile(const QString &Name, TSettings *Settings = nullptr);
// Removes only the profile's section; for a rename, which keeps the record.
void RemoveProfileSection(const QString &Name, TSettings *Settings = nullptr);

// Comma text: items joined by ","; items with blanks, control characters,
// "," or '"' quoted with doubled quotes inside.
QString CommaText(const QStringList &Strings);
QStringList FromCommaText(const QString &Text);

// How an SFTP profile logs in; the other kinds always use the password.
enum TSshLogin : quint8 {
    slPassword, // the agent's and ~/.ssh's keys first, as OpenSSH does, then the password
    slKeyFile,  // the profile's key file; the password is its passphrase
    slAgent,    // the agent's and ~/.ssh's keys only; no password
};
inline constexpr int SshLoginCount = 3;
// Settings values, indexed by TSshLogin.
extern const char16_t *const SshLoginNames[SshLoginCount];

class THomeProfile {
public:
    // Sets the defaults; a non-empty name loads the profile's section.
    explicit THomeProfile(const QString &TheName = QString(), TSettings *Settings = nullptr);
    static THomeProfile *Clone(const THomeProfile &Original, const QString &NewName);

    QString Name;
    QString Server;
    QString User;
    QString Password;
    TFtpSecurity FtpSecurity = fsFTP;
    QString LocalRoot;
    QString RemoteRoot;
    bool DeleteRemote = false;
    // Files the sync record knows and that are gone on one side are deleted
    // on the other ("Sync Deletions"; off when the key is missing).
    bool SyncDeletions = false;
    bool Lowercase = false;
    // The server ignores letter case (a Windows server): names pair without
    // regard to case ("Ignore Case"; off when the key is missing). A local
    // file system that ignores case is found by itself.
    bool IgnoreCase = false;
    QStringList IgnoreDirs;
    QStringList IgnoreExtensions;
    bool IgnoreHiddenDirs = true;
    QString IgnoreDirStart = QStringLiteral("_");
    QString TestFilename = QStringLiteral("timeslip.txt");
    bool ListTestFileOnly = true;
    bool SavePassword = false;
    TSshLogin SshLogin = slPassword;
    QString KeyFile;
    // IANA name of the zone a LIST server lists its times in; empty = UTC.
    QString ServerTimeZone;
    // A legacy single-byte charset of the server's names; empty: UTF-8.
    QString ServerCharset;
    // Connections to the server for the remote scan and the run; 1 is the
    // serial way. Hosts that take fewer get the ones they allow.
    static constexpr int MaxConnections = 8;
    static constexpr int DefaultConnections = 8;
    int Connections = DefaultConnections;

    // What a profile made by the user gets, in the window or on the command
    // line, beyond the defaults of a missing key.
    void ApplyNewProfileDefaults() { SyncDeletions = true; }

    // Writes the section; the password is stored protected, or empty when
    // SavePassword is off.
    void SaveToFile();
    bool SkipExtension(const QString &Filename) const;
    bool SkipDir(const QString &Dir) const;
    // A folder name the hidden-folder and prefix rules leave out.
    bool SkipFolderName(const QString &Name) const;
    // A relative folder ("a/b/") that any folder rule leaves out: the list,
    // or a hidden or prefixed name on the way down. Both sides go by it.
    bool SkipFolder(const QString &Dir) const;
    bool MakesNoSense() const;
    // The SSH login of an SFTP profile; slPassword for FTP and FTPS.
    TSshLogin Login() const { return FtpSecurity == fsSFTP ? SshLogin : slPassword; }
    void SlashIgnoreDirs() { SlashIgnoreDirs(IgnoreDirs); }
    static void SlashIgnoreDirs(QStringList &Strings);

private:
    TSettings &Store() const;
    void LoadFromFile();
    TSettings *FSettings;
};
