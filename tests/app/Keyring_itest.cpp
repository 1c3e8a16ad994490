// Passwords in the desktop's keyring, through the real program: a private
// D-Bus session bus with gnome-keyring-daemon, unlocked for the test, is the
// Secret Service; a bus without one, and no bus at all, give the sealed
// settings file. What is in the keyring is read back with secret-tool, so
// the password is known to be in the Secret Service and not in the file.

#include "../sync/EngineFixture.h"
#include "CliRun.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

// A session bus of the test's own that knows no services, so nothing is
// started by activation; with Keyring, gnome-keyring-daemon serves the
// Secret Service on it with an unlocked keyring in a folder of its own.
class TSessionBus {
public:
    explicit TSessionBus(bool Keyring)
    {
        const QString Run = Dir.filePath(u"run"_s);
        QDir().mkpath(Run);
        QFile::setPermissions(Run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile Config(Dir.filePath(u"bus.conf"_s));
        if (!Config.open(QIODevice::WriteOnly))
            return;
        Config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=" + QFile::encodeName(Run) +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                     "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        Config.close();
        Bus.start(u"dbus-daemon"_s, {u"--nofork"_s, u"--print-address"_s, u"--config-file"_s, Config.fileName()});
        if (!Bus.waitForReadyRead(10000))
            return;
        Address = QString::fromLatin1(Bus.readLine()).trimmed();
        Env = QProcessEnvironment::systemEnvironment();
        Env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, Address);
        Env.insert(u"XDG_RUNTIME_DIR"_s, Run);
        Env.insert(u"XDG_DATA_HOME"_s, Dir.filePath(u"data"_s));
        Env.remove(u"DISPLAY"_s);
        if (!Keyring)
            return;
        Daemon.setProcessEnvironment(Env);
        Daemon.start(u"gnome-keyring-daemon"_s,
                     {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
        if (!Daemon.waitForStarted(10000))
            return;
        Daemon.write("keyring password of the test");
        Daemon.waitForBytesWritten(10000);
        Daemon.closeWriteChannel();
        // Ready once it answers on the bus.
        for (int I = 0; I < 100 && !SecretTool({u"search"_s, u"server"_s, u"nothing"_s}).Started; ++I)
            QThread::msleep(100);
    }
    ~TSessionBus()
    {
        for (QProcess *P : {&Daemon, &Bus}) {
            if (P->state() == QProcess::NotRunning)
                continue;
            P->terminate();
            if (!P->waitForFinished(5000))
                P->kill();
            P->waitForFinished(5000);
        }
    }
    bool Ok() const { return !Address.isEmpty(); }

    struct TResult {
        bool Started = false; // ran and answered
        QString Out;
    };
    // secret-tool on this bus; Started is false while the service is not up.
    TResult SecretTool(const QStringList &Args) const
    {
        QProcess P;
        P.setProcessEnvironment(Env);
        P.start(u"secret-tool"_s, Args);
        TResult R;
        if (!P.waitForFinished(10000))
            return R;
        R.Out = QString::fromUtf8(P.readAllStandardOutput());
        R.Started = P.exitStatus() == QProcess::NormalExit && !P.readAllStandardError().contains("org.freedesktop");
        return R;
    }
    // The password the keyring holds for Veldrun under Key.
    QString Lookup(const QString &Key) const
    {
        return SecretTool({u"lookup"_s, u"server"_s, u"Veldrun"_s, u"user"_s, Key}).Out;
    }

    QTemporaryDir Dir;
    QString Address;
    QProcessEnvironment Env;

private:
    QProcess Bus;
    QProcess Daemon;
};

bool HaveTools()
{
    for (const QString &Tool : {u"dbus-daemon"_s, u"gnome-keyring-daemon"_s, u"secret-tool"_s})
        if (QStandardPaths::findExecutable(Tool).isEmpty())
            return false;
    return true;
}

// The value of "Password=" in the settings file.
QString StoredPassword(const CliRun::TSettings &Settings)
{
    const QString Ini = QString::fromUtf8(ReadAll(Settings.Dir.path() + u"/Veldrun.ini"_s));
    const qsizetype At = Ini.indexOf(u"\nPassword="_s);
    return At < 0 ? QString() : Ini.mid(At + 10).section(u'\n', 0, 0).trimmed();
}

class Keyring : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTools())
            GTEST_SKIP() << "dbus-daemon, gnome-keyring-daemon or secret-tool missing (scripts/install-deps)";
        VELDRUN_REQUIRE_SERVER(Server);
        ASSERT_TRUE(Server.WriteFile(u"remote.txt"_s, "from the server"));
        Settings.Write(ProfileIni(u"Web"_s, Server, false, Local.path()));
    }
    // A run of the program on Bus (none: no session bus at all).
    CliRun::TRun Run(const TSessionBus *Bus, const QStringList &Args, const QByteArray &Stdin = QByteArray())
    {
        const QByteArray Saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (Bus)
            qputenv("DBUS_SESSION_BUS_ADDRESS", Bus->Address.toUtf8());
        const CliRun::TRun Result = CliRun::Run(Settings.Args(Args), Config.path(), Stdin);
        qputenv("DBUS_SESSION_BUS_ADDRESS", Saved);
        return Result;
    }
    void ExpectComparesWithoutAsking(const TSessionBus *Bus)
    {
        const CliRun::TRun Compared = Run(Bus, {u"--compare"_s, u"Web"_s});
        EXPECT_EQ(Compared.Exit, 0) << Compared.Err.toStdString();
        EXPECT_TRUE(Compared.Out.contains(u"remote.txt"_s)) << Compared.Out.toStdString();
    }

    TestFtpServer Server;
    QTemporaryDir Local, Config;
    CliRun::TSettings Settings;
};

} // namespace

