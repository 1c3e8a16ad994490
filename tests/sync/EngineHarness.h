#pragma once

// An engine with a recording view, a local folder and settings of its own,
// for the engine integration tests.

#include "EngineFixture.h"
#include "EngineTestView.h"

#include "Bib.h"
#include "SyncEngine.h"

#include <QDirIterator>
#include <QThread>

namespace EngineFixture {

struct TEngineHarness {
    QTemporaryDir LocalDir;
    QTemporaryDir SettingsDir;
    TTestView View;
    TSyncEngine Engine{View};

    TEngineHarness()
    {
        View.Engine = &Engine;
        // Settings, known host keys of the throw-away sshd instances and the
        // password key stay with the test.
        qputenv("VELDRUN_HOME", QFile::encodeName(SettingsDir.path() + u'/'));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(SettingsDir.path() + u"/config"_s));
    }

    QString Local() const { return LocalDir.path(); }

    void UseServer(TestServer &Server, bool Sftp)
    {
        auto Profile = std::make_unique<THomeProfile>();
        Profile->Name = u"Test"_s;
        Profile->Server = Server.Server();
        Profile->User = Server.User();
        Profile->Password = Server.Password();
        Profile->FtpSecurity = Sftp ? fsSFTP : fsFTP;
        Profile->LocalRoot = Local();
        Profile->RemoteRoot = Server.RemoteRoot();
        Profile->IgnoreDirs = QStringList{u"/ignored/"_s};
        Profile->IgnoreExtensions = QStringList{u".bak"_s};
        // The suite runs once with the default and once with one connection.
        if (const int Count = qEnvironmentVariableIntValue("VELDRUN_TEST_CONNECTIONS"); Count > 0)
            Profile->Connections = Count;
        Engine.SetProfile(std::move(Profile));
    }

    QMap<QString, QString> Actions()
    {
        QMap<QString, QString> Map;
        for (const TFileNode *Node : Engine.FileList().Nodes<TFileNode>())
            Map[Node->Path + Node->Filename] = FileActionNames[Node->Action];
        return Map;
    }

    const TFileNode *Node(const QString &RelPath) const
    {
        for (const TFileNode *N : Engine.FileList().Nodes<TFileNode>())
            if (N->Path + N->Filename == RelPath)
                return N;
        return nullptr;
    }

    // The user's choice of Action for the file, as the window's keys make it;
    // false when the engine refuses it or the files do not allow it.
    bool SetAction(const QString &RelPath, TFileAction Action)
    {
        const TFileNode *N = Node(RelPath);
        return N && Engine.SetFileActions(std::span<const TFileNode *const>(&N, 1), Action) && N->Action == Action;
    }

    QString ResultOf(const QString &RelPath)
    {
        const TFileNode *N = Node(RelPath);
        return N ? N->TransferResult : u"<no node>"_s;
    }
};


// pyftpdlib (tests/servers/ftp_server.py) with Patch, Python code that runs
// before the server starts: for faults no unmodified server shows.
class TPatchedFtpServer : public TestServer {
public:
    TPatchedFtpServer(const char *Kind, const QByteArray &Patch) : TestServer(Kind)
    {
        FUser = u"veldrun"_s;
        FPassword = u"patched%1"_s.arg(QDateTime::currentMSecsSinceEpoch());
        const QString PwFile = WorkPath() + u"/password"_s;
        const QString PortFile = WorkPath() + u"/port"_s;
        const QString Wrapper = WorkPath() + u"/patched.py"_s;
        QFile Pw(PwFile);
        QFile Py(Wrapper);
        if (!Pw.open(QIODevice::WriteOnly) || !Py.open(QIODevice::WriteOnly)) {
            Fail(u"cannot write the server files"_s);
            return;
        }
        Pw.write(FPassword.toUtf8());
        Pw.close();
        Py.write("import sys\n"
                 "sys.path.insert(0, '" VELDRUN_SERVERS_DIR "')\n" +
                 Patch +
                 "import ftp_server\n"
                 "ftp_server.main()\n");
        Py.close();
        if (!Spawn({u"/usr/bin/python3"_s, Wrapper, u"--port"_s, u"0"_s, u"--port-file"_s, PortFile, u"--user"_s,
                    FUser, u"--password-file"_s, PwFile, u"--root"_s, Root()}))
            return;
        for (int i = 0; i < 500 && FPort == 0 && Running(); ++i) {
            QFile Port(PortFile);
            if (Port.open(QIODevice::ReadOnly))
                FPort = Port.readAll().trimmed().toInt();
            if (FPort == 0)
                QThread::msleep(20);
        }
        if (FPort == 0) {
            Fail(u"pyftpdlib did not report its port"_s);
            return;
        }
        WaitForGreeting("220");
    }
    QString RemoteRoot() const override { return u"/"_s; }
};

} // namespace EngineFixture
