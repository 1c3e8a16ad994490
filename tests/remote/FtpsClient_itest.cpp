// FTPS against real servers: vsftpd requiring TLS for login and data (with
// TLS session reuse on data connections), pyftpdlib's TLS handler for
// CA-signed, expired and misnamed certificates (it runs as any user and takes
// a new certificate per start), and a plain server refusing AUTH TLS.
// (pyftpdlib 1.5.7 resets a data connection whose TLS handshake starts before
// the transfer command, as curl's does, so only vsftpd moves data here.)
#include "CollectLogger.h"
#include "FtpClient.h"
#include "FtpsClient.h"
#include "KnownCertificates.h"
#include "PackagedServers.h"
#include "TlsServers.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A missing or unreadable file gives empty bytes, so a pin file that was never written reads as
// empty.
QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts the questions and answers them with Answer.
struct TQuestion {
    // The value returned to every question.
    bool Answer = false;
    int Asked = 0;
    TCertificateInfo Last;
    // The callback holds a pointer to this object. Each call adds to Asked, keeps the certificate
    // details in Last and answers with Answer as it stands at that moment.
    TCertificateQuestion Callback()
    {
        return [this](const TCertificateInfo &Info) {
            ++Asked;
            Last = Info;
            return Answer;
        };
    }
};

// SSL_CERT_FILE for the lifetime of the object: the "system" CA store.
struct TCaStore {
    // Sets the variable for the whole process, so OpenSSL's default CA file is the given one while
    // this object lives.
    explicit TCaStore(const QString &File) { qputenv("SSL_CERT_FILE", QFile::encodeName(File)); }
    // Unsets the variable rather than restoring any earlier value.
    ~TCaStore() { qunsetenv("SSL_CERT_FILE"); }
};

} // namespace

