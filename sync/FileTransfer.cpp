#include "FileTransfer.h"

#include "KtxLogger.h"
#include "KtxMisc.h"
#include "SyncEngine.h"
#include "TransferLocal.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace FileTransfer {

namespace {

// A cancel must not stop the tidying it causes (the part file of a cut
// upload, often on a new login): for a few seconds the client ignores it.
class TTidyingTime {
public:
    explicit TTidyingTime(TCustomFtpClient &Ftp) : FFtp(Ftp), FCheck(Ftp.CancelCheck())
    {
        FClock.start();
        FFtp.SetCancelCheck([this] { return FClock.elapsed() > 5000 && FCheck && FCheck(); });
    }
    ~TTidyingTime() { FFtp.SetCancelCheck(FCheck); }
    TTidyingTime(const TTidyingTime &) = delete;
    TTidyingTime &operator=(const TTidyingTime &) = delete;

private:
    TCustomFtpClient &FFtp;
    std::function<bool()> FCheck;
    QElapsedTimer FClock;
};

} // namespace

TJobOutcome Upload(TCustomFtpClient &Ftp, const TUpload &Job, TLogger *Logger, const TProgressProc2 &Progress,
                const std::function<bool()> &Cancelled, const std::function<void(const QString &Why)> &RenameRefused)
{
    TJobOutcome Out;
    try {
        const QString &Target = Job.Target;
        const QString Temp = Target + TSyncEngine::PartSuffix;
        if (Job.PartLeftover && Job.DirectUploads) {
            // Left by an interrupted run; an upload to Temp would replace it anyway.
            if (Ftp.DeleteFile(Temp))
                TLogger::Log(Logger, u"Rest eines abgebrochenen Uploads entfernt: "_s + Temp, ltInfo);
        } else if (Job.PartLeftover) {
            TLogger::Log(Logger, u"Rest eines abgebrochenen Uploads wird ersetzt: "_s + Temp, ltInfo);
        }
        TransferLocal::TReadFile Local(Job.LocalPath);
        auto Send = [&](const QString &Name) {
            Local.Device().seek(0);
            return Ftp.Upload(Local.Device(), Name, Progress);
        };

        bool Sent = false;
        if (Job.DirectUploads) {
            Sent = Send(Target);
        } else {
            // A cancelled or broken upload must not leave a truncated file under
            // the real name: its fresh time would make the next comparison
            // download it over the good local file.
            if (!Send(Temp)) {
                const QString Why = Ftp.LastError();
                if (!Ftp.ConnectionLost() && Ftp.Connected()) {
                    try {
                        const TTidyingTime Tidying(Ftp);
                        Ftp.DeleteFile(Temp);
                    } catch (const std::exception &) {
                        // Tidying only: the upload's own error is reported below.
                    }
                }
                Out.Text = u"Error: "_s + Why;
            } else if (Ftp.RenameFile(Temp, Target)) {
                Sent = true;
            } else if (Ftp.ConnectionLost() || !Ftp.Connected()) {
                // Not a refusal: the temporary file stays for the next run to
                // replace, and the final name keeps its old content.
                Out.Text = u"Error: "_s + Ftp.LastError();
            } else {
                const QString Why = Ftp.LastError();
                try {
                    Ftp.DeleteFile(Temp);
                } catch (const std::exception &) {
                    // Tidying only: a leftover temporary is replaced by the next upload.
                }
                RenameRefused(Why);
                if (!Cancelled())
                    Sent = Send(Target);
            }
        }
        if (Sent)
            Out = TJobOutcome::Success();
        else if (Out.Text.isEmpty())
            Out.Text = u"Error: "_s + Ftp.LastError();
    } catch (const std::exception &E) {
        Out = TJobOutcome::Failure(ExceptionMessage(E));
    }
    return Out;
}

TJobOutcome Download(TCustomFtpClient &Ftp, const TDownload &Job, TLogger *Logger, const TProgressProc2 &Progress)
{
    TJobOutcome Out;
    try {
        TransferLocal::MakeFolders(Job.LocalRoot, Job.Path);
        // The download goes to a temporary file beside the target, which
        // replaces the local file only when complete; on failure or cancel the
        // previous file stays as it was and the temporary file goes.
        TransferLocal::TReplaceFile Local(Job.LocalPath);
        if (Ftp.Download(Job.RemotePath, Local.Device(), Progress)) {
            Local.Commit(Job.RemoteDate);
            if (Local.LeftoversRemoved() > 0)
                TLogger::Log(Logger,
                             u"Reste abgebrochener Downloads entfernt ("_s + QString::number(Local.LeftoversRemoved())
                                 + u"): "_s + Job.Shown,
                             ltInfo);
            Out = TJobOutcome::Success();
        } else {
            Out.Text = u"Error: "_s + Ftp.LastError();
        }
    } catch (const std::exception &E) {
        Out = TJobOutcome::Failure(ExceptionMessage(E));
    }
    return Out;
}

} // namespace FileTransfer
