#include "FtpsClient.h"

#include "KtxLogger.h"
#include "KtxStrings.h"

#include <QIODevice>
#include <QSet>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <mutex>
#include <utility>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString NameText(const X509_NAME *Name)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio)
        return QString();
    X509_NAME_print_ex(bio.get(), Name, 0, (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, qsizetype(len));
}

QDateTime TimeOf(const ASN1_TIME *Time)
{
    std::tm tm = {};
    if (!Time || ASN1_TIME_to_tm(Time, &tm) != 1)
        return QDateTime();
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

// The DNS names and addresses of the subjectAltName extension. The subject's
// CN is not a name the certificate is valid for: host names are checked
// against these alone, so only these are shown.
QString NamesOf(X509 *Cert)
{
    QStringList names;
    auto *sans = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(Cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
        const GENERAL_NAME *n = sk_GENERAL_NAME_value(sans, i);
        if (n->type == GEN_DNS) {
            names << QString::fromLatin1(reinterpret_cast<const char *>(ASN1_STRING_get0_data(n->d.dNSName)),
                                         ASN1_STRING_length(n->d.dNSName));
        } else if (n->type == GEN_IPADD && ASN1_STRING_length(n->d.iPAddress) == 4) {
            const unsigned char *a = ASN1_STRING_get0_data(n->d.iPAddress);
            names << u"%1.%2.%3.%4"_s.arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
        }
    }
    GENERAL_NAMES_free(sans);
    return names.join(u", "_s);
}

QString FingerprintOf(X509 *Cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(Cert, EVP_sha256(), md, &len) != 1)
        return QString();
    QStringList pairs;
    for (unsigned int i = 0; i < len; ++i)
        pairs << u"%1"_s.arg(uint(md[i]), 2, 16, QChar(u'0')).toUpper();
    return pairs.join(u':');
}

// Servers (host:port) whose data connections need TLS 1.2, shared by every
// client of the process, the parallel ones included.
std::mutex Tls12Mutex;
QSet<QString> Tls12Servers;

bool NeedsTls12(const QString &Where)
{
    std::lock_guard<std::mutex> lock(Tls12Mutex);
    return Tls12Servers.contains(Where);
}

} // namespace

TCertificateInfo TFtpsClient::Describe(x509_st *Leaf, const QString &Host, int Port)
{
    TCertificateInfo info;
    info.Host = Host;
    info.Port = Port;
    info.Subject = NameText(X509_get_subject_name(Leaf));
    info.Issuer = NameText(X509_get_issuer_name(Leaf));
    info.NotBefore = TimeOf(X509_get0_notBefore(Leaf));
    info.NotAfter = TimeOf(X509_get0_notAfter(Leaf));
    info.Fingerprint = FingerprintOf(Leaf);
    info.Names = NamesOf(Leaf);
    if (X509_cmp_current_time(X509_get0_notAfter(Leaf)) < 0)
        info.Problems |= cpExpired;
    if (X509_cmp_current_time(X509_get0_notBefore(Leaf)) > 0)
        info.Problems |= cpNotYetValid;
    // No partial wildcards ("f*.example.org") and no falling back to the
    // subject's CN: only the alternative names count.
    const unsigned int flags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
    const QByteArray host = Host.toUtf8();
    int named = X509_check_ip_asc(Leaf, host.constData(), flags);
    if (named == -2) // not an address: a host name
        named = X509_check_host(Leaf, host.constData(), size_t(host.size()), flags, nullptr);
    if (named != 1)
        info.Problems |= cpWrongHost;
    return info;
}

TCertificateInfo TFtpsClient::Describe(const QByteArray &Pem, const QString &Host, int Port)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(Pem.constData(), int(Pem.size())), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                                         : nullptr,
                                                     &X509_free);
    return cert ? Describe(cert.get(), Host, Port) : TCertificateInfo();
}

TFtpsClient::TFtpsClient(TLogger *ALogger) : TFtpClient(ALogger)
{
    FProtocolName = u"FTPS"_s;
}

QString TFtpsClient::Where() const
{
    return FHost + u':' + QString::number(FPort);
}

