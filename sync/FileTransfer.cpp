#include "FileTransfer.h"

#include "KtxLogger.h"
#include "KtxMisc.h"
#include "PartNames.h"
#include "TransferLocal.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QThread>

#include <optional>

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

// A failure the server answered: the connection still works.
bool Answered(const TCustomFtpClient &Ftp)
{
    return !Ftp.ConnectionLost() && Ftp.Connected();
}

// Deletes a file of ours that is of no use now; true when it went.
bool Tidy(TCustomFtpClient &Ftp, const QString &Name)
{
    try {
        const TTidyingTime Tidying(Ftp);
        return Ftp.DeleteFile(Name);
    } catch (const std::exception &) {
        // Tidying only: the caller reports the upload's own error.
        return false;
    }
}

enum class TStep : std::uint8_t { Done, Failed, Refused };

// Sends one local file, as often as it takes, and notes whether any byte of
// it went out (a server that opened the target has truncated it then).
class TSender {
public:
    TSender(TCustomFtpClient &Ftp, const QString &LocalPath, const TProgressProc2 &Progress)
        : FFtp(Ftp), FLocal(LocalPath), FProgress(Progress)
    {
    }
    TCustomFtpClient &Ftp() { return FFtp; }
    qint64 Size() { return FLocal.Device().size(); }
    bool Moved() const { return FMoved; }

    bool Send(const QString &Name)
    {
        FLocal.Device().seek(0);
        FMoved = false;
        return FFtp.Upload(FLocal.Device(), Name, [this](const QString &A, qint32 Pos, qint32 Max, bool &Cancel) {
            FMoved = FMoved || Pos > 0;
            if (FProgress)
                FProgress(A, Pos, Max, Cancel);
        });
    }

    // Sends to Temp and renames that to Target; a refused rename is tried
    // once more after a moment (a file briefly locked), then Temp goes.
    TStep SendAndRename(const QString &Temp, const QString &Target, QString &Why,
                        const std::function<bool()> &NoRenameKnown)
    {
        if (!Send(Temp)) {
            // A cut upload must not leave a truncated file under the real
            // name: its fresh time would make the next comparison download
            // it over the good local file. Hence the temporary name.
            Why = FFtp.LastError();
            if (Answered(FFtp))
                Tidy(FFtp, Temp);
            return TStep::Failed;
        }
        for (int Try = 0; Try < 2; ++Try) {
            if (FFtp.RenameFile(Temp, Target))
                return TStep::Done;
            Why = FFtp.LastError();
            // Not a refusal: the temporary file stays for the next run to
            // replace, and the final name keeps its old content.
            if (!Answered(FFtp))
                return TStep::Failed;
            if (NoRenameKnown())
                break;
            if (Try == 0)
                QThread::msleep(RenameRetryMillis);
        }
        Tidy(FFtp, Temp);
        return TStep::Refused;
    }

private:
    static constexpr int RenameRetryMillis = 500;
    TCustomFtpClient &FFtp;
    TransferLocal::TReadFile FLocal;
    TProgressProc2 FProgress;
    bool FMoved = false;
};

// Whether the server renames a file of our own beside Target: false when it
// refuses that too, nothing when that cannot be told.
std::optional<bool> ServerRenames(TCustomFtpClient &Ftp, const QString &Target, const QString &Mark)
{
    const QString Probe = Target.left(Target.lastIndexOf(u'/') + 1) + u".veldrun-probe"_s;
    const QString From = PartNames::ForUpload(Probe, Mark);
    const QString To = PartNames::ForUpload(Probe, Mark);
    QByteArray Empty;
    QBuffer Data(&Empty);
    Data.open(QIODevice::ReadOnly);
    if (!Ftp.Upload(Data, From, nullptr))
        return std::nullopt;
    const bool Renamed = Ftp.RenameFile(From, To);
    if (!Renamed && !Answered(Ftp))
        return std::nullopt;
    Tidy(Ftp, Renamed ? To : From);
    return Renamed;
}

// Straight to the final name. With no rename there is no other proof that
// the whole file arrived than the size the server then reports.
TJobOutcome UploadDirect(TSender &Sender, const QString &Target, TLogger *Logger)
{
    TCustomFtpClient &Ftp = Sender.Ftp();
    QString Why;
    if (Sender.Send(Target)) {
        const qint64 Sent = Sender.Size();
        try {
            const qint64 Listed = Ftp.FileSize(Target);
            if (Listed == Sent)
                return TJobOutcome::Success();
            Why = u"Der Server meldet "_s + QString::number(Listed) + u" statt "_s + QString::number(Sent) +
                  u" Bytes"_s;
        } catch (const ERemote &E) {
            if (Answered(Ftp)) {
                // A server without SIZE: the transfer's own reply is all there is.
                TLogger::Log(Logger, u"Größe auf dem Server nicht prüfbar: "_s + Target, ltWarning);
                return TJobOutcome::Success();
            }
            return TJobOutcome::Failure(u"Error: "_s + E.Message());
        }
    } else {
        Why = Ftp.LastError();
    }
    // What a failed upload left under the name is a part. Before the first
    // byte went out the server's old file is still whole and stays.
    if (Sender.Moved() && Answered(Ftp) && Tidy(Ftp, Target))
        TLogger::Log(Logger, u"Unvollständiger Upload auf dem Server gelöscht: "_s + Target, ltWarning);
    return TJobOutcome::Failure(u"Error: "_s + Why);
}

} // namespace

TJobOutcome Upload(TCustomFtpClient &Ftp, const TUpload &Job, TLogger *Logger, const TProgressProc2 &Progress,
                   const std::function<bool()> &NoRenameKnown, TUploadNotes &Notes)
{
    try {
        const QString &Target = Job.Target;
        TSender Sender(Ftp, Job.LocalPath, Progress);
        if (Job.DirectUploads)
            return UploadDirect(Sender, Target, Logger);

        // A fresh name each time: another run that meets this one, or a part
        // an earlier run left, never shares it.
        QString Why;
        TStep Step = Sender.SendAndRename(PartNames::ForUpload(Target, Job.PartMark), Target, Why, NoRenameKnown);
        if (Step == TStep::Refused && !NoRenameKnown()) {
            // A name can be held by something on the server; another one may not be.
            TLogger::Log(Logger, u"Umbenennen abgelehnt, neuer Versuch unter einem anderen Namen: "_s + Target,
                         ltInfo);
            Step = Sender.SendAndRename(PartNames::ForUpload(Target, Job.PartMark), Target, Why, NoRenameKnown);
        }
        if (Step == TStep::Done)
            return TJobOutcome::Success();
        if (Step == TStep::Refused) {
            Notes.RenameRefused = Why;
            Notes.ServerCannotRename = NoRenameKnown() || ServerRenames(Ftp, Target, Job.PartMark) == false;
        }
        return TJobOutcome::Failure(u"Error: "_s + Why);
    } catch (const std::exception &E) {
        return TJobOutcome::Failure(ExceptionMessage(E));
    }
}

TJobOutcome Download(TCustomFtpClient &Ftp, const TDownload &Job, const TProgressProc2 &Progress)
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
