/*
 * Provides FTPS test fixtures: a helper that runs make_cert.py to write a certificate and key
 * pair, a reader for a certificate's SHA-256 fingerprint through openssl, and a vsftpd server that
 * requires TLS. TestVsftpdTls keeps the configuration its base wrote as FBaseConfig. On each
 * restart it makes a new numbered certificate, writes that text plus the TLS lines to vsftpd.conf,
 * and starts vsftpd again until it sends its 220 greeting. FCertCount ties the certificate file
 * names, the configuration and CertificatePath together.
 */
#include "TlsServers.h"

#include <QFile>
#include <QThread>

using namespace Qt::StringLiterals;

bool MakeTestCertificate(const QString &Dir, const QString &Name, const TestCertificateOptions &Options,
                         QString &Why)
{
    QStringList args{QStringLiteral(VELDRUN_SERVERS_DIR "/make_cert.py"),
                     u"--out"_s,
                     Dir + u'/' + Name,
                     u"--names"_s,
                     Options.Names,
                     u"--valid-from"_s,
                     QString::number(Options.ValidFromDays),
                     u"--days"_s,
                     QString::number(Options.Days)};
    // A CA is looked up as Dir/CaName.pem and Dir/CaName.key, so it must have been made earlier in
    // the same Dir under that name.
    if (!Options.CaName.isEmpty())
        args << u"--ca-cert"_s << Dir + u'/' + Options.CaName + u".pem"_s << u"--ca-key"_s
             << Dir + u'/' + Options.CaName + u".key"_s;
    // IsCa wins over CommonName: a CA always gets the fixed common name.
    if (Options.IsCa)
        args << u"--is-ca"_s << u"--cn"_s << u"Veldrun Test CA"_s;
    else if (!Options.CommonName.isEmpty())
        args << u"--cn"_s << Options.CommonName;
    if (Options.Names.isEmpty())
        args << u"--no-san"_s;
    QByteArray out;
    if (RunProgram(u"/usr/bin/python3"_s, args, QByteArray(), out))
        return true;
    // Why carries the program's output as RunProgram left it in out.
    Why = u"make_cert.py failed: "_s + QString::fromLocal8Bit(out);
    return false;
}

QString OpenSslFingerprint(const QString &CertFile)
{
    QByteArray out;
    RunProgram(u"openssl"_s, {u"x509"_s, u"-noout"_s, u"-fingerprint"_s, u"-sha256"_s, u"-in"_s, CertFile},
               QByteArray(), out);
    // "sha256 Fingerprint=AB:CD:..."
    return QString::fromLatin1(out).trimmed().section(u'=', 1);
}

TestVsftpdTls::TestVsftpdTls()
{
    if (!Running())
        return;
    QFile conf(WorkPath() + u"/vsftpd.conf"_s);
    if (!conf.open(QIODevice::ReadOnly)) {
        Fail(u"cannot read vsftpd.conf"_s);
        return;
    }
    // The untouched configuration is kept once, here; StartTls appends the TLS lines to this copy,
    // so repeated restarts never stack them in the file.
    FBaseConfig = QString::fromUtf8(conf.readAll());
    RestartWithNewCertificate();
}

QString TestVsftpdTls::CertificatePath() const
{
    return WorkPath() + u"/cert"_s + QString::number(FCertCount) + u".pem"_s;
}

bool TestVsftpdTls::RestartWithNewCertificate()
{
    Stop();
    FError.clear();
    // Each restart uses a new name (cert1, cert2, …), so a client can tell the new certificate
    // from the old one, and CertificatePath follows it.
    ++FCertCount;
    QString why;
    if (!MakeTestCertificate(WorkPath(), u"cert"_s + QString::number(FCertCount), {}, why)) {
        Fail(why);
        return false;
    }
    // Up to 20 starts with 100 ms between them, about two seconds in all, in case the same port is
    // not yet free after Stop.
    for (int i = 0; i < 20; ++i) {
        if (StartTls())
            return true;
        FError.clear();
        QThread::msleep(100);
    }
    return false;
}

bool TestVsftpdTls::StartTls()
{
    const QString base = WorkPath() + u"/cert"_s + QString::number(FCertCount);
    // Both %1 take the same base, so vsftpd reads base.pem and base.key, the pair
    // MakeTestCertificate wrote for this count.
    const QString text = FBaseConfig
        + u"ssl_enable=YES\n"
          "rsa_cert_file=%1.pem\n"
          "rsa_private_key_file=%1.key\n"
          "force_local_logins_ssl=YES\n"
          "force_local_data_ssl=YES\n"
          "require_ssl_reuse=YES\n"
          "ssl_sslv2=NO\n"
          "ssl_sslv3=NO\n"
          "ssl_tlsv1=YES\n"_s.arg(base);
    const QString path = WorkPath() + u"/vsftpd.conf"_s;
    QFile conf(path);
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Fail(u"cannot write "_s + path);
        return false;
    }
    conf.write(text.toUtf8());
    conf.close();
    if (!Spawn({u"/usr/sbin/vsftpd"_s, path}))
        return false;
    // 220 is the FTP greeting code.
    return WaitForGreeting("220");
}