TEST(FtpsClient, VsftpdFirstContactPinnedAndChangedCertificate)
{
    TestVsftpdTls server;
    VELDRUN_REQUIRE_SERVER(server);
    const QString pins = server.WorkPath() + u"/known_certificates"_s;
    const QString fingerprint = server.Fingerprint();
    // A SHA-256 fingerprint in colon form: 32 bytes at two hex digits each plus 31 colons gives 64
    // + 31 = 95 characters.
    ASSERT_EQ(fingerprint.size(), 95) << fingerprint.toStdString();

    {
        // The server requires TLS, so a plain FTP login must fail.
        TFtpClient plain(nullptr);
        EXPECT_FALSE(plain.Connect(server.Server(), server.User(), server.Password()))
            << "the server must refuse a login in the clear";
    }

    // First contact without anyone to ask: refused before the login.
    TCollectLogger log;
    TFtpsClient client(&log);
    client.SetKnownCertificatesFile(pins);
    // No question callback is set yet, so an unknown certificate is refused, and the message still
    // shows its fingerprint.
    EXPECT_FALSE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_TRUE(client.ConnectMsg().contains(fingerprint)) << client.ConnectMsg().toStdString();
    EXPECT_EQ(log.Count(ltSend, u"USER "_s), 0) << "no login before the certificate is trusted";
    // A refused first contact writes no pin file.
    EXPECT_FALSE(QFileInfo::exists(pins));

    // Asked: subject, issuer, dates and the fingerprint as openssl prints it.
    TQuestion question;
    question.Answer = true;
    // Answering yes pins the certificate and lets the login go on.
    client.SetCertificateQuestion(question.Callback());
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();
    EXPECT_EQ(question.Asked, 1);
    EXPECT_EQ(question.Last.Fingerprint, fingerprint);
    EXPECT_EQ(question.Last.Port, server.Port());
    EXPECT_TRUE(question.Last.Subject.contains(u"veldrun test server"_s)) << question.Last.Subject.toStdString();
    EXPECT_EQ(question.Last.Subject, question.Last.Issuer) << "self-signed";
    // The certificate is self-signed but has the right name and is in date, so untrusted is its
    // only problem flag.
    EXPECT_EQ(question.Last.Problems, int(cpUntrusted));
    EXPECT_LT(question.Last.NotBefore, QDateTime::currentDateTimeUtc());
    EXPECT_GT(question.Last.NotAfter, QDateTime::currentDateTimeUtc().addDays(20));
    // The pin file is created readable and writable by its owner only.
    EXPECT_EQ(QFile::permissions(pins), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                            | QFileDevice::WriteUser);
    // Pins are stored as "[host]:port fingerprint".
    const QByteArray line = "[127.0.0.1]:" + QByteArray::number(server.Port()) + ' ' + fingerprint.toLatin1();
    EXPECT_TRUE(ReadAll(pins).contains(line));

    // Data connections over TLS, resuming the session (require_ssl_reuse=YES).
    const QByteArray payload(300 * 1024, 'v');
    QBuffer up;
    up.setData(payload);
    up.open(QIODevice::ReadOnly);
    // 300 KiB each way over TLS data connections on the same session.
    ASSERT_TRUE(client.Upload(up, server.RemoteRoot() + u"tls.bin"_s, {})) << client.LastError().toStdString();
    QBuffer down;
    down.open(QIODevice::WriteOnly);
    ASSERT_TRUE(client.Download(server.RemoteRoot() + u"tls.bin"_s, down, {})) << client.LastError().toStdString();
    EXPECT_EQ(down.data(), payload);
    // Uploads read no fresh TLS 1.3 ticket; every data connection after them
    // must still resume (by TLS 1.2 once the server refused 1.3).
    for (int i = 0; i < 3; ++i) {
        QBuffer again;
        again.setData(payload.left(1000));
        again.open(QIODevice::ReadOnly);
        ASSERT_TRUE(client.Upload(again, server.RemoteRoot() + u"again.bin"_s, {})) << client.LastError().toStdString();
    }
    TDirList list;
    client.DirList(server.RemoteRoot(), list);
    // Two files remain: "tls.bin", and "again.bin", which the three uploads overwrote in turn.
    EXPECT_EQ(list.Count(), 2);
    EXPECT_FALSE(log.All().contains(server.Password()));
    client.Disconnect();

    // Pinned: no question.
    TQuestion never;
    // A new client that reads the same pin file.
    TFtpsClient again(nullptr);
    again.SetKnownCertificatesFile(pins);
    again.SetCertificateQuestion(never.Callback());
    EXPECT_TRUE(again.Connect(server.Server(), server.User(), server.Password())) << again.ConnectMsg().toStdString();
    // A matching pin connects without asking.
    EXPECT_EQ(never.Asked, 0);
    again.Disconnect();

    // Changed: refused without a question, naming host, port, both
    // fingerprints and the pin file; the pin stays.
    const QByteArray pinned = ReadAll(pins);
    ASSERT_TRUE(server.RestartWithNewCertificate()) << server.Error().toStdString();
    const QString changed = server.Fingerprint();
    ASSERT_NE(changed, fingerprint);
    TQuestion yes;
    yes.Answer = true;
    TFtpsClient third(nullptr);
    third.SetKnownCertificatesFile(pins);
    third.SetCertificateQuestion(yes.Callback());
    // A changed fingerprint is refused outright, even though this callback would answer yes.
    EXPECT_FALSE(third.Connect(server.Server(), server.User(), server.Password()));
    const QString msg = third.ConnectMsg();
    // The refusal message must name the old and new fingerprints, the pin file and host:port.
    for (const QString &part : QStringList{fingerprint, changed, pins, u"127.0.0.1:"_s + QString::number(server.Port())})
        EXPECT_TRUE(msg.contains(part)) << msg.toStdString() << "\nmissing: " << part.toStdString();
    EXPECT_EQ(yes.Asked, 0);
    EXPECT_EQ(ReadAll(pins), pinned);
}

