/*
 * Checks the profile dialog's FTP-kind probe and connection test against local test servers. Each
 * test starts a server and opens TFrmProfile for a profile built from the server's address and
 * login. It then clicks the probe or test button and reads back the kind the combo box selected.
 * The fixture points XDG_CONFIG_HOME at a temporary folder, so trusted or pinned certificates are
 * stored there, and it records the status texts and hide calls the probe makes. TMessageRecorder
 * collects every message box and supplies the answer given to its constructor; that answer decides
 * whether the probe may fall back to plain FTP or trust a certificate.
 */
#include "Bib.h"
#include "DialogTestUtil.h"
#include "FtpProfile.h"
#include "TestServers.h"
#include "TlsServers.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A loopback port that was free a moment ago and has no listener now.
int DeadPort()
{
    // Binding to port 0 lets the system pick a free loopback port, which getsockname reads back.
    // The socket never listens and is closed, so connections to the port are refused. On any
    // failure Port stays 0, which the test rejects.
    const int Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof(Addr);
    int Port = 0;
    if (bind(Fd, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) == 0
        && getsockname(Fd, reinterpret_cast<sockaddr *>(&Addr), &Len) == 0)
        Port = ntohs(Addr.sin_port);
    close(Fd);
    return Port;
}

// Keeps accepted host keys out of the user's own configuration and records the
// status texts the probe shows.
class ProfileProbe : public ::testing::Test {
protected:
    // Temporary root whose config subfolder becomes XDG_CONFIG_HOME during each test.
    QTemporaryDir Dir;
    // Read when the fixture is constructed, before SetUp overwrites it. A null value means the
    // variable was unset, so TearDown removes it rather than setting it empty.
    QByteArray SavedXdg = qgetenv("XDG_CONFIG_HOME");
    // Every status text the probe showed, in order.
    QStringList Statuses;
    // How often the status display was hidden; one probe run hides it once.
    int Hides = 0;

