/*
 * Tracks the progress of one transfer run for the view. Start records the totals and the start
 * time. Begin puts each queued transfer into the live list, and a worker's Report calls raise that
 * transfer's atomic byte count. End takes the transfer out of the list and adds its bytes to the
 * finished total. Figures adds the in-flight bytes to the finished ones and combines them with the
 * finished file count into percentages, texts, an estimate and a speed.
 */
#include "RunProgress.h"

#include "Bib.h"
#include "SyncEngineTime.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

qint64 TRunProgress::TTransfer::Moved() const
{
    // Capped at FSize, so a client reporting past the end cannot make the in-flight sum exceed the
    // file's size.
    return std::min(FMoved.load(), FSize);
}

void TRunProgress::TTransfer::Report(qint32 Pos, qint32 Max)
{
    // Example: a 3 GiB file (3,221,225,472 bytes) reporting Pos 500 of Max 1000 gives
    // 1,610,612,736 bytes. Within 32 bits, Pos is taken as bytes.
    qint64 Bytes = Pos;
    if (Max > 0 && FSize > std::numeric_limits<qint32>::max())
        Bytes = qint64(double(Pos) * double(FSize) / double(Max));
    // Only forward: a retry after a refused rename starts again at 0.
    qint64 Seen = FMoved.load();
    // On failure Seen is reloaded. The loop ends once Bytes is stored or another thread has stored
    // a value at least as large, so the count never goes down.
    while (Bytes > Seen && !FMoved.compare_exchange_weak(Seen, Bytes)) {
    }
}

// A null clock falls back to SyncEngineTime::Now; elapsed time and speed read whichever clock is
// kept here.
TRunProgress::TRunProgress(TClock Now) : FNow(Now ? std::move(Now) : TClock(&SyncEngineTime::Now)) {}

void TRunProgress::Start(qint64 AllBytes, qint64 AllFiles)
{
    FAllBytes = AllBytes;
    FAllFiles = AllFiles;
    FFilesDone = 0;
    FDone = 0;
    FStart = FNow();
    FLive.clear();
    FLastSize = FLastMoved = 0;
}

void TRunProgress::Stop()
{
    // Zero files makes Active false and Figures return none; FDone and FFilesDone are left until
    // the next Start resets them.
    FAllBytes = FAllFiles = 0;
    FLive.clear();
}

std::shared_ptr<TRunProgress::TTransfer> TRunProgress::Begin(qint64 Size, const QString &Name)
{
    auto Transfer = std::make_shared<TTransfer>(Size, Name);
    FLive.push_back(Transfer);
    return Transfer;
}

void TRunProgress::End(const std::shared_ptr<TTransfer> &Transfer, bool Ok)
{
    // Removed before FDone grows, so Figures does not count the same bytes both in flight and
    // done.
    FLive.remove(Transfer);
    FLastSize = Transfer->Size();
    // Example: a failed 10 MB transfer that moved 4 MB adds 4 MB; a successful one adds its full
    // size.
    FLastMoved = Ok ? Transfer->Size() : Transfer->Moved();
    FDone += FLastMoved;
}

const TRunProgress::TTransfer *TRunProgress::Largest() const
{
    const TTransfer *Result = nullptr;
    for (const auto &T : FLive)
        if (T->IsStarted() && (!Result || T->Size() > Result->Size()))
            Result = T.get();
    return Result;
}

QString TRunProgress::Current() const
{
    const TTransfer *T = Largest();
    return T ? T->Name() : QString();
}

std::optional<TProgressFigures> TRunProgress::Figures() const
{
    if (FAllFiles == 0)
        return std::nullopt;
    qint64 InFlight = 0;
    for (const auto &T : FLive)
        InFlight += T->Moved();
    const TTransfer *Largest = this->Largest();
    const qint64 FileSize = Largest ? Largest->Size() : FLastSize;
    const qint64 FileMoved = Largest ? Largest->Moved() : FLastMoved;
    const qint64 Done = FDone + InFlight;

    TProgressFigures Figures;
    // Example: 250 of 1000 bytes moved gives 25.
    Figures.CurrentPercent = FileSize > 0 ? int(std::clamp<qint64>(FileMoved * 100 / FileSize, 0, 100)) : 0;
    const double FilesPart = double(FFilesDone) / double(FAllFiles);
    const double BytesPart = FAllBytes > 0 ? double(std::min(Done, FAllBytes)) / double(FAllBytes) : FilesPart;
    // Example: 3 of 10 files (0.3) and 800 of 1000 bytes (0.8) give 0.55, shown as 55. Without a
    // byte total the files part counts twice.
    const double Part = std::clamp((FilesPart + BytesPart) / 2.0, 0.0, 1.0);
    Figures.AllPercent = int(Part * 100.0);
    Figures.Title = QString::number(Figures.AllPercent) + u" % Veldrun"_s;
    Figures.BytesText = CountText(Done) + u"  /  "_s + CountText(FAllBytes);
    // FFilesDone + 1 names the file being worked on, capped at FAllFiles once all are done.
    Figures.FilesText = u"Datei "_s + QString::number(std::min(FFilesDone + 1, FAllFiles)) + u" von "_s +
                        QString::number(FAllFiles);
    const TDateTime Elapsed = FNow() - FStart;
    Figures.ElapsedText = SyncEngineTime::ElapsedText(Elapsed);
    const double Seconds = Elapsed * 86400.0;
    // An estimate from the first seconds or percent jumps about; none until then.
    if (Seconds >= 5.0 && Part >= 0.05 && Part < 1.0)
        Figures.LeftText = SyncEngineTime::ElapsedText(Elapsed * (1.0 - Part) / Part);
    // Kibibytes per second over the whole run so far; from 1000 on shown rounded, below that with
    // one decimal.
    const double Speed = Seconds > 0 ? double(Done) / 1024.0 / Seconds : 0.0;
    const QLocale Locale;
    Figures.SpeedText =
        (Speed >= 1000 ? Locale.toString(qint64(std::llround(Speed))) : Locale.toString(Speed, 'f', 1)) +
        u" KByte/s"_s;
    return Figures;
}
