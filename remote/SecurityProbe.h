#pragma once

// Finds out which kind of connection a server accepts ("Ermitteln"), most
// secure first, without ever handing the password to a server in the clear
// behind the user's back:
//   1. SFTP. A server that completes the SSH handshake speaks SSH: its
//      answer is final, whether login works or not.
//   2. FTPS. Once the server has agreed to TLS (234 to AUTH TLS) every
//      failure is final: a certificate problem, a wrong password, a refused
//      PROT P. Plain FTP is never tried for it.
//   3. Plain FTP only when the server refused AUTH TLS, and only after
//      AllowPlain said yes (a stripped AUTH TLS looks the same).
//
// Runs on any thread; the hooks are called on that thread, so a window
// front end forwards them to its own thread.

#include "KtxFtpClient.h"

#include <functional>

enum TProbeOutcome : std::uint8_t {
    poConnected,     // Kind connected
    poRefused,       // the server speaks Kind but the connection failed (Message says why)
    poPlainDeclined, // only plain FTP was left and the user did not allow it
    poNoConnection,  // no kind reached the server
    poCancelled,
};

struct TProbeHooks {
    TCertificateQuestion Certificate;
    THostKeyQuestion HostKey;
    // Asked before the password goes out unencrypted; no hook means no.
    std::function<bool()> AllowPlain;
    // Polled during every wait; true ends the probe as cancelled.
    std::function<bool()> Cancel;
    // Called before each attempt.
    std::function<void(TFtpSecurity Kind)> Trying;
    TLogger *Logger = nullptr;
    // Set: SFTP logs in with this key file, the password being its
    // passphrase, which then goes to no FTP server.
    QString KeyFile;
};

struct TProbeResult {
    TProbeOutcome Outcome = poNoConnection;
    TFtpSecurity Kind = fsFTP;  // meaningful for poConnected and poRefused
    TConnectFailure Failure = cfNone; // poRefused: cfIdentity or cfRefused
    // Why the final attempt failed (poRefused), or one line per attempt
    // (poNoConnection).
    QString Message;
};

TProbeResult ProbeFtpSecurity(const QString &Server, const QString &User, const QString &Password,
                              const TProbeHooks &Hooks);