    void SetUp() override
    {
        // Set before any dialog opens, so certificate files are read from and written to Dir.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath(u"config"_s)));
        // Both callbacks capture this, so TearDown removes them before the fixture is destroyed.
        SetStatusProcs([this](const QString &Text, TAlignment, QObject *) { Statuses << Text; }, [this] { ++Hides; });
    }
    void TearDown() override
    {
        SetStatusProcs(nullptr, nullptr);
        if (SavedXdg.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", SavedXdg);
    }

    // Opens the dialog for a profile of kind Start, lets Act press buttons and
    // returns the kind selected when the dialog is confirmed.
    QString Run(const QString &Server, const QString &User, const QString &Password, TFtpSecurity Start,
                const char16_t *ButtonName)
    {
        THomeProfile Profile;
        Profile.Name = u"Probe"_s;
        Profile.Server = Server;
        Profile.User = User;
        Profile.Password = Password;
        Profile.FtpSecurity = Start;
        QString Selected;
        // Reads the combo box right after the click, which relies on the button finishing the
        // probe before it returns. The form is then cancelled, so Profile is never changed and the
        // probe's choice comes only from CmbFtpSecurity.
        WhenModal<TFrmProfile>([&](TFrmProfile *Form) {
            Child<QPushButton>(Form, QString::fromUtf16(ButtonName))->click();
            Selected = Child<QComboBox>(Form, u"CmbFtpSecurity"_s)->currentText();
            Child<QPushButton>(Form, u"BtnCancel"_s)->click();
        });
        TFrmProfile::Execute(Profile);
        return Selected;
    }
};

TEST_F(ProfileProbe, SftpServerIsFoundAtTheFirstAttempt)
{
    TestSshd Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TMessageRecorder Messages;
    // Starting from FTP, SFTP is tried first and answers, so no other kind is tried and one
    // success message is shown.
    EXPECT_EQ(Run(Server.Server(), Server.User(), Server.Password(), fsFTP, u"BtnTestFtpSecurity"), u"SFTP"_s);
    EXPECT_EQ(Statuses, (QStringList{u"FTP-Sicherheit ermitteln"_s, u"Ausprobieren: SFTP"_s}));
    EXPECT_EQ(Hides, 1);
    ASSERT_EQ(Messages.Messages.size(), 1);
    EXPECT_EQ(Messages.Messages[0].Headline, u"FTP-Sicherheit ermittelt"_s);
    EXPECT_EQ(Messages.Messages[0].Text, u"Verbindung mit SFTP hergestellt; \u201ESFTP\u201C ist ausgewählt."_s);
    EXPECT_EQ(Messages.Messages[0].Flags, 64);
}

TEST_F(ProfileProbe, ConnectionTestNamesTheKindItUsed)
{
    TestSshd Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TMessageRecorder Messages;
    // Typed as a URL: the scheme chooses SFTP before the test connects.
    Run(u"sftp://"_s + Server.Server(), Server.User(), Server.Password(), fsFTP, u"BtnTestFtp");
    ASSERT_EQ(Messages.Messages.size(), 1);
    EXPECT_EQ(Messages.Messages[0].Text, u"SFTP-Verbindung OK"_s);
}

TEST_F(ProfileProbe, PlainFtpOnlyAfterAuthTlsWasRefusedAndTheUserAgreed)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    {
        TMessageRecorder No(7); // "Nein"
        // The server refuses AUTH TLS, so the probe asks before trying plain FTP. Answering 7
        // keeps the starting SFTP selected and ends with a no-connection message.
        EXPECT_EQ(Run(Server.Server(), Server.User(), Server.Password(), fsSFTP, u"BtnTestFtpSecurity"), u"SFTP"_s);
        ASSERT_EQ(No.Messages.size(), 2);
        EXPECT_EQ(No.Messages[0].Flags, 4 | 48 | 256) << "Ja/Nein, warning, \"Nein\" the default";
        EXPECT_TRUE(No.Messages[0].Text.contains(u"AUTH TLS"_s)) << No.Messages[0].Text.toStdString();
        EXPECT_EQ(No.Messages[1].Headline, u"Keine Verbindung"_s);
        EXPECT_FALSE(Statuses.contains(u"Ausprobieren: FTP"_s));
    }
    Statuses.clear();
    // Answering 6 lets the probe try all three kinds in order, select FTP and then warn that the
    // connection is unencrypted.
    TMessageRecorder Yes(6);
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_EQ(Run(Server.Server(), Server.User(), Server.Password(), fsSFTP, u"BtnTestFtpSecurity"), u"FTP"_s);
    // Prints the duration for information only; nothing is asserted on it.
    std::printf("probe of an FTP-only server took %lld ms\n", static_cast<long long>(Clock.elapsed()));
    EXPECT_EQ(Statuses, (QStringList{u"FTP-Sicherheit ermitteln"_s, u"Ausprobieren: SFTP"_s,
                                     u"Ausprobieren: FTPS"_s, u"Ausprobieren: FTP"_s}));
    ASSERT_EQ(Yes.Messages.size(), 2);
    EXPECT_TRUE(Yes.Messages[1].Text.contains(u"unverschlüsselt"_s)) << Yes.Messages[1].Text.toStdString();
    EXPECT_EQ(Yes.Messages[1].Flags, 48);
}