void TFtpsClient::ConfigureClient()
{
    TFtpClient::ConfigureClient();
    FProtocolName = u"FTPS"_s;
    CURL *curl = CurlHandle();
    // Both channels encrypted, and never a plain login when AUTH is refused.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
    curl_easy_setopt(curl, CURLOPT_FTP_SSL_CCC, long(CURLFTPSSL_CCC_NONE));
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 1L);
    // TLS 1.2 at least, 1.3 when the server offers it and resumes its sessions.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                     long(CURL_SSLVERSION_TLSv1_2) | (NeedsTls12(Where()) ? long(CURL_SSLVERSION_MAX_TLSv1_2) : 0L));
    // TLS 1.2 suites with forward secrecy and AEAD only: no static RSA key
    // exchange, no CBC with SHA-1 or SHA-2 MACs. The system's security level
    // (openssl.cnf) still applies on top.
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, "DEFAULT:!kRSA:!PSK:!SHA1:!SHA256:!SHA384");
    // The check is ours (VerifyCallback), done during the handshake so that
    // nothing, the password least of all, reaches a server not yet trusted.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TFtpsClient::SslCtxCallback);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
}

int TFtpsClient::SslCtxCallback(CURL *, void *SslCtx, void *Self)
{
    // curl sets a context up only once the server agreed to TLS.
    static_cast<TFtpsClient *>(Self)->FTlsBegun = true;
    auto *ctx = static_cast<SSL_CTX *>(SslCtx);
    // The system's CA store (SSL_CERT_FILE / SSL_CERT_DIR when set).
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &TFtpsClient::VerifyCallback, Self);
    return CURLE_OK;
}

int TFtpsClient::VerifyCallback(x509_store_ctx_st *StoreCtx, void *Self)
{
    return static_cast<TFtpsClient *>(Self)->Verify(StoreCtx);
}

