#pragma once

// Shared by the engine and command-line integration tests: a server of each kind
// behind one interface, a mixed fixture tree on both sides with the action each
// file should get, and a comparison of the two trees afterwards.

#include "PackagedServers.h"
#include "TestServers.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <set>
#include <sys/stat.h>
#include <utime.h>

#include <map>
#include <memory>

namespace EngineFixture {

using namespace Qt::StringLiterals;

enum TServerKind { skPyftpd, skPyftpdList, skVsftpd, skSshd, skPureFtpd, skProftpd, skInetutils };

inline const char *KindName(TServerKind Kind)
{
    switch (Kind) {
    case skPyftpd:
        return "pyftpdlib";
    case skPyftpdList:
        return "pyftpdlib_LIST";
    case skVsftpd:
        return "vsftpd";
    case skSshd:
        return "sshd";
    case skPureFtpd:
        return "pure_ftpd";
    case skProftpd:
        return "proftpd";
    case skInetutils:
        return "inetutils_ftpd";
    }
    return "?";
}

inline std::unique_ptr<TestServer> StartServer(TServerKind Kind, double ClockShiftSeconds = 0)
{
    switch (Kind) {
    case skPyftpd: {
        TestFtpServerOptions Options;
        Options.ClockShiftSeconds = ClockShiftSeconds;
        return std::make_unique<TestFtpServer>(Options);
    }
    case skPyftpdList: {
        TestFtpServerOptions Options;
        Options.ListOnly = true;
        Options.ClockShiftSeconds = ClockShiftSeconds;
        return std::make_unique<TestFtpServer>(Options);
    }
    case skVsftpd:
        return std::make_unique<TestVsftpd>();
    case skSshd:
        return std::make_unique<TestSshd>();
    case skPureFtpd:
        return std::make_unique<TestPureFtpd>();
    case skProftpd:
        return std::make_unique<TestProftpd>();
    case skInetutils:
        return std::make_unique<TestInetutilsFtpd>();
    }
    return nullptr;
}

inline bool IsSftp(TServerKind Kind)
{
    return Kind == skSshd;
}

// A test run once per kind of server, each with a server of its own.
class TServerTest : public ::testing::TestWithParam<TServerKind> {
protected:
    void SetUp() override
    {
        FServer = StartServer(GetParam());
        Sftp = IsSftp(GetParam());
    }
    std::unique_ptr<TestServer> FServer;
    bool Sftp = false;
};

// A whole minute two days ago: recent enough for LIST to show a time of day.
inline QDateTime BaseTime()
{
    const qint64 Now = QDateTime::currentSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(Now - 2 * 86400 - Now % 60, Qt::UTC);
}

inline bool WriteLocal(const QString &Root, const QString &Relative, const QByteArray &Data,
                       const QDateTime &Modified = QDateTime())
{
    const QString Path = Root + u'/' + Relative;
    QDir().mkpath(QFileInfo(Path).path());
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly) || File.write(Data) != Data.size())
        return false;
    File.close();
    if (Modified.isValid()) {
        utimbuf Times;
        Times.actime = Times.modtime = time_t(Modified.toSecsSinceEpoch());
        return ::utime(QFile::encodeName(Path).constData(), &Times) == 0;
    }
    return true;
}

// Files below Root whose name ends with the temporary upload suffix.
inline QStringList PartFiles(const QString &Root)
{
    QStringList Found;
    QDirIterator It(Root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString Path = It.next();
        if (Path.endsWith(u".veldrun-part"_s))
            Found << Path;
    }
    return Found;
}

inline QByteArray ReadAll(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
}

inline qint64 MTime(const QString &Path)
{
    struct stat St;
    return ::stat(QFile::encodeName(Path).constData(), &St) == 0 ? qint64(St.st_mtime) : -1;
}

// A server that dies: its sessions go with it (vsftpd and sshd serve each
// connection from a child process that a plain stop of the listener leaves
// running), then the listener.
inline void KillServer(TestServer &Server)
{
    // Every process of the server is stopped before any is killed, in a few
    // passes: a killed parent would hand its children to init, and a
    // listener still running could fork a session in between.
    const QByteArray Work = Server.WorkPath().toUtf8();
    std::set<int> Victims;
    for (int Pass = 0; Pass < 3; ++Pass) {
        std::map<int, int> Parent;
        for (const QString &Entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            bool Ok = false;
            const int Pid = Entry.toInt(&Ok);
            if (!Ok)
                continue;
            QFile Cmd(u"/proc/"_s + Entry + u"/cmdline"_s);
            if (Cmd.open(QIODevice::ReadOnly) && Cmd.readAll().contains(Work))
                Victims.insert(Pid);
            QFile Stat(u"/proc/"_s + Entry + u"/stat"_s);
            if (Stat.open(QIODevice::ReadOnly)) {
                const QByteArray Line = Stat.readAll();
                const QList<QByteArray> Fields = Line.mid(Line.lastIndexOf(')') + 2).split(' ');
                if (Fields.size() > 1)
                    Parent[Pid] = Fields[1].toInt();
            }
        }
        for (const auto &[Pid, PPid] : Parent)
            for (int P = PPid; P > 1; P = Parent.count(P) ? Parent[P] : 0)
                if (Victims.count(P)) {
                    Victims.insert(Pid);
                    break;
                }
        for (const int Pid : Victims)
            ::kill(Pid, SIGSTOP);
    }
    for (const int Pid : Victims)
        ::kill(Pid, SIGKILL);
    Server.Stop();
}

