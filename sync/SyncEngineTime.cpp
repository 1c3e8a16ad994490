#include "SyncEngineTime.h"

#include "KtxDateTime.h"
#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "ServerTimeZone.h"
#include "SyncEngine.h"

#include <QBuffer>
#include <QLocale>
#include <QRandomGenerator>
#include <QTimeZone>

#include <cmath>

using namespace Qt::StringLiterals;

namespace SyncEngineTime {

namespace {
constexpr qint64 MsPerDay = 86400000;
const qint64 EpochJulianDay = QDate(1899, 12, 30).toJulianDay();
} // namespace

TDateTime FromQDateTime(const QDateTime &Value)
{
    if (!Value.isValid())
        return 0;
    const QDateTime Local = Value.toLocalTime();
    return double(Local.date().toJulianDay() - EpochJulianDay) +
           double(Local.time().msecsSinceStartOfDay()) / double(MsPerDay);
}

TDateTime Now()
{
    return FromQDateTime(QDateTime::currentDateTime());
}

QDateTime ToQDateTime(TDateTime Value)
{
    if (Value == 0)
        return QDateTime();
    const double Days = std::floor(Value);
    qint64 Ms = std::llround((Value - Days) * double(MsPerDay));
    qint64 Day = qint64(Days);
    if (Ms >= MsPerDay) {
        Ms -= MsPerDay;
        ++Day;
    }
    return QDateTime(QDate::fromJulianDay(EpochJulianDay + Day), QTime::fromMSecsSinceStartOfDay(int(Ms)));
}

QString IsoText(TDateTime Value)
{
    const QDateTime Dt = ToQDateTime(Value);
    return Dt.isValid() ? Dt.toString(u"yyyy-MM-dd HH:mm:ss"_s) : QString();
}

QString LocaleText(TDateTime Value)
{
    const QDateTime Dt = ToQDateTime(Value);
    if (!Dt.isValid())
        return QString();
    const QLocale Locale;
    return Locale.toString(Dt.date(), QLocale::ShortFormat) + u' ' + Dt.time().toString(u"HH:mm:ss"_s);
}

QString ElapsedText(TDateTime Span)
{
    const qint64 Seconds = qint64(std::fabs(Span) * 86400.0 + 1e-6) % 86400;
    return QTime::fromMSecsSinceStartOfDay(int(Seconds * 1000)).toString(u"HH:mm:ss"_s);
}

} // namespace SyncEngineTime

// ---------------------------------------------------------------- clock offset

namespace {

// The measurement carries up to a second or two of noise (the server's time
// is cut to whole seconds, the upload takes its time), and remote times are
// compared to the minute: a noisy offset moves a file across a minute
// boundary in one comparison and not in the next, so a file just downloaded
// would look changed again. Clocks that differ by whole minutes (zones, a
// clock set by hand, none at all) are therefore taken as exactly that; any
// other offset is kept as measured.
double SnapOffset(double Offset)
{
    constexpr double Tolerance = 3; // seconds
    const double Seconds = Offset * 86400.0;
    const double Minutes = std::round(Seconds / 60.0);
    return std::fabs(Seconds - Minutes * 60.0) <= Tolerance ? Minutes * 60.0 / 86400.0 : Offset;
}

// The time a listing of its folder shows for the file RemoteName; 0 when the
// listing does not show it (a server that hides dot-files) or fails.
TDateTime ListedTime(TCustomFtpClient &Ftp, const QString &RemoteName)
{
    const qsizetype Slash = RemoteName.lastIndexOf(u'/');
    const QString Folder = RemoteName.left(Slash + 1);
    const QString File = RemoteName.mid(Slash + 1);
    TDirList List;
    try {
        Ftp.DirList(Folder, List);
    } catch (const std::exception &) {
        return 0;
    }
    for (TDirEntry *Entry : List.Nodes<TDirEntry>())
        if (Entry->Filename == File && Entry->FileType != ftFolder)
            return Entry->Timestamp;
    return 0;
}


bool HasSeconds(TDateTime Value)
{
    const QTime T = SyncEngineTime::ToQDateTime(Value).time();
    return T.second() != 0 || T.msec() != 0;
}

// The server's time of the test file, from the source the scan reads, with
// the source in Source.
TDateTime RemoteTestFileTime(TCustomFtpClient &Ftp, const QString &RemoteName, QString &Source)
{
    // The listing and FileDate share one source.
    if (Ftp.FileDateIsListedTime()) {
        Source = u"SFTP-Dateiattribute"_s;
        return Ftp.FileDate(RemoteName);
    }
    // A server that lists with LIST shows times to the minute; the scan reads
    // that listing, so it is the source when it shows the file. MLSD shows
    // seconds, in UTC like MDTM, which then gives the finer answer.
    const TDateTime Listed = ListedTime(Ftp, RemoteName);
    if (Listed != 0 && !HasSeconds(Listed)) {
        Source = u"Verzeichnisliste"_s;
        return Listed;
    }
    Source = Listed != 0 ? u"MDTM"_s : u"MDTM (die Verzeichnisliste zeigt die Testdatei nicht)"_s;
    return Ftp.FileDate(RemoteName);
}

// Moves the test file back into the other season and holds its listed time
// against MDTM: a server that lists every file with today's offset needs the
// other setting than one that lists each with its own date's. Says so in the
// log when the profile does not fit what the server does.
void CheckSeasonOffsets(TCustomFtpClient &Ftp, const QString &RemoteName, TLogger *Logger)
{
    const QTimeZone Zone = Ftp.ServerTimeZone();
    const QDateTime Now = QDateTime::currentDateTimeUtc();
    const std::optional<QDateTime> Other = OtherSeasonTime(Zone, Now);
    if (Ftp.FileDateIsListedTime() || !Other)
        return;
    TDateTime Listed = 0;
    TDateTime Mdtm = 0;
    try {
        if (Ftp.SetFileTime(RemoteName, *Other))
            Listed = ListedTime(Ftp, RemoteName);
        if (Listed != 0)
            Mdtm = Ftp.FileDate(RemoteName);
    } catch (const std::exception &) {
        return;
    }
    if (Listed == 0 || Mdtm == 0)
        return;
    // Back to the wall-clock time the server listed.
    const QTimeZone ReadIn = Ftp.ListOffsets() == TListOffsets::Current ? QTimeZone(Zone.offsetFromUtc(Now)) : Zone;
    const QDateTime Wall = SyncEngineTime::ToQDateTime(Listed).toTimeZone(ReadIn);
    const std::optional<TListOffsets> Shown = ListOffsetsShown(
        SyncEngineTime::ToQDateTime(Mdtm).toUTC(), QDateTime(Wall.date(), Wall.time(), Qt::UTC), Zone, Now);
    if (!Shown || *Shown == Ftp.ListOffsets())
        return;
    const QString How = *Shown == TListOffsets::Current
                            ? u"Der Server zeigt jede Datei mit der heutigen Abweichung von UTC, auch die aus der "
                              u"anderen Jahreszeit (etwa vsftpd mit use_localtime=YES)"_s
                            : u"Der Server zeigt jede Datei mit der Abweichung ihres Datums von UTC"_s;
    TLogger::Log(Logger,
                 How + u": w\u00E4hlen Sie im Profil bei der Zeitzone des Servers \u201E"_s + ListOffsetsCaption(*Shown)
                     + u"\u201C. Bis dahin liegen Dateien aus der anderen Jahreszeit eine Stunde daneben."_s,
                 ltWarning);
}

} // namespace

