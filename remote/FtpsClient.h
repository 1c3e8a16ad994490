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
// pinned host that presents another certificate is refused.

#include "FtpClient.h"
#include "KnownCertificates.h"

struct x509_store_ctx_st;

class TFtpsClient : public TFtpClient {
public:
    explicit TFtpsClient(TLogger *ALogger);

    bool Connect(const QString &AServer, const QString &AUsername, const QString &APassword) override;

    // The pin file; empty (the default) means UserConfigFolder() + "known_certificates".
    void SetKnownCertificatesFile(const QString &Value) { FKnownFile = Value; }

protected:
    void ConfigureClient() override;

private:
    static int SslCtxCallback(CURL *Handle, void *SslCtx, void *Self);
    static int VerifyCallback(x509_store_ctx_st *StoreCtx, void *Self);
    int Verify(x509_store_ctx_st *StoreCtx);
    QString Where() const;

    QString FKnownFile;
    QString FHost;
    int FPort = 21;
    QString FPinned;          // read at Connect
    QString FAccepted;        // accepted by the question during this Connect
    bool FRefused = false;    // the last handshake stopped at our check
    bool FTlsBegun = false;   // the server answered AUTH TLS with 234 during this Connect
    TCertificateInfo FRefusedCertificate;
    QString FHow;             // how the certificate was accepted, for the log
};