TEST(FtpsClient, CaVerifiedAcceptedWithoutPinExpiredAndWrongHostReported)
{
    QTemporaryDir dir;
    QString why;
    TestCertificateOptions ca;
    // A CA certificate that signs the server certificate of each case below.
    ca.IsCa = true;
    ASSERT_TRUE(MakeTestCertificate(dir.path(), u"ca"_s, ca, why)) << why.toStdString();
    struct TCase {
        const char *Name;
        QString Names;
        int ValidFromDays;
        int Days;
        int Problems;
    };
    // "expired" starts 30 days ago and lasts 10, so it ended 20 days ago. "wronghost" names only
    // another host.
    const TCase cases[] = {
        {"valid", u"127.0.0.1"_s, -1, 30, 0},
        {"expired", u"127.0.0.1"_s, -30, 10, cpExpired},
        {"wronghost", u"other.example"_s, -1, 30, cpWrongHost},
    };
    // The CA serves as the system store for all three cases.
    const TCaStore store(dir.path() + u"/ca.pem"_s);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString name = QString::fromLatin1(c.Name);
        TestCertificateOptions options;
        options.Names = c.Names;
        options.ValidFromDays = c.ValidFromDays;
        options.Days = c.Days;
        options.CaName = u"ca"_s;
        ASSERT_TRUE(MakeTestCertificate(dir.path(), name, options, why)) << why.toStdString();
        TestFtpServerExtras tls;
        // Each case's certificate and key go to a server started for that case alone.
        tls.TlsCertificate = dir.path() + u'/' + name + u".pem"_s;
        tls.TlsKey = dir.path() + u'/' + name + u".key"_s;
        TestFtpServer server({}, tls);
        VELDRUN_REQUIRE_SERVER(server);
        const QString pins = server.WorkPath() + u"/known_certificates"_s;
        TQuestion question;
        TCollectLogger log;
        TFtpsClient client(&log);
        client.SetKnownCertificatesFile(pins);
        client.SetCertificateQuestion(question.Callback());
        const bool ok = client.Connect(server.Server(), server.User(), server.Password());
        // Only the CA-signed certificate that names the right host and is in date connects.
        EXPECT_EQ(ok, c.Problems == 0) << client.ConnectMsg().toStdString();
        // A CA-verified certificate needs no pin, and a refused one gets none.
        EXPECT_FALSE(QFileInfo::exists(pins)) << "neither a CA-verified nor a refused certificate is pinned";
        if (c.Problems == 0) {
            EXPECT_EQ(question.Asked, 0);
            // With TLS set up, the login went on to feature detection, which found MLSD on this
            // server.
            EXPECT_TRUE(client.UsesMlsd()) << log.All().toStdString();
        } else {
            EXPECT_EQ(question.Asked, 1);
            EXPECT_EQ(question.Last.Problems, c.Problems);
            // The problem is shown in German in the refusal: either the expiry date or the name
            // the certificate was issued for.
            const QString expected = c.Problems == cpExpired ? u"Abgelaufen am"_s : u"Ausgestellt für other.example"_s;
            EXPECT_TRUE(client.ConnectMsg().contains(expected)) << client.ConnectMsg().toStdString();
        }
    }
}