double TSyncEngine::CalcTimeSlip(TCustomFtpClient &Ftp, TLogger *Logger)
{
    QString Name = FCurProfile ? FCurProfile->TestFilename : QString();
    while (Name.startsWith(u'/'))
        Name.remove(0, 1);
    // A name of our own: a user's file of the configured name is never
    // overwritten or deleted. Should it stay behind, the scan passes over it
    // as one of our temporary names.
    const QString RemoteName = FFileList.RemoteRoot + Name + u'.' +
                               QString::number(QRandomGenerator::system()->generate64(), 36) + PartSuffix;
    QByteArray Content("Timeslip-Test by Veldrun. This file can be deleted.\r\n\r\n");

    const TDateTime L = SyncEngineTime::Now();
    TLogger::Log(Logger, u"Lokale Uhrzeit: "_s + SyncEngineTime::LocaleText(L), ltInfo);

    bool Uploaded = false;
    try {
        QBuffer Data(&Content);
        Data.open(QIODevice::ReadOnly);
        Uploaded = Ftp.Upload(Data, RemoteName, {});
    } catch (const std::exception &) {
        Uploaded = false;
    }
    if (!Uploaded) {
        TLogger::Log(Logger, u"Kann Datei für Uhrenvergleich nicht anlegen."_s, ltError);
        return 0;
    }

    TDateTime R = 0;
    QString Source;
    try {
        R = RemoteTestFileTime(Ftp, RemoteName, Source);
    } catch (const std::exception &) {
        R = 0;
    }

    double Offset = 0;
    if (R == 0) {
        TLogger::Log(Logger, u"Kann Datei-Datum für Uhrenvergleich nicht ermitteln."_s, ltError);
    } else {
        TLogger::Log(Logger, u"Remote-Uhrzeit: "_s + SyncEngineTime::LocaleText(R), ltInfo);
        TLogger::Log(Logger, u"Quelle der Remote-Uhrzeit: "_s + Source, ltInfo);
        if (HasSeconds(R)) {
            Offset = L - R;
        } else {
            // Servers that report times to the minute: compare with the local
            // time cut to the minute.
            QDateTime LDt = SyncEngineTime::ToQDateTime(L);
            LDt.setTime(QTime(LDt.time().hour(), LDt.time().minute()));
            Offset = SyncEngineTime::FromQDateTime(LDt) - R;
        }
        TLogger::Log(Logger, u"Versatz: "_s + DurationText(Offset), ltInfo);
        Offset = SnapOffset(Offset);
    }
    if (R != 0)
        CheckSeasonOffsets(Ftp, RemoteName, Logger);

    // The test file goes also when its time could not be read, but only when
    // it is still the one we wrote.
    qint64 Size = -1;
    try {
        Size = Ftp.FileSize(RemoteName);
    } catch (const std::exception &) {
        Size = -1; // the random name alone says it is ours
    }
    bool Deleted = false;
    try {
        Deleted = (Size < 0 || Size == Content.size()) && Ftp.DeleteFile(RemoteName);
    } catch (const std::exception &) {
        Deleted = false;
    }
    if (!Deleted)
        TLogger::Log(Logger, u"Kann Datei für Uhrenvergleich nicht löschen."_s, ltError);
    return Offset;
}
