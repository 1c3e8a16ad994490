#pragma once

// The tools the link benchmark runs: Veldrun's command line, lftp and rclone,
// each as a child process against one server, and the round-trip proxy.

#include "TestServers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

namespace LinkBench
{

using namespace Qt::StringLiterals;

struct TTools {
    QString Veldrun; // the program measured
    bool VeldrunHasConnections = false; // it takes --connections N
    QString Proxy; // rttproxy.py
    QString RcloneConfig; // an empty configuration file
};

inline TTools Tools;

// ---------------------------------------------------------------------------
// Processes

struct TResult {
    bool Ok = false;
    bool Skipped = false; // the tool or option does not exist
    double Seconds = 0;
    QString Note; // why it failed, or what looks wrong
};

struct TOutput {
    int Exit = -1;
    double Seconds = 0;
    QByteArray Out;
    QByteArray Err;
};

inline TOutput Run(const QString& Program, const QStringList& Args,
    const QProcessEnvironment& Env = {}, const QByteArray& Stdin = {})
{
    QProcess P;
    if (!Env.isEmpty())
        P.setProcessEnvironment(Env);
    TOutput R;
    QElapsedTimer Timer;
    Timer.start();
    P.start(Program, Args);
    if (!P.waitForStarted(10000)) {
        R.Err = "cannot start " + QFile::encodeName(Program);
        return R;
    }
    P.write(Stdin);
    P.closeWriteChannel();
    P.waitForFinished(3 * 3600 * 1000);
    R.Seconds = double(Timer.nsecsElapsed()) / 1e9;
    R.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
    R.Out = P.readAllStandardOutput();
    R.Err = P.readAllStandardError();
    return R;
}

inline QString Tail(const QByteArray& Text, int Lines = 4)
{
    QStringList All = QString::fromUtf8(Text).trimmed().split(u'\n');
    return All.mid(qMax(0, All.size() - Lines)).join(u" | "_s);
}

inline TResult FromOutput(const TOutput& O, const char* Tool)
{
    TResult R;
    R.Seconds = O.Seconds;
    R.Ok = O.Exit == 0;
    if (R.Ok && qEnvironmentVariableIsSet("VELDRUN_BENCH_LOG"))
        std::fprintf(stderr, "    %s: %s\n", Tool, qPrintable(Tail(O.Err + O.Out, 8)));
    if (!R.Ok) {
        R.Note = u"%1 exit %2"_s.arg(QLatin1String(Tool)).arg(O.Exit);
        std::fprintf(
            stderr, "    %s failed (exit %d): %s\n", Tool, O.Exit, qPrintable(Tail(O.Err + O.Out)));
    }
    return R;
}

// The proxy in front of one server; stopped with the object.
class TProxy
{
public:
    bool Start(int Target, double Rtt, bool Ftp)
    {
        QStringList Args { Tools.Proxy, u"--listen"_s, u"0"_s, u"--target"_s,
            QString::number(Target), u"--rtt"_s, QString::number(Rtt) };
        if (Ftp)
            Args << u"--ftp"_s;
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(u"/usr/bin/python3"_s, Args);
        if (!FProcess.waitForStarted(10000))
            return false;
        QElapsedTimer Timer;
        Timer.start();
        while (!FProcess.canReadLine() && Timer.elapsed() < 10000)
            FProcess.waitForReadyRead(200);
        FPort = FProcess.readLine().trimmed().toInt();
        return FPort > 0;
    }
    int Port() const { return FPort; }
    ~TProxy()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(3000))
                FProcess.kill();
            FProcess.waitForFinished(3000);
        }
    }

private:
    QProcess FProcess;
    int FPort = 0;
};

// One server as the tools see it: through the proxy or straight.
struct TTarget {
    TestServer* Server = nullptr;
    bool Sftp = false;
    int Port = 0;
    QString Label;
    // The SFTP server's host key fingerprint (SHA256:...): through the proxy
    // the server sits on a port no known_hosts file names, so Veldrun is told
    // to accept it, as a user would after comparing it.
    QString HostKey;

    QString Host() const { return u"127.0.0.1"_s; }
    QString HostPort() const { return Host() + u':' + QString::number(Port); }
    // Absolute remote path of a folder below the server's root, no trailing slash.
    QString Remote(const QString& Sub) const { return Server->RemoteRoot() + Sub; }
};

// ---------------------------------------------------------------------------
// Veldrun

inline QProcessEnvironment HeadlessEnv(const QString& Home, const QString& Config)
{
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.remove(u"DISPLAY"_s);
    Env.remove(u"WAYLAND_DISPLAY"_s);
    Env.remove(u"QT_QPA_PLATFORM"_s);
    Env.insert(u"VELDRUN_HOME"_s, Home + u'/');
    // Host keys of the throw-away servers stay out of the real user's folders.
    Env.insert(u"XDG_CONFIG_HOME"_s, Config);
    Env.insert(u"XDG_DATA_HOME"_s, Config);
    Env.insert(u"XDG_CACHE_HOME"_s, Config);
    return Env;
}

// Action column of --compare's file lines that propose something.
inline int ProposedCount(const QByteArray& Out)
{
    int N = 0;
    for (const QByteArray& Line : Out.split('\n')) {
        if (Line.isEmpty() || Line.startsWith('#'))
            continue;
        const QList<QByteArray> Fields = Line.split('\t');
        if (Fields.size() == 6 && Fields[0] != QByteArray("\xC2\xB7"))
            ++N;
    }
    return N;
}