TEST(FtpsClient, CraftedCertificateCannotFakeTheQuestion)
{
    // Line breaks and escape sequences in the subject and the names try to
    // show a made-up fingerprint and "no problems", and push the real ones away.
    QTemporaryDir dir;
    QString why;
    TestCertificateOptions options;
    // The common name carries line breaks that imitate the fingerprint heading, followed by a fake
    // fingerprint.
    options.CommonName = u"good\nSHA-256-Fingerabdruck:\n00:11:22"_s;
    // The names add a fake "no problems" line, a terminal escape and a 3,000-character name.
    options.Names = u"evil.example\nProbleme: keine\x1B[2J,"_s + QString(3000, u'a') + u".example"_s;
    ASSERT_TRUE(MakeTestCertificate(dir.path(), u"evil"_s, options, why)) << why.toStdString();
    TestFtpServerExtras tls;
    tls.TlsCertificate = dir.path() + u"/evil.pem"_s;
    tls.TlsKey = dir.path() + u"/evil.key"_s;
    TestFtpServer server({}, tls);
    VELDRUN_REQUIRE_SERVER(server);
    TQuestion question;
    TFtpsClient client(nullptr);
    client.SetKnownCertificatesFile(server.WorkPath() + u"/known_certificates"_s);
    client.SetCertificateQuestion(question.Callback());
    // Answer defaults to false, so the connection is refused after the one question.
    EXPECT_FALSE(client.Connect(server.Server(), server.User(), server.Password()));
    ASSERT_EQ(question.Asked, 1);

    const QString text = CertificateDetailsText(question.Last);
    const QString fingerprint = OpenSslFingerprint(tls.TlsCertificate);
    // The real fingerprint, computed from the certificate file, must come first under its heading.
    EXPECT_TRUE(text.startsWith(u"SHA-256-Fingerabdruck:\n"_s + fingerprint + u'\n')) << text.toStdString();
    const QStringList lines = text.split(u'\n');
    // Fingerprint (2), server, "Probleme:", two problems, validity, subject, issuer.
    EXPECT_EQ(lines.size(), 9) << text.toStdString();
    for (const QString &line : lines) {
        // Every line stays at 300 characters or fewer, so the 3,000-character name is cut.
        EXPECT_LE(line.size(), 300) << line.left(80).toStdString();
        EXPECT_FALSE(line.startsWith(u"Probleme: keine"_s));
        EXPECT_FALSE(line.contains(QChar(0x1B)));
    }
    // The refusal message writes line breaks as a literal backslash-n.
    EXPECT_TRUE(client.ConnectMsg().contains(u"\\n"_s)) << "the refusal shows the names escaped too";
}

TEST(FtpsClient, HostNamesOnlyFromAlternativeNamesWithoutPartialWildcards)
{
    QTemporaryDir dir;
    struct TCase {
        const char *Why;
        QString Names;      // alternative names; empty: none at all
        QString CommonName;
        QString Host;
        bool Named;
        const char16_t *Says;
    };
    // A full wildcard matches the one label it stands for, but a partial one such as "f*" does
    // not, and a common name alone never names the host; only alternative names do.
    const TCase cases[] = {
        {"address", u"127.0.0.1"_s, {}, u"127.0.0.1"_s, true, u""},
        {"full wildcard", u"*.example.org"_s, {}, u"ftp.example.org"_s, true, u""},
        {"partial wildcard", u"f*.example.org"_s, {}, u"ftp.example.org"_s, false, u"Ausgestellt für f*.example.org"},
        {"only the CN names the host", u""_s, u"127.0.0.1"_s, u"127.0.0.1"_s, false,
         u"Nennt keinen Servernamen (keine \u201ESubject Alternative Names\u201C)"},
    };
    int n = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Why);
        const QString name = u"c"_s + QString::number(++n);
        TestCertificateOptions options;
        options.Names = c.Names;
        options.CommonName = c.CommonName;
        QString why;
        ASSERT_TRUE(MakeTestCertificate(dir.path(), name, options, why)) << why.toStdString();
        // Describe reads the PEM offline for the given host and port, with no server involved.
        const TCertificateInfo info = TFtpsClient::Describe(ReadAll(dir.path() + u'/' + name + u".pem"_s), c.Host, 21);
        ASSERT_FALSE(info.Fingerprint.isEmpty());
        // Named means the wrong-host flag is clear.
        EXPECT_EQ((info.Problems & cpWrongHost) == 0, c.Named);
        const QString says = QString::fromUtf16(c.Says);
        // Only the start of the problem text is compared, so an empty Says matches any text.
        EXPECT_EQ(CertificateProblemsText(info).left(says.size()), says) << CertificateProblemsText(info).toStdString();
    }
}