TEST_F(ProfileProbe, PinnedHostShowingAnotherCertificateIsReportedNeverTriedInTheClear)
{
    TestVsftpdTls Server;
    VELDRUN_REQUIRE_SERVER(Server);
    // Replacing the first two characters gives a fingerprint that differs from the one the server
    // presents.
    const QString Other = QString(Server.Fingerprint()).replace(0, 2, u"00"_s);
    QDir().mkpath(Dir.filePath(u"config/Veldrun"_s));
    QFile Pins(Dir.filePath(u"config/Veldrun/known_certificates"_s));
    ASSERT_TRUE(Pins.open(QIODevice::WriteOnly));
    // A pin line is the host in brackets, a colon, the port, a blank and the fingerprint, written
    // into the redirected config folder.
    Pins.write((u"[127.0.0.1]:"_s + QString::number(Server.Port()) + u' ' + Other + u'\n').toUtf8());
    Pins.close();
    TMessageRecorder Messages(6); // would even allow plain FTP
    // FTPS is selected although the certificate is refused. The mismatch is reported without a
    // question, so the recorder's answer of 6 is never used.
    EXPECT_EQ(Run(Server.Server(), Server.User(), Server.Password(), fsFTP, u"BtnTestFtpSecurity"), u"FTPS"_s);
    EXPECT_FALSE(Statuses.contains(u"Ausprobieren: FTP"_s)) << "no password in the clear to a TLS server";
    ASSERT_EQ(Messages.Messages.size(), 1);
    EXPECT_EQ(Messages.Messages[0].Headline, u"Zertifikat nicht angenommen"_s);
    EXPECT_TRUE(Messages.Messages[0].Text.contains(u"geändert"_s)) << Messages.Messages[0].Text.toStdString();
    EXPECT_FALSE(Messages.Messages[0].Text.contains(u"hergestellt"_s));
}

TEST_F(ProfileProbe, FtpsServerIsFoundAfterItsCertificateWasTrusted)
{
    TestVsftpdTls Server;
    VELDRUN_REQUIRE_SERVER(Server);
    {
        TMessageRecorder Refuse(2); // "Abbrechen" in the certificate question
        // Refusing the unknown certificate still leaves FTPS selected and reports the refusal as a
        // second message.
        EXPECT_EQ(Run(Server.Server(), Server.User(), Server.Password(), fsFTP, u"BtnTestFtpSecurity"), u"FTPS"_s);
        ASSERT_EQ(Refuse.Messages.size(), 2);
        EXPECT_EQ(Refuse.Messages[0].Headline, u"Unbekanntes Zertifikat"_s);
        EXPECT_EQ(Refuse.Messages[1].Headline, u"Zertifikat nicht angenommen"_s);
        EXPECT_FALSE(Statuses.contains(u"Ausprobieren: FTP"_s)) << "no password in the clear to a TLS server";
    }
    Statuses.clear();
    TMessageRecorder Trust(-1); // "Vertrauen"
    // Answering -1, the first custom button, trusts the certificate. The question must show the
    // fingerprint, subject, issuer, validity and the self-signed note.
    EXPECT_EQ(Run(Server.Server(), Server.User(), Server.Password(), fsFTP, u"BtnTestFtpSecurity"), u"FTPS"_s);
    ASSERT_EQ(Trust.Messages.size(), 2);
    const QString Question = Trust.Messages[0].Text;
    for (const QString &Part : {Server.Fingerprint(), u"Inhaber: CN = veldrun test server"_s, u"Aussteller:"_s,
                                u"Gültig:"_s, u"selbst signiert"_s})
        EXPECT_TRUE(Question.contains(Part)) << Question.toStdString() << "\nmissing: " << Part.toStdString();
    // 304 equals 0x130, the flag value the message-box test shows with a warning icon and focus on
    // the second button.
    EXPECT_EQ(Trust.Messages[0].Flags, 304) << "the safe answer is the default";
    EXPECT_EQ(Trust.Messages[1].Text, u"Verbindung mit FTPS hergestellt; \u201EFTPS\u201C ist ausgewählt."_s);
    // Once trusted, FTPS connects, so FTP is never tried.
    EXPECT_EQ(Statuses, (QStringList{u"FTP-Sicherheit ermitteln"_s, u"Ausprobieren: SFTP"_s,
                                     u"Ausprobieren: FTPS"_s}));
}

