// "Ermitteln" against servers that speak TLS but fail in some other way: none
// of them may get the password in the clear. Plain FTP is tried only after a
// refused AUTH TLS, and only when the user allows it.
#include "CollectLogger.h"
#include "KnownCertificates.h"
#include "SecurityProbe.h"
#include "TlsServers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The probe's pins and known hosts live in a folder of the test's own.
class SecurityProbe : public ::testing::Test {
protected:
    QTemporaryDir Config;
    QByteArray SavedXdg = qgetenv("XDG_CONFIG_HOME");
    QString Why;

    void SetUp() override { qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config.path())); }
    void TearDown() override
    {
        if (SavedXdg.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", SavedXdg);
    }

    struct TRun {
        TProbeResult Result;
        int PlainAsked = 0;
        int CertificateAsked = 0;
        TCollectLogger Log;
    };
    // Probes Server with the certificate trusted when asked and the plain
    // question answered AllowPlain.
    void Probe(const TestServer &Server, const QString &Password, bool AllowPlain, TRun &Run)
    {
        TProbeHooks hooks;
        hooks.Logger = &Run.Log;
        hooks.AllowPlain = [&] {
            ++Run.PlainAsked;
            return AllowPlain;
        };
        hooks.Certificate = [&](const TCertificateInfo &) {
            ++Run.CertificateAsked;
            return true;
        };
        Run.Result = ProbeFtpSecurity(Server.Server(), Server.User(), Password, hooks);
    }
    // No plain FTP connection was opened, so no password went out in the clear.
    static bool NoPlainAttempt(const TRun &Run) { return Run.Log.Count(ltAction, u"Connect to FTP server"_s) == 0; }

    bool Certificate(const QString &Name, TestFtpServerExtras &Tls)
    {
        TestCertificateOptions options;
        if (!MakeTestCertificate(Config.path(), Name, options, Why))
            return false;
        Tls.TlsCertificate = Config.path() + u'/' + Name + u".pem"_s;
        Tls.TlsKey = Config.path() + u'/' + Name + u".key"_s;
        return true;
    }
};

} // namespace

TEST_F(SecurityProbe, ServerSpeakingTlsNeverGetsPlainFtp)
{
    struct TCase {
        const char *Name;
        bool PinOther = false;      // a pinned host, or a man in the middle, shows another certificate
        bool WrongPassword = false;
        bool Tls13Only = false;
        bool RefuseProt = false;
        const char *Ciphers;        // TLS 1.2 with only these suites
        TProbeOutcome Outcome;
        const char16_t *Message;
    };
    const TCase cases[] = {
        {"pinned host shows another certificate", true, false, false, false, "", poRefused, u"geändert"},
        {"wrong password", false, true, false, false, "", poRefused, u""},
        {"TLS 1.3 only", false, false, true, false, "", poConnected, u""},
        {"PROT P refused", false, false, false, true, "", poRefused, u"PROT P"},
        {"static RSA key exchange only", false, false, false, false, "AES128-GCM-SHA256", poRefused, u""},
        {"CBC with SHA-1 only", false, false, false, false, "ECDHE-RSA-AES128-SHA", poRefused, u""},
        {"CBC with SHA-256 only", false, false, false, false, "ECDHE-RSA-AES128-SHA256", poRefused, u""},
        {"forward secrecy and AEAD", false, false, false, false, "ECDHE-RSA-AES128-GCM-SHA256", poConnected, u""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TestFtpServerExtras tls;
        ASSERT_TRUE(Certificate(u"c"_s, tls)) << Why.toStdString();
        tls.Tls13Only = c.Tls13Only;
        tls.Tls12Ciphers = QString::fromLatin1(c.Ciphers);
        TestFtpServerOptions options;
        if (c.RefuseProt)
            options.Refuse = {u"PROT"_s};
        TestFtpServer server(options, tls);
        VELDRUN_REQUIRE_SERVER(server);
        if (c.PinOther) {
            QString error;
            const QString other = QString(OpenSslFingerprint(tls.TlsCertificate)).replace(0, 2, u"00"_s);
            ASSERT_TRUE(TKnownCertificates().Pin(u"127.0.0.1"_s, server.Port(), other, error)) << error.toStdString();
        }
        TRun run;
        Probe(server, c.WrongPassword ? u"wrong"_s : server.Password(), true, run);
        EXPECT_EQ(run.Result.Outcome, c.Outcome) << run.Result.Message.toStdString();
        EXPECT_EQ(run.Result.Kind, fsFTPS);
        EXPECT_TRUE(run.Result.Message.contains(QString::fromUtf16(c.Message))) << run.Result.Message.toStdString();
        EXPECT_EQ(run.PlainAsked, 0);
        EXPECT_TRUE(NoPlainAttempt(run)) << run.Log.All().toStdString();
        QFile::remove(TKnownCertificates().FileName());
    }
}

TEST_F(SecurityProbe, RefusedAuthTlsAsksBeforePlainFtpAndNoStopsIt)
{
    TestFtpServer server;
    VELDRUN_REQUIRE_SERVER(server);
    TRun declined;
    Probe(server, server.Password(), false, declined);
    EXPECT_EQ(declined.Result.Outcome, poPlainDeclined);
    EXPECT_EQ(declined.PlainAsked, 1);
    EXPECT_TRUE(NoPlainAttempt(declined));
    EXPECT_EQ(declined.Log.Count(ltSend, u"PASS"_s), 0) << declined.Log.All().toStdString();

    TRun allowed;
    Probe(server, server.Password(), true, allowed);
    EXPECT_EQ(allowed.Result.Outcome, poConnected);
    EXPECT_EQ(allowed.Result.Kind, fsFTP);
    EXPECT_EQ(allowed.PlainAsked, 1);
}

TEST_F(SecurityProbe, CancelEndsAProbeOfAHostThatDoesNotAnswer)
{
    // A listener that never greets: every attempt would wait for its timeout.
    TestFtpServer server;
    VELDRUN_REQUIRE_SERVER(server);
    ::kill(server.Pid(), SIGSTOP);
    std::atomic<bool> cancel{false};
    TProbeHooks hooks;
    hooks.Cancel = [&] { return cancel.load(); };
    QElapsedTimer clock;
    clock.start();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancel = true;
    });
    const TProbeResult result = ProbeFtpSecurity(server.Server(), server.User(), server.Password(), hooks);
    stopper.join();
    ::kill(server.Pid(), SIGCONT);
    EXPECT_EQ(result.Outcome, poCancelled);
    EXPECT_LT(clock.elapsed(), 2500);
}