int TFtpsClient::Verify(x509_store_ctx_st *StoreCtx)
{
    X509 *leaf = X509_STORE_CTX_get0_cert(StoreCtx);
    if (!leaf)
        return 0;
    const auto *ssl = static_cast<const SSL *>(X509_STORE_CTX_get_ex_data(StoreCtx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    FTls13 = ssl && SSL_version(ssl) == TLS1_3_VERSION;
    const bool chainOk = X509_verify_cert(StoreCtx) == 1;
    const int chainError = X509_STORE_CTX_get_error(StoreCtx);

    TCertificateInfo info = Describe(leaf, FHost, FPort);
    const bool onlyDates = (chainError == X509_V_ERR_CERT_HAS_EXPIRED || chainError == X509_V_ERR_CERT_NOT_YET_VALID)
        && (info.Problems & (cpExpired | cpNotYetValid));
    if (!chainOk && !onlyDates) {
        info.Problems |= cpUntrusted;
        info.ChainError = QString::fromUtf8(X509_verify_cert_error_string(chainError));
    }

    if (info.Problems == 0) {
        FHow = u"verified by a CA"_s;
        // Accepted as any CA-verified certificate is, but a pinned host that
        // shows another one is worth a line in the log.
        if (!FPinned.isEmpty() && info.Fingerprint != FPinned)
            FChangedFrom = FPinned;
        FVerified = info.Fingerprint;
        return 1;
    }
    if (!info.Fingerprint.isEmpty() && (info.Fingerprint == FPinned || info.Fingerprint == FAccepted)) {
        if (FHow.isEmpty() && (info.Problems & (cpExpired | cpNotYetValid)))
            Log(u"The pinned TLS certificate of "_s + Where() + u" is outside its validity period: "_s
                    + CertificateProblemsText(info),
                ltWarning);
        FHow = u"pinned"_s;
        X509_STORE_CTX_set_error(StoreCtx, X509_V_OK);
        return 1;
    }
    FRefused = true;
    FRefusedCertificate = info;
    X509_STORE_CTX_set_error(StoreCtx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

void TFtpsClient::NoteCaVerifiedChange(const TKnownCertificates &Known)
{
    Log(u"The TLS certificate of "_s + Where() + u" has changed: pinned was "_s + FChangedFrom + u", now "_s + FVerified
            + u". Accepted because a certificate authority vouches for the new one; the pin now names it."_s,
        ltWarning);
    QString error;
    if (!Known.Pin(FHost, FPort, FVerified, error))
        Log(error, ltWarning);
}

bool TFtpsClient::Connect(const QString &AServer, const QString &AUsername, const QString &APassword)
{
    SplitServer(AServer, 21, FHost, FPort);
    FServerText = AServer;
    FUserText = AUsername;
    FPasswordText = APassword;
    const TKnownCertificates known(FKnownFile);
    FPinned = known.Lookup(FHost, FPort);
    FAccepted.clear();
    for (int attempt = 0;; ++attempt) {
        FRefused = false;
        FTlsBegun = false;
        FChangedFrom.clear();
        FHow.clear();
        if (TFtpClient::Connect(AServer, AUsername, APassword)) {
            Log(u"TLS certificate of "_s + Where() + u" accepted ("_s + FHow + u')', ltInfo);
            if (!FChangedFrom.isEmpty())
                NoteCaVerifiedChange(known);
            return true;
        }
        // Whatever failed after the server agreed to TLS, it speaks TLS;
        // curl's code alone cannot tell a refused AUTH TLS from a refused PROT P.
        if (FTlsBegun && (FConnectFailure == cfUnreachable || FConnectFailure == cfNoTls))
            FConnectFailure = cfRefused;
        if (FRefused)
            FConnectFailure = cfIdentity;
        if (FConnectCode == CURLE_USE_SSL_FAILED && FTlsBegun)
            return FailConnect(u"Der Server "_s + Where() + u" lehnt verschlüsselte Datenverbindungen ab (PROT P). "
                               u"Unverschlüsselt werden keine Dateien übertragen."_s);
        if (FConnectCode == CURLE_USE_SSL_FAILED)
            return FailConnect(u"Der Server "_s + Where() + u" bietet kein FTP über TLS an (AUTH TLS abgelehnt). Die "
                               u"Verbindung wurde beendet, ohne Benutzername und Passwort zu senden."_s);
        if (!FRefused)
            return false;
        if (attempt > 0)
            return FailConnect(ConnectMsg());
        const TCertificateInfo &cert = FRefusedCertificate;
        const QString problems = CertificateProblemsText(cert);
        if (!FPinned.isEmpty())
            return FailConnect(u"Das TLS-Zertifikat von "_s + Where() + u" hat sich geändert. Gespeichert ist "_s
                               + FPinned + u", jetzt kommt "_s + cert.Fingerprint + u" (" + problems
                               + u"). Verbindung abgelehnt: das kann ein Angriff sein. Hat der Server wirklich ein "
                                 u"neues Zertifikat, entfernen Sie die Zeile \u201E"_s
                               + TKnownCertificates::Key(FHost, FPort) + u"\u201C aus "_s + known.FileName() + u'.');
        if (!FCertificateQuestion || !FCertificateQuestion(cert))
            return FailConnect(u"TLS-Zertifikat von "_s + Where() + u" nicht angenommen (SHA-256 "_s
                               + cert.Fingerprint + u"; "_s + problems + u')');
        QString error;
        if (!known.Pin(FHost, FPort, cert.Fingerprint, error))
            return FailConnect(error);
        Log(u"TLS certificate of "_s + Where() + u" accepted and pinned: "_s + cert.Fingerprint, ltInfo);
        FAccepted = cert.Fingerprint;
    }
}

bool TFtpsClient::FellBackToTls12()
{
    const bool refused = std::exchange(FDataConnectionRefused, false);
    if (!FTls13 || !refused)
        return false;
    {
        std::lock_guard<std::mutex> lock(Tls12Mutex);
        Tls12Servers.insert(Where());
    }
    Log(u"The server "_s + Where() + u" refused a TLS 1.3 data connection; it gets TLS 1.2 from now on"_s, ltWarning);
    return Connect(FServerText, FUserText, FPasswordText);
}

bool TFtpsClient::DoUpload(QIODevice &Data, const QString &RemoteFilename, QString &Error)
{
    FDataConnectionRefused = false;
    const qint64 start = Data.pos();
    if (TFtpClient::DoUpload(Data, RemoteFilename, Error))
        return true;
    // Over TLS 1.3 curl resumes a later data connection with the ticket of
    // an earlier one, not the control connection's session. A server that
    // requires the latter (proftpd's mod_tls by default) then closes it
    // before its refusal could be read: the upload's first write fails.
    if (FTls13 && FUploadCode == CURLE_SEND_ERROR)
        FDataConnectionRefused = true;
    if (!Data.seek(start) || !FellBackToTls12())
        return false;
    Error.clear();
    return TFtpClient::DoUpload(Data, RemoteFilename, Error);
}

bool TFtpsClient::DoDownload(const QString &RemoteFilename, QIODevice &Dest, QString &Error)
{
    FDataConnectionRefused = false;
    const qint64 start = Dest.pos();
    if (TFtpClient::DoDownload(RemoteFilename, Dest, Error))
        return true;
    // Only a download that never began is repeated.
    if (Dest.pos() != start || !FellBackToTls12())
        return false;
    Error.clear();
    return TFtpClient::DoDownload(RemoteFilename, Dest, Error);
}

void TFtpsClient::DirList(const QString &RemoteDir, TDirList &TargetList)
{
    FDataConnectionRefused = false;
    try {
        TFtpClient::DirList(RemoteDir, TargetList);
    } catch (const ERemote &) {
        if (!FellBackToTls12())
            throw;
        TFtpClient::DirList(RemoteDir, TargetList);
    }
}