TEST(FtpsClient, PinnedHostWithANewCaVerifiedCertificateIsAcceptedAndTheChangeLogged)
{
    QTemporaryDir dir;
    QString why;
    TestCertificateOptions ca;
    ca.IsCa = true;
    ASSERT_TRUE(MakeTestCertificate(dir.path(), u"ca"_s, ca, why)) << why.toStdString();
    TestCertificateOptions options;
    options.CaName = u"ca"_s;
    ASSERT_TRUE(MakeTestCertificate(dir.path(), u"server"_s, options, why)) << why.toStdString();
    // With the CA as the system store, the server certificate verifies.
    const TCaStore store(dir.path() + u"/ca.pem"_s);
    TestFtpServerExtras tls;
    tls.TlsCertificate = dir.path() + u"/server.pem"_s;
    tls.TlsKey = dir.path() + u"/server.key"_s;
    TestFtpServer server({}, tls);
    VELDRUN_REQUIRE_SERVER(server);
    const QString pins = server.WorkPath() + u"/known_certificates"_s;
    // The real fingerprint with its first two hex digits set to "00", pinned as though the host
    // had an earlier certificate.
    const QString old = QString(OpenSslFingerprint(tls.TlsCertificate)).replace(0, 2, u"00"_s);
    QString error;
    ASSERT_TRUE(TKnownCertificates(pins).Pin(u"127.0.0.1"_s, server.Port(), old, error)) << error.toStdString();

    TCollectLogger log;
    TFtpsClient client(&log);
    client.SetKnownCertificatesFile(pins);
    // A pin mismatch does not refuse a CA-verified certificate, unlike the self-signed change
    // above.
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();
    const QString now = OpenSslFingerprint(tls.TlsCertificate);
    // One warning reports the change and carries both the old and the new fingerprint.
    EXPECT_EQ(log.Count(ltWarning, u"The TLS certificate of 127.0.0.1:"_s), 1) << log.All().toStdString();
    EXPECT_TRUE(log.All().contains(old) && log.All().contains(now)) << log.All().toStdString();
    // The pin is rewritten to the current fingerprint.
    EXPECT_EQ(TKnownCertificates(pins).Lookup(u"127.0.0.1"_s, server.Port()), now) << "the pin follows";
}

TEST(FtpsClient, ServerRefusingAuthTlsEndsWithoutLogin)
{
    TestFtpServer server;
    VELDRUN_REQUIRE_SERVER(server);
    TCollectLogger log;
    TFtpsClient client(&log);
    client.SetKnownCertificatesFile(server.WorkPath() + u"/known_certificates"_s);
    // This plain server refuses AUTH TLS, so the client stops there.
    EXPECT_FALSE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_TRUE(client.ConnectMsg().contains(u"AUTH TLS abgelehnt"_s)) << client.ConnectMsg().toStdString();
    // Neither USER nor PASS is sent in the clear.
    EXPECT_EQ(log.Count(ltSend, u"USER "_s), 0);
    EXPECT_EQ(log.Count(ltSend, u"PASS"_s), 0);
}

