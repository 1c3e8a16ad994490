#pragma once

// Explicit FTP over TLS: AUTH TLS on the control connection, then PROT P, so
// the login and every data connection are encrypted. A server that refuses
// AUTH TLS ends the attempt before the user name is sent; there is no fallback
// to plain FTP. Data connections resume the control connection's TLS session
// (servers may insist on that).
//
// The server's certificate is checked by us, not by curl: one that verifies
// against the system's CA store for the host name is accepted; otherwise its
// SHA-256 fingerprint must be pinned for host and port (TKnownCertificates).
// An unpinned one ends the handshake before the login; Connect then asks the
// certificate question and, when accepted, pins it and connects again. A
// pinned host that presents another certificate is refused, unless a CA
// vouches for the new one: then it is accepted like any CA-verified
// certificate, the change is logged as a warning and the pin follows it.
// TLS 1.2 is the floor and 1.3 is used where offered. A server that insists
// on data connections resuming the control connection's session and hands
// out single-use TLS 1.3 tickets (vsftpd with require_ssl_reuse) refuses the
// data connection after an upload, which reads no fresh ticket: such a
// server gets TLS 1.2 from then on (for this process), and the operation is
// repeated once on a new connection.

#include "FtpClient.h"
#include "KnownCertificates.h"

struct x509_store_ctx_st;
struct x509_st;

class TFtpsClient : public TFtpClient {
public:
    explicit TFtpsClient(TLogger *ALogger);

    bool Connect(const QString &AServer, const QString &AUsername, const QString &APassword) override;
    void DirList(const QString &RemoteDir, TDirList &TargetList) override;

    // What a certificate says and which problems it has for Host, apart from
    // its chain: names (alternative names only), dates, wrong host.
    static TCertificateInfo Describe(x509_st *Leaf, const QString &Host, int Port);
    // The same for a PEM certificate; an empty info when Pem holds none.
    static TCertificateInfo Describe(const QByteArray &Pem, const QString &Host, int Port);

    // The pin file; empty (the default) means UserConfigFolder() + "known_certificates".
    void SetKnownCertificatesFile(const QString &Value) { FKnownFile = Value; }

protected:
    void ConfigureClient() override;
    bool StoppedByOwnCheck() const override { return FRefused; }
    bool DoUpload(QIODevice &Data, const QString &RemoteFilename, QString &Error) override;
    bool DoDownload(const QString &RemoteFilename, QIODevice &Dest, QString &Error) override;

private:
    static int SslCtxCallback(CURL *Handle, void *SslCtx, void *Self);
    static int VerifyCallback(x509_store_ctx_st *StoreCtx, void *Self);
    int Verify(x509_store_ctx_st *StoreCtx);
    QString Where() const;
    void NoteCaVerifiedChange(const TKnownCertificates &Known);
    // After a failed data connection: was it a TLS 1.3 session this server
    // would not resume? Then it is marked for TLS 1.2 and connected again;
    // true when the operation should be repeated.
    bool FellBackToTls12();

    QString FKnownFile;
    QString FHost;
    int FPort = 21;
    QString FPinned;          // read at Connect
    QString FAccepted;        // accepted by the question during this Connect
    bool FRefused = false;    // the last handshake stopped at our check
    bool FTlsBegun = false;   // the server answered AUTH TLS with 234 during this Connect
    TCertificateInfo FRefusedCertificate;
    QString FHow;             // how the certificate was accepted, for the log
    QString FChangedFrom;     // the pin a CA-verified certificate replaced in this handshake
    QString FVerified;        // the fingerprint of that certificate
    bool FTls13 = false;      // the control connection speaks TLS 1.3
    QString FServerText, FUserText, FPasswordText; // for connecting again with TLS 1.2
};
