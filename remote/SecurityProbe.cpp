/*
 * Tries SFTP, then FTPS, then plain FTP, stopping at the first attempt that connects, is
 * cancelled, or fails in a way that proves the server speaks that protocol. Plain FTP is tried
 * only when the FTPS server refused TLS and the user allowed it. Each attempt prepares its client
 * with the same hooks and always disconnects it. It then either fills the shared result or adds a
 * "caption: message" line to the list reported when nothing connects.
 */
#include "SecurityProbe.h"

#include "FtpClient.h"
#include "FtpsClient.h"
#include "SftpClient.h"

using namespace Qt::StringLiterals;

namespace {

// Connects Client, turning a raised error into a refusal: the server spoke
// the protocol far enough to fail later.
bool TryConnect(TCustomFtpClient &Client, TFtpSecurity Kind, const QString &Server, const QString &User,
                const QString &Password, const QString &KeyFile, QString &Message)
{
    try {
        // Without a key file every client gets the password. With one, SFTP uses the key and the
        // password as its passphrase, while FTPS and FTP get an empty password.
        const bool Ok = KeyFile.isEmpty() ? Client.Connect(Server, User, Password)
                        : Kind == fsSFTP  ? Client.ConnectKeyFile(Server, User, Password, KeyFile)
                                          : Client.Connect(Server, User, QString());
        if (Ok)
            return true;
        Message = Client.ConnectMsg();
    } catch (const std::exception &E) {
        Message = ExceptionMessage(E);
    }
    return false;
}

} // namespace

TProbeResult ProbeFtpSecurity(const QString &Server, const QString &User, const QString &Password,
                              const TProbeHooks &Hooks)
{
    auto cancelled = [&Hooks] { return Hooks.Cancel && Hooks.Cancel(); };
    auto prepare = [&Hooks](TCustomFtpClient &Client, TFtpSecurity Kind) {
        if (Hooks.Trying)
            Hooks.Trying(Kind);
        Client.SetCancelCheck(Hooks.Cancel);
        Client.SetCertificateQuestion(Hooks.Certificate);
        Client.SetHostKeyQuestion(Hooks.HostKey);
    };
    TProbeResult result;
    QStringList attempts;
    // One attempt; true when it settles the probe (result filled in).
    auto attempt = [&](TCustomFtpClient &Client, TFtpSecurity Kind) {
        prepare(Client, Kind);
        QString message;
        const bool ok = TryConnect(Client, Kind, Server, User, Password, Hooks.KeyFile, message);
        // Disconnect runs on every path, before the outcome is judged.
        Client.Disconnect();
        result.Kind = Kind;
        if (ok) {
            result.Outcome = poConnected;
            return true;
        }
        if (cancelled()) {
            result.Outcome = poCancelled;
            return true;
        }
        const TConnectFailure failure = Client.ConnectFailure();
        // Identity and refusal failures mean the server spoke this protocol, so no weaker kind is
        // tried.
        if (failure == cfIdentity || failure == cfRefused) {
            result.Outcome = poRefused;
            result.Failure = failure;
            result.Message = message;
            return true;
        }
        attempts << QString::fromUtf16(FtpSecurityCaptions[Kind]) + u": "_s + message;
        return false;
    };

    {
        TSftpClient sftp(Hooks.Logger);
        // An FTP server greets at once but never in SSH: no long wait for that.
        sftp.SetConnectTimeout(5);
        if (attempt(sftp, fsSFTP))
            return result;
    }
    bool authRefused = false;
    {
        TFtpsClient ftps(Hooks.Logger);
        if (attempt(ftps, fsFTPS))
            return result;
        // Only a refused AUTH TLS opens the way to plain FTP; any other FTPS failure falls through
        // to poNoConnection.
        authRefused = ftps.ConnectFailure() == cfNoTls;
    }
    if (authRefused) {
        if (!Hooks.AllowPlain || !Hooks.AllowPlain()) {
            result.Outcome = poPlainDeclined;
            return result;
        }
        TFtpClient ftp(Hooks.Logger);
        if (attempt(ftp, fsFTP))
            return result;
    }
    result.Outcome = poNoConnection;
    result.Message = attempts.join(u'\n');
    return result;
}