TEST(KnownCertificates, FingerprintFormsAndPinReplacement)
{
    const QString colon = u"AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89"_s;
    // Lower-case hex comes back upper case.
    EXPECT_EQ(NormalizeFingerprint(colon.toLower()), colon);
    // A run of 64 hex digits gets its colons inserted.
    EXPECT_EQ(NormalizeFingerprint(QString(colon).remove(u':')), colon);
    // Dropping the last character leaves 94, which is rejected with an empty result.
    EXPECT_EQ(NormalizeFingerprint(colon.left(94)), QString()) << "too short";
    EXPECT_EQ(NormalizeFingerprint(QString(colon).replace(0, 1, u"G"_s)), QString()) << "not hex";

    QTemporaryDir dir;
    // The pin file lies in a folder "sub" that does not exist yet, and Pin still succeeds.
    const TKnownCertificates known(dir.path() + u"/sub/known_certificates"_s);
    QString error;
    ASSERT_TRUE(known.Pin(u"h"_s, 21, colon, error)) << error.toStdString();
    // The same host on another port gets a separate pin.
    ASSERT_TRUE(known.Pin(u"h"_s, 990, colon, error));
    EXPECT_EQ(known.Lookup(u"h"_s, 21), colon);
    EXPECT_EQ(known.Lookup(u"h"_s, 2121), QString()) << "per host and port";
    // Replacing every "AB" with "00" gives a second valid fingerprint.
    const QString other = QString(colon).replace(u"AB"_s, u"00"_s);
    // Pinning again for the same host and port replaces that pin and leaves port 990's pin alone.
    ASSERT_TRUE(known.Pin(u"h"_s, 21, other, error));
    EXPECT_EQ(known.Lookup(u"h"_s, 21), other);
    EXPECT_EQ(known.Lookup(u"h"_s, 990), colon);
}

// FTPS as pure-ftpd and proftpd's mod_tls speak it: first contact asked
// once, then transfers and listings.
TEST(FtpsClient, FirstContactAndTransfersOnPackagedServers)
{
    // Both packaged servers are started with TLS required.
    const std::pair<const char *, std::function<std::unique_ptr<TestPackagedServer>()>> servers[] = {
        {"pure-ftpd", [] { return std::make_unique<TestPureFtpd>(TestPackagedServerOptions{.Tls = true}); }},
        {"proftpd", [] { return std::make_unique<TestProftpd>(TestPackagedServerOptions{.Tls = true}); }},
    };
    for (const auto &[note, start] : servers) {
        SCOPED_TRACE(note);
        const std::unique_ptr<TestPackagedServer> server = start();
        VELDRUN_REQUIRE_SERVER(*server);
        {
            TFtpClient plain(nullptr);
            // A login in the clear must be refused.
            EXPECT_FALSE(plain.Connect(server->Server(), server->User(), server->Password()))
                << "the server must refuse a login in the clear";
        }
        TQuestion question;
        question.Answer = true;
        TCollectLogger log;
        TFtpsClient client(&log);
        client.SetKnownCertificatesFile(server->WorkPath() + u"/known_certificates"_s);
        client.SetCertificateQuestion(question.Callback());
        ASSERT_TRUE(client.Connect(server->Server(), server->User(), server->Password()))
            << client.ConnectMsg().toStdString();
        // First contact asks exactly once, and the fingerprint shown matches the one
        // OpenSslFingerprint computes from the server's certificate file.
        EXPECT_EQ(question.Asked, 1);
        EXPECT_EQ(question.Last.Fingerprint, OpenSslFingerprint(server->CertificatePath()));
        const QByteArray payload(300 * 1024, 'p');
        // Two uploads of 300 KiB, then one download compared byte for byte.
        for (const QString &name : {u"a.bin"_s, u"b.bin"_s}) {
            QBuffer up;
            up.setData(payload);
            up.open(QIODevice::ReadOnly);
            ASSERT_TRUE(client.Upload(up, server->RemoteRoot() + name, {})) << client.LastError().toStdString();
        }
        QBuffer down;
        down.open(QIODevice::WriteOnly);
        ASSERT_TRUE(client.Download(server->RemoteRoot() + u"a.bin"_s, down, {})) << client.LastError().toStdString();
        EXPECT_EQ(down.data(), payload);
        TDirList list;
        client.DirList(server->RemoteRoot(), list);
        // The listing holds just the two uploaded files.
        EXPECT_EQ(list.Count(), 2);
        // The password never appears in the log.
        EXPECT_FALSE(log.All().contains(server->Password()));
    }
}