TEST_F(ProfileProbe, DeadPortLeavesSelectionAndSaysNoConnection)
{
    // Catches a failed bind, where DeadPort returns 0.
    const int Port = DeadPort();
    ASSERT_GT(Port, 0);
    const QString Dead = u"127.0.0.1:%1"_s.arg(Port);
    TMessageRecorder Messages;
    // Every kind fails, so the selection stays at the starting SFTP and one warning sums up the
    // failure.
    EXPECT_EQ(Run(Dead, u"nobody"_s, u"x"_s, fsSFTP, u"BtnTestFtpSecurity"), u"SFTP"_s);
    EXPECT_EQ(Hides, 1);
    ASSERT_EQ(Messages.Messages.size(), 1);
    EXPECT_EQ(Messages.Messages[0].Headline, u"Keine Verbindung"_s);
    EXPECT_TRUE(Messages.Messages[0].Text.startsWith(
        u"Es konnte mit keiner der Methoden eine Verbindung zum Server aufgebaut werden."_s));
    EXPECT_EQ(Messages.Messages[0].Flags, 48);
}

TEST_F(ProfileProbe, WindowStaysAliveAndTheButtonCancelsAProbeOfASilentHost)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    ::kill(Server.Pid(), SIGSTOP); // accepts connections, never answers
    TMessageRecorder Messages;
    QElapsedTimer Clock;
    QString Caption;
    THomeProfile Profile;
    Profile.Name = u"Probe"_s;
    Profile.Server = Server.Server();
    Profile.User = Server.User();
    Profile.Password = Server.Password();
    WhenModal<TFrmProfile>([&](TFrmProfile *Form) {
        auto *Button = Child<QPushButton>(Form, u"BtnTestFtpSecurity"_s);
        // Form is the timer's context, so the callback is dropped if the form is destroyed. After
        // 300 ms it reads the caption, Abbrechen while the probe runs, and clicks again to cancel.
        QTimer::singleShot(300, Form, [&, Button] {
            Caption = Button->text();
            Button->click();
        });
        Clock.start();
        // This click starts the probe and keeps events running while it waits, which is where the
        // timer fires; Cancel is reached only after the probe has stopped.
        Button->click();
        Child<QPushButton>(Form, u"BtnCancel"_s)->click();
    });
    TFrmProfile::Execute(Profile);
    ::kill(Server.Pid(), SIGCONT);
    EXPECT_EQ(Caption, u"Abbrechen"_s);
    // The whole run, including the 300 ms wait, must stay under three seconds, and the cancelled
    // probe must show no message.
    EXPECT_LT(Clock.elapsed(), 3000);
    EXPECT_TRUE(Messages.Messages.isEmpty()) << "a cancelled probe has nothing to report";
}

TEST_F(ProfileProbe, ConnectionTestReportsSuccessOrTheServersAnswer)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    {
        TMessageRecorder Messages;
        // Correct credentials give one success message naming the kind.
        Run(Server.Server(), Server.User(), Server.Password(), fsFTP, u"BtnTestFtp");
        ASSERT_EQ(Messages.Messages.size(), 1);
        EXPECT_EQ(Messages.Messages[0].Text, u"FTP-Verbindung OK"_s);
        EXPECT_EQ(Messages.Messages[0].Flags, 64);
    }
    TMessageRecorder Messages;
    // A wrong password gives a no-connection warning carrying the server's non-empty reply, which
    // must not contain the password.
    Run(Server.Server(), Server.User(), u"falsch"_s, fsFTP, u"BtnTestFtp");
    ASSERT_EQ(Messages.Messages.size(), 1);
    EXPECT_EQ(Messages.Messages[0].Headline, u"Keine Verbindung"_s);
    EXPECT_FALSE(Messages.Messages[0].Text.isEmpty());
    EXPECT_FALSE(Messages.Messages[0].Text.contains(u"falsch"_s)); // no password in the message
    EXPECT_EQ(Messages.Messages[0].Flags, 48);
}

} // namespace
