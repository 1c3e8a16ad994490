// The window asks about an unknown FTPS certificate, shows it, and does not
// ask again once it is trusted; refusing ends the comparison.
#include "Main.h"

#include "KtxMisc.h"
#include "TlsServers.h"
#include "VrcGrid.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// One window runs three comparisons against the same TLS server: the first refuses the
// certificate, the second trusts it, and the third must not ask again.
TEST(MainWindowFtps, UnknownCertificateIsShownAndAskedOnce)
{
    TestVsftpdTls Server;
    VELDRUN_REQUIRE_SERVER(Server);
    QTemporaryDir Dir;
    // Both variables point at the temporary directory, so settings and state written during the
    // test stay inside it and are removed with it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath(u"config"_s)));
    qputenv("VELDRUN_HOME", QFile::encodeName(Dir.path()));
    SetAppInfo(u"Veldrun"_s, u"Veldrun"_s, u"2.0.2"_s, QString());
    CreateSettings(u"Software/Orvelle/Veldrun"_s, true, Dir.filePath(u"Veldrun.ini"_s));
    // This server file is the only difference between the two sides, so the trusted comparison
    // must find exactly one row.
    ASSERT_TRUE(Server.WriteFile(u"vom-server.txt"_s, "remote"));
    {
        THomeProfile P;
        P.Name = u"Sicher"_s;
        P.Server = Server.Server();
        P.User = Server.User();
        P.FtpSecurity = fsFTPS;
        P.LocalRoot = Dir.filePath(u"lokal"_s);
        P.RemoteRoot = Server.RemoteRoot();
        P.SaveToFile();
    }
    // The local root that the profile names is created empty, after the profile is saved.
    QDir().mkpath(Dir.filePath(u"lokal"_s));
    QStringList Questions, Others;
    int Answer = 2; // "Abbrechen"
    // Only the certificate question records its text and returns Answer. Every other box is
    // recorded as headline plus text and answered with 1, so the test can tell the question apart
    // from follow-up errors.
    SetMsgBoxProcs(nullptr, nullptr, [&](const QString &Headline, const QString &Text, const QString &, int, QObject *) {
        if (Headline == u"Unbekanntes Zertifikat"_s) {
            Questions << Text;
            return Answer;
        }
        Others << Headline + u": "_s + Text;
        return 1;
    });
    {
        TFrmMain Frm;
        Frm.PasswordPrompt = [&](const QString &) { return Server.Password(); };
        Frm.show();
        Frm.ActCompare->trigger();
        // Refusing gives exactly one question, and its text must contain the server's fingerprint.
        // The connection then fails with a single error box.
        ASSERT_EQ(Questions.size(), 1);
        EXPECT_TRUE(Questions[0].contains(Server.Fingerprint())) << Questions[0].toStdString();
        EXPECT_EQ(Frm.View->Rows(), 0) << "refused: nothing compared";
        ASSERT_EQ(Others.size(), 1);
        EXPECT_TRUE(Others[0].startsWith(u"Verbindungsaufbau fehlgeschlagen: "_s)) << Others[0].toStdString();

        // The earlier refusal trusted nothing, so this trigger asks again and the question count
        // goes from 1 to 2. Only the next trigger shows the pinning.
        Answer = -1; // "Vertrauen"
        Others.clear();
        Frm.ActCompare->trigger();
        EXPECT_EQ(Questions.size(), 2);
        EXPECT_EQ(Frm.View->Rows(), 1) << Frm.MmoLog->toPlainText().toStdString();
        Frm.ActCompare->trigger();
        EXPECT_EQ(Questions.size(), 2) << "a trusted certificate is pinned";
        EXPECT_EQ(Frm.View->Rows(), 1);
    }
    // Undoes the settings, services and environment set up at the start.
    FreeSettings();
    ResetServices();
    qunsetenv("VELDRUN_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}