TEST_F(Keyring, ASavedPasswordMovesIntoTheSecretServiceAndLeavesWithTheProfile)
{
    const QByteArray Password = Server.Password().toUtf8() + '\n';
    // Stored before there was a keyring: sealed in the settings file.
    ASSERT_EQ(Run(nullptr, {u"profile"_s, u"password"_s, u"Web"_s, u"--password-stdin"_s}, Password).Exit, 0);
    const QString Sealed = StoredPassword(Settings);
    ASSERT_TRUE(Sealed.startsWith(u"enc1:"_s)) << Sealed.toStdString();

    const TSessionBus Bus(true);
    ASSERT_TRUE(Bus.Ok());
    {
        SCOPED_TRACE("an existing sealed password keeps working, and stays until the profile is saved");
        ExpectComparesWithoutAsking(&Bus);
        EXPECT_EQ(StoredPassword(Settings), Sealed);
    }
    {
        SCOPED_TRACE("saving the profile moves it into the keyring");
        const CliRun::TRun Saved = Run(&Bus, {u"profile"_s, u"set"_s, u"Web"_s, u"connections=2"_s});
        ASSERT_EQ(Saved.Exit, 0) << Saved.Err.toStdString();
        const QString Stored = StoredPassword(Settings);
        ASSERT_TRUE(Stored.startsWith(u"keyring:Web #"_s)) << Stored.toStdString();
        EXPECT_EQ(Bus.Lookup(Stored.mid(8)), Server.Password());
        EXPECT_FALSE(ReadAll(Settings.Dir.path() + u"/Veldrun.ini"_s).contains(Server.Password().toUtf8()));
        EXPECT_TRUE(Run(&Bus, {u"profile"_s, u"show"_s, u"Web"_s}).Out.contains(u"im Schlüsselbund"_s));
        ExpectComparesWithoutAsking(&Bus);
    }
    const QString Key = StoredPassword(Settings).mid(8);
    {
        SCOPED_TRACE("a new password replaces the entry under the same key");
        ASSERT_EQ(Run(&Bus, {u"profile"_s, u"password"_s, u"Web"_s, u"--password-stdin"_s}, "neu\n").Exit, 0);
        EXPECT_EQ(StoredPassword(Settings), u"keyring:"_s + Key);
        EXPECT_EQ(Bus.Lookup(Key), u"neu"_s);
    }
    {
        SCOPED_TRACE("without the keyring the password cannot be read: it is asked for");
        const CliRun::TRun Asked = Run(nullptr, {u"--password-stdin"_s, u"--compare"_s, u"Web"_s}, "\n");
        EXPECT_EQ(Asked.Exit, 2);
        EXPECT_TRUE(Asked.Err.contains(u"Kein Passwort"_s)) << Asked.Err.toStdString();
    }
    {
        SCOPED_TRACE("removing the profile removes its entry");
        ASSERT_EQ(Run(&Bus, {u"profile"_s, u"remove"_s, u"Web"_s}).Exit, 0);
        EXPECT_TRUE(Bus.Lookup(Key).isEmpty());
    }
}

TEST_F(Keyring, WithoutASecretServiceThePasswordIsSealedInTheSettingsFile)
{
    const TSessionBus BareBus(false);
    ASSERT_TRUE(BareBus.Ok());
    const struct {
        const char *Name;
        const TSessionBus *Bus;
    } Cases[] = {{"a session bus without a Secret Service", &BareBus}, {"no session bus", nullptr}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const CliRun::TRun Stored = Run(C.Bus, {u"profile"_s, u"password"_s, u"Web"_s, u"--password-stdin"_s},
                                        Server.Password().toUtf8() + '\n');
        ASSERT_EQ(Stored.Exit, 0) << Stored.Err.toStdString();
        EXPECT_TRUE(StoredPassword(Settings).startsWith(u"enc1:"_s)) << StoredPassword(Settings).toStdString();
        ExpectComparesWithoutAsking(C.Bus);
    }
}
