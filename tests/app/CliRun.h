#pragma once

// Runs the real program headless for the command-line tests, with its own
// user configuration folder (pins, host keys, password key).

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace CliRun {

using namespace Qt::StringLiterals;

struct TRun {
    int Exit = -1;
    QString Out;
    QString Err;
};

// No display of any kind (these modes must not need one), and configuration
// and state folders of the test's own; an empty Tz keeps the caller's zone.
inline QProcessEnvironment Environment(const QString &ConfigHome, const QString &Tz)
{
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    for (const QString &Name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s, u"VELDRUN_HOME"_s})
        Env.remove(Name);
    Env.insert(u"XDG_CONFIG_HOME"_s, ConfigHome);
    // The sync record lives beside the configuration, never in the real home.
    Env.insert(u"XDG_STATE_HOME"_s, ConfigHome + u"/state"_s);
    if (!Tz.isEmpty())
        Env.insert(u"TZ"_s, Tz);
    return Env;
}

inline TRun Run(const QStringList &Args, const QString &ConfigHome, const QByteArray &Stdin = QByteArray(),
                const QString &Tz = u"UTC"_s)
{
    QProcess P;
    P.setProcessEnvironment(Environment(ConfigHome, Tz));
    // The suite runs once with the default and once with one connection.
    QStringList All = Args;
    const QString Count = qEnvironmentVariable("VELDRUN_TEST_CONNECTIONS");
    if (!Count.isEmpty() && !All.contains(u"--connections"_s) &&
        (All.contains(u"--compare"_s) || All.contains(u"--auto"_s)))
        All << u"--connections"_s << Count;
    P.start(QStringLiteral(VELDRUN_EXE), All);
    TRun Result;
    if (!P.waitForStarted(10000))
        return Result;
    P.write(Stdin);
    P.closeWriteChannel();
    P.waitForFinished(300000);
    Result.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
    Result.Out = QString::fromUtf8(P.readAllStandardOutput());
    Result.Err = QString::fromUtf8(P.readAllStandardError());
    return Result;
}

// File lines of --compare: path -> action (a conflict adds a seventh field).
inline QMap<QString, QString> Proposal(const QString &Out)
{
    QMap<QString, QString> Map;
    for (const QString &Line : Out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList Fields = Line.split(u'\t');
        if (!Line.startsWith(u'#') && (Fields.size() == 6 || Fields.size() == 7))
            Map[Fields[1]] = Fields[0];
    }
    return Map;
}

// A settings folder holding one Veldrun.ini.
struct TSettings {
    QTemporaryDir Dir;
    void Write(const QByteArray &Ini) const
    {
        QFile F(Dir.path() + u"/Veldrun.ini"_s);
        if (F.open(QIODevice::WriteOnly))
            F.write(Ini);
    }
    QStringList Args(const QStringList &More) const { return QStringList{u"--settings-dir"_s, Dir.path()} + More; }
};

} // namespace CliRun
