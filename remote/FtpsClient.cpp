#include "FtpsClient.h"

#include "KtxLogger.h"
#include "KtxStrings.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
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

// The DNS names and addresses of the subjectAltName extension, else the CN.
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
    if (names.isEmpty()) {
        char cn[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(Cert), NID_commonName, cn, sizeof cn) > 0)
            names << QString::fromUtf8(cn);
    }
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

} // namespace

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
    // TLS 1.2 exactly. Servers that insist on the data connections resuming
    // the control connection's session refuse them under TLS 1.3, whose
    // session tickets are used up by one resumption: after an upload (which
    // reads no new ticket) the next data connection had none left.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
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
    const bool chainOk = X509_verify_cert(StoreCtx) == 1;
    const int chainError = X509_STORE_CTX_get_error(StoreCtx);

    TCertificateInfo info;
    info.Host = FHost;
    info.Port = FPort;
    info.Subject = NameText(X509_get_subject_name(leaf));
    info.Issuer = NameText(X509_get_issuer_name(leaf));
    info.NotBefore = TimeOf(X509_get0_notBefore(leaf));
    info.NotAfter = TimeOf(X509_get0_notAfter(leaf));
    info.Fingerprint = FingerprintOf(leaf);
    info.Names = NamesOf(leaf);
    if (X509_cmp_current_time(X509_get0_notAfter(leaf)) < 0)
        info.Problems |= cpExpired;
    if (X509_cmp_current_time(X509_get0_notBefore(leaf)) > 0)
        info.Problems |= cpNotYetValid;
    const bool onlyDates = (chainError == X509_V_ERR_CERT_HAS_EXPIRED || chainError == X509_V_ERR_CERT_NOT_YET_VALID)
        && (info.Problems & (cpExpired | cpNotYetValid));
    if (!chainOk && !onlyDates) {
        info.Problems |= cpUntrusted;
        info.ChainError = QString::fromUtf8(X509_verify_cert_error_string(chainError));
    }
    const QByteArray host = FHost.toUtf8();
    int named = X509_check_ip_asc(leaf, host.constData(), 0);
    if (named == -2) // not an address: a host name
        named = X509_check_host(leaf, host.constData(), size_t(host.size()), 0, nullptr);
    if (named != 1)
        info.Problems |= cpWrongHost;

    if (info.Problems == 0) {
        FHow = u"verified by a CA"_s;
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

bool TFtpsClient::Connect(const QString &AServer, const QString &AUsername, const QString &APassword)
{
    SplitServer(AServer, 21, FHost, FPort);
    const TKnownCertificates known(FKnownFile);
    FPinned = known.Lookup(FHost, FPort);
    FAccepted.clear();
    for (int attempt = 0;; ++attempt) {
        FRefused = false;
        FTlsBegun = false;
        FHow.clear();
        if (TFtpClient::Connect(AServer, AUsername, APassword)) {
            Log(u"TLS certificate of "_s + Where() + u" accepted ("_s + FHow + u')', ltInfo);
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
        if (!FRefused || attempt > 0)
            return false;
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
