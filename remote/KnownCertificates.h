#pragma once

// TLS certificates of FTPS servers. One that verifies against the system's CA
// store for the host name is trusted by itself; any other one only after the
// user accepted it, and then its SHA-256 fingerprint is pinned per host and
// port, as SSH host keys are. A pinned host presenting another certificate is
// refused until the pin is removed by hand, unless a CA vouches for the new
// one (TFtpsClient logs the change and moves the pin).
//
// File format (UserConfigFolder() + "known_certificates", mode 0600): one
// "[host]:port FINGERPRINT" a line; blank lines and "#" comments are skipped.

#include <QDateTime>
#include <QString>

#include <cstdint>

enum TCertificateProblem : std::uint8_t {
    cpUntrusted = 1,    // no chain to a CA of the system store (self-signed, unknown issuer)
    cpExpired = 2,
    cpNotYetValid = 4,
    cpWrongHost = 8,    // issued for other names than the host connected to
};

struct THostKeyInfo;

struct TCertificateInfo {
    QString Host;
    int Port = 0;
    QString Subject;       // one line, "CN = x, O = y"
    QString Issuer;
    QDateTime NotBefore;   // UTC
    QDateTime NotAfter;    // UTC
    QString Fingerprint;   // SHA-256 as "AB:CD:..."
    int Problems = 0;      // TCertificateProblem flags
    QString ChainError;    // the verifier's own words when cpUntrusted
    QString Names;         // its subjectAltName DNS names and addresses; the CN does not count
};

// "AB:CD:..." (upper case) from 64 hex digits, with or without colons, in
// either case; empty when Text is no SHA-256 fingerprint.
QString NormalizeFingerprint(const QString &Text);

// How much of one text a server controls (a name, a subject) is shown.
inline constexpr int MaxServerText = 200;

// German lines for a person deciding whether to trust the certificate: the
// fingerprint, host and problems first, then validity, subject and issuer
// (escaped and cut, see PrintableText).
QString CertificateDetailsText(const TCertificateInfo &Info);
// The same for an SSH host key: fingerprint, key type, host.
QString HostKeyDetailsText(const THostKeyInfo &Info);
// German, one line per problem ("Abgelaufen am ...").
QString CertificateProblemsText(const TCertificateInfo &Info);

class TKnownCertificates {
public:
    // Empty File: UserConfigFolder() + "known_certificates".
    explicit TKnownCertificates(const QString &File = QString());

    const QString &FileName() const { return FFile; }
    // "[host]:port", the key of a line.
    static QString Key(const QString &Host, int Port);
    // The pinned fingerprint, or empty.
    QString Lookup(const QString &Host, int Port) const;
    // Pins Fingerprint for host and port, replacing an older line. False with
    // Error when the file cannot be written.
    bool Pin(const QString &Host, int Port, const QString &Fingerprint, QString &Error) const;

private:
    QString FFile;
};
