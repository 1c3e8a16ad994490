#pragma once

// Parsers for FTP directory listings: MLSD facts (RFC 3659) and the two LIST
// styles servers really send, Unix ("ls -l") and DOS/IIS. They take one line
// of already decoded text and never raise; a line they do not understand
// (a "total" line, garbage) yields false.
//
// Times: MLSD "modify" is UTC by definition. LIST times carry no zone; the
// servers we meet (vsftpd, pyftpdlib, most hosted ones) list in UTC, and MDTM
// is UTC too, so both are read as UTC and turned into local time: one server
// clock then gives one clock offset. A LIST date without a time of day stays
// at local midnight (HasTime false), so the scan can tell it has no time.

#include "KtxFtpClient.h"

#include <QDateTime>
#include <QStringView>

struct TListItem {
    QString Name;
    qint64 Size = 0;
    TDateTime Timestamp = 0;
    bool HasTime = false;
    TFtpFileType FileType = ftFile;
};

// "type=file;size=12;modify=20200102030405; name". Entries of type cdir/pdir
// come back with their names ("." and ".." as the server gives them).
bool ParseMlsdLine(QStringView Line, TListItem &Item);

// A Unix- or DOS-style LIST line. NowUtc decides the year of the year-less
// recent form ("Dec 16 21:35"): the latest such date not after NowUtc + 2 days.
bool ParseListLine(QStringView Line, const QDateTime &NowUtc, TListItem &Item);

// Splits a listing into lines (CR LF or LF) and parses each one; Mlsd chooses
// the parser. Lines that do not parse are skipped.
QList<TListItem> ParseListing(QStringView Text, bool Mlsd, const QDateTime &NowUtc);

// UTC date and time (as given by MLSD, MDTM or a LIST line) to a local TDateTime.
TDateTime UtcToLocalDateTime(const QDateTime &Utc);
// Seconds since 1970 (UTC) to days since 1899-12-30, no zone conversion.
TDateTime UnixToDateTime(double Seconds);
