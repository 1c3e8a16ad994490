#pragma once

// Shared by the engine benchmarks: a silent view, tree builders, the engine on
// a profile, and lftp as the yardstick on the same server and tree.

#include "Bib.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "SyncEngine.h"
#include "SyncTestView.h"
#include "SyncView.h"
#include "TestServers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <utime.h>

namespace EngineBench {

using namespace Qt::StringLiterals;

// With VELDRUN_BENCH_LOG set, the protocol goes to standard error with the
// milliseconds since start, to see where time goes.
class TTimedStderrLogger : public TLogger {
public:
    TTimedStderrLogger() { FTimer.start(); }
    void WriteLine(const QString &Text, TLogType LogType) override
    {
        std::fprintf(stderr, "%8lld %s %s\n", FTimer.elapsed(), qPrintable(LogTypeMarker(LogType)), qPrintable(Text));
    }

private:
    QElapsedTimer FTimer;
};

class TSilentView : public TQuietSyncView {
public:
    std::unique_ptr<TOperationLogger> MakeLogger() override
    {
        std::unique_ptr<TLogger> Pane;
        if (qEnvironmentVariableIsSet("VELDRUN_BENCH_LOG"))
            Pane = std::make_unique<TTimedStderrLogger>();
        return TSyncEngine::BuildOperationLogger(std::move(Pane), false);
    }
};

// Folders x Files files of Size bytes below Root, all with the same time.
inline void MakeTree(const QString &Root, int Folders, int Files, int Size, time_t Time)
{
    const QByteArray Data(Size, 'v');
    for (int d = 0; d < Folders; ++d) {
        const QString Dir = Root + u"/d%1/s%2"_s.arg(d / 10).arg(d % 10);
        QDir().mkpath(Dir);
        for (int f = 0; f < Files; ++f) {
            const QByteArray Path = QFile::encodeName(Dir + u"/file%1.dat"_s.arg(f));
            QFile F(QFile::decodeName(Path));
            F.open(QIODevice::WriteOnly);
            F.write(Data);
            F.close();
            utimbuf T{Time, Time};
            ::utime(Path.constData(), &T);
        }
    }
}

inline std::unique_ptr<THomeProfile> Profile(TestServer &Server, bool Sftp, const QString &LocalRoot,
                                             const QString &RemoteSub)
{
    auto P = std::make_unique<THomeProfile>();
    P->Name = u"Bench"_s;
    P->Server = Server.Server();
    P->User = Server.User();
    P->Password = Server.Password();
    P->FtpSecurity = Sftp ? fsSFTP : fsFTP;
    P->LocalRoot = LocalRoot;
    P->RemoteRoot = Server.RemoteRoot() + RemoteSub;
    return P;
}

// lftp's URL for the server, and the settings that keep it quiet and fair.
inline QString LftpUrl(TestServer &Server, bool Sftp)
{
    return (Sftp ? u"sftp://"_s : u"ftp://"_s) + Server.User() + u':' + Server.Password() + u'@' + Server.Host() +
           u':' + QString::number(Server.Port());
}

inline double RunLftp(TestServer &Server, bool Sftp, const QString &Commands, QString *Output = nullptr)
{
    const QString Setup =
        u"set cmd:fail-exit yes; set net:max-retries 1; set ftp:ssl-allow no; set ftp:passive-mode yes; "
        u"set sftp:connect-program 'ssh -a -x -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null'; "_s;
    QProcess P;
    QElapsedTimer Timer;
    Timer.start();
    P.start(u"lftp"_s, {u"-e"_s, Setup + Commands + u"; quit"_s, LftpUrl(Server, Sftp)});
    P.waitForFinished(-1);
    const double Seconds = Timer.nsecsElapsed() / 1e9;
    if (Output)
        *Output = QString::fromUtf8(P.readAllStandardOutput() + P.readAllStandardError());
    if (P.exitCode() != 0)
        std::fprintf(stderr, "lftp failed: %s\n", P.readAllStandardError().constData());
    return Seconds;
}

inline long PeakRssKiB()
{
    QFile Status(u"/proc/self/status"_s);
    Status.open(QIODevice::ReadOnly);
    for (const QByteArray &Line : Status.readAll().split('\n'))
        if (Line.startsWith("VmHWM:"))
            return Line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace EngineBench