// The mixed tree. Expected holds the action name per file of the comparison;
// files that must not appear at all are absent from it.
struct TTree {
    QMap<QString, QString> Expected;
    // Names whose action depends on sub-second clock jitter (same time, sizes
    // differ): either side may win, but never "nothing to do".
    QStringList EitherWay;
};

inline TTree MakeMixedTree(const QString &LocalRoot, TestServer &Server)
{
    const QDateTime T0 = BaseTime();
    const QDateTime T1 = T0.addSecs(3600);
    TTree Tree;
    auto Both = [&](const QString &Rel, const QByteArray &L, const QDateTime &LT, const QString &RRel,
                    const QByteArray &R, const QDateTime &RT) {
        WriteLocal(LocalRoot, Rel, L, LT);
        Server.WriteFile(RRel, R, RT);
    };

    WriteLocal(LocalRoot, u"only_local.txt"_s, "local only\n", T0);
    Tree.Expected[u"only_local.txt"_s] = u"Pumpen"_s;
    Server.WriteFile(u"only_remote.txt"_s, "remote only\n", T0);
    Tree.Expected[u"only_remote.txt"_s] = u"Saugen"_s;
    Both(u"same.txt"_s, "same content\n", T0, u"same.txt"_s, "same content\n", T0);
    Tree.Expected[u"same.txt"_s] = u"\u00B7"_s;
    Both(u"local_newer.txt"_s, "new local text\n", T1, u"local_newer.txt"_s, "old remote\n", T0);
    Tree.Expected[u"local_newer.txt"_s] = u"Pumpen"_s;
    Both(u"remote_newer.txt"_s, "old local\n", T0, u"remote_newer.txt"_s, "new remote text\n", T1);
    Tree.Expected[u"remote_newer.txt"_s] = u"Saugen"_s;
    Both(u"size_differs.txt"_s, "aaaa\n", T0, u"size_differs.txt"_s, "bbbbbbbbbb\n", T0);
    Tree.EitherWay << u"size_differs.txt"_s;
    // An empty file is a file.
    Server.WriteFile(u"zero_remote.txt"_s, QByteArray(), T0);
    Tree.Expected[u"zero_remote.txt"_s] = u"Saugen"_s;
    // Names that differ only in letter case are two files.
    Both(u"Case.TXT"_s, "case\n", T0, u"case.txt"_s, "case\n", T0);
    Tree.Expected[u"Case.TXT"_s] = u"Pumpen"_s;
    Tree.Expected[u"case.txt"_s] = u"Saugen"_s;
    // Ignored folder (profile "/ignored/"), ignored extension ".bak", a hidden
    // folder and a "_" folder never show up, on either side.
    WriteLocal(LocalRoot, u"ignored/local.txt"_s, "x", T0);
    Server.WriteFile(u"ignored/remote.txt"_s, "y", T0);
    WriteLocal(LocalRoot, u"skip.bak"_s, "bak", T0);
    Server.WriteFile(u"remote.bak"_s, "bak", T0);
    WriteLocal(LocalRoot, u".hidden/h.txt"_s, "hidden", T0);
    WriteLocal(LocalRoot, u"_private/p.txt"_s, "private", T0);
    Server.WriteFile(u"_private/server.txt"_s, "private on the server", T0);
    // Deep folders that exist on one side only.
    WriteLocal(LocalRoot, u"deep/a/b/c/d.txt"_s, "deep\n", T0);
    Tree.Expected[u"deep/a/b/c/d.txt"_s] = u"Pumpen"_s;
    WriteLocal(LocalRoot, u"deep/a/e.txt"_s, "deep e\n", T0);
    Tree.Expected[u"deep/a/e.txt"_s] = u"Pumpen"_s;
    Server.WriteFile(u"rdir/sub/r.txt"_s, "remote deep\n", T0);
    Tree.Expected[u"rdir/sub/r.txt"_s] = u"Saugen"_s;
    return Tree;
}

// Relative path (lower case) -> content of every file that a comparison sees.
inline QMap<QString, QByteArray> Snapshot(const QString &Root)
{
    QMap<QString, QByteArray> Files;
    QDirIterator It(Root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString Path = It.next();
        const QString Rel = QDir(Root).relativeFilePath(Path);
        if (Rel.startsWith(u"ignored/"_s) || Rel.startsWith(u".hidden/"_s) || Rel.startsWith(u"_private/"_s) ||
            Rel.endsWith(u".bak"_s))
            continue;
        Files[Rel.toLower()] = ReadAll(Path);
    }
    return Files;
}

// The profile text of Veldrun.ini for the mixed tree.
inline QByteArray ProfileIni(const QString &Name, TestServer &Server, bool Sftp, const QString &LocalRoot)
{
    return (u"[*Profile* "_s + Name + u"]\nFTP Server="_s + Server.Server() + u"\nUser Name="_s + Server.User() +
            u"\nPassword=\nFTP Security="_s + (Sftp ? u"SFTP"_s : u"FTP"_s) + u"\nLocal Root="_s + LocalRoot +
            u"\nRemote Root="_s + Server.RemoteRoot() +
            u"\nIgnore Folders=/ignored/\nIgnore Extensions=.bak\nIgnore Hidden Dirs=1\nIgnore Dir Start=_\n"
            u"Test Filename=timeslip.txt\n"_s)
        .toUtf8();
}

} // namespace EngineFixture