inline TResult RunVeldrun(
    const TTarget& T, bool Auto, const QString& Local, const QString& RemoteSub, int Connections)
{
    if (Connections > 1 && !Tools.VeldrunHasConnections) {
        TResult Skipped;
        Skipped.Skipped = true;
        return Skipped;
    }
    QTemporaryDir Home;
    QTemporaryDir Config;
    {
        QFile Ini(Home.path() + u"/Veldrun.ini"_s);
        Ini.open(QIODevice::WriteOnly);
        Ini.write((u"[*Profile* Bench]\nFTP Server="_s + T.HostPort() + u"\nUser Name="_s
            + T.Server->User() + u"\nPassword=\nFTP Security="_s + (T.Sftp ? u"SFTP"_s : u"FTP"_s)
            + u"\nLocal Root="_s + Local + u"\nRemote Root="_s + T.Remote(RemoteSub) + u"/\n"_s)
                      .toUtf8());
    }
    QStringList Args { u"--password-stdin"_s };
    // VELDRUN_BENCH_CONVERSATION=FILE: the whole conversation of every Veldrun
    // run is appended there, to count its round trips.
    const QString Conversation = qEnvironmentVariable("VELDRUN_BENCH_CONVERSATION");
    if (!Conversation.isEmpty())
        Args << u"-v"_s;
    // Connections 0: the program's default.
    if (Tools.VeldrunHasConnections && Connections > 0)
        Args << u"--connections"_s << QString::number(Connections);
    if (!T.HostKey.isEmpty())
        Args << u"--accept-host-key"_s << T.HostKey;
    Args << (Auto ? u"--auto"_s : u"--compare"_s) << u"Bench"_s;
    // Each line of the conversation is stamped with the seconds since the start.
    const TOutput O = Conversation.isEmpty()
        ? Run(Tools.Veldrun, Args, HeadlessEnv(Home.path(), Config.path()),
              T.Server->Password().toUtf8() + '\n')
        : Run(u"/bin/bash"_s,
              QStringList { u"-c"_s,
                  u"set -o pipefail; \"$0\" \"$@\" 3>&1 1>&2 2>&3 | /usr/bin/python3 -u -c "
                  u"'import sys,time\nt=time.time()\nfor l in sys.stdin: "
                  u"sys.stdout.write(\"%7.3f %s\" % (time.time()-t, l))'"_s,
                  Tools.Veldrun }
                  + Args,
              HeadlessEnv(Home.path(), Config.path()), T.Server->Password().toUtf8() + '\n');
    if (!Conversation.isEmpty()) {
        QFile Log(Conversation);
        Log.open(QIODevice::WriteOnly | QIODevice::Append);
        Log.write("==== veldrun " + Args.join(u' ').toUtf8() + '\n' + O.Out);
    }
    TResult R = FromOutput(O, "veldrun");
    if (R.Ok && !Auto) {
        const int Proposed = ProposedCount(O.Out);
        if (Proposed > 0)
            R.Note = u"proposed %1 actions"_s.arg(Proposed);
    }
    return R;
}

// SHA256:... of an OpenSSH public key file, as ssh-keygen -l shows it.
inline QString KeyFingerprint(const QString& PublicKeyFile)
{
    const TOutput O = Run(u"ssh-keygen"_s, { u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, PublicKeyFile });
    return QString::fromUtf8(O.Out).section(u' ', 1, 1);
}

// ---------------------------------------------------------------------------
// lftp and rclone

inline TResult RunLftp(const TTarget& T, const QString& Mirror, int Parallel)
{
    const QString Setup
        = u"set cmd:fail-exit yes; set net:max-retries 1; set ftp:ssl-allow no; set "
          u"ftp:passive-mode yes; "
          u"set sftp:connect-program 'ssh -a -x -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null'; "_s;
    const QString Url = (T.Sftp ? u"sftp://"_s : u"ftp://"_s) + T.Server->User() + u':'
        + T.Server->Password() + u'@' + T.HostPort();
    return FromOutput(Run(u"lftp"_s,
                          { u"-e"_s,
                              Setup + u"mirror --parallel="_s + QString::number(Parallel) + u' '
                                  + Mirror + u"; quit"_s,
                              Url }),
        "lftp");
}

inline QString RcloneRemote(const TTarget& T, const QString& Path)
{
    static std::map<QString, QString> Obscured;
    QString& Pass = Obscured[T.Server->Password()];
    if (Pass.isEmpty())
        Pass = QString::fromUtf8(
            Run(u"rclone"_s, { u"obscure"_s, T.Server->Password() }).Out.trimmed());
    return u":"_s + (T.Sftp ? u"sftp"_s : u"ftp"_s) + u",host="_s + T.Host() + u",port="_s
        + QString::number(T.Port) + u",user="_s + T.Server->User() + u",pass="_s + Pass + u":"_s
        + Path;
}

inline TResult RunRclone(const QStringList& Args)
{
    return FromOutput(
        Run(u"rclone"_s, QStringList { u"--config"_s, Tools.RcloneConfig } + Args), "rclone");
}

} // namespace LinkBench
