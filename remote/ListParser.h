#pragma once

// Parsers for FTP directory listings: MLSD facts (RFC 3659) and the LIST
// styles servers really send: Unix ("ls -l", in several locales and date
// styles), DOS/IIS and EPLF. They take one line of already decoded text and
// never raise.
//
// Times: MLSD "modify" and EPLF are UTC by definition. LIST times carry no
// zone; the servers we meet (vsftpd, pyftpdlib, most hosted ones) list in UTC,
// and MDTM is UTC too, so both are read as UTC and turned into local time: one
// server clock then gives one clock offset. A LIST date without a time of day
// stays at local midnight (HasTime false), so the scan can tell it has no time.

#include "KtxFtpClient.h"

#include <QDateTime>
#include <QStringList>
#include <QStringView>

#include <cstdint>

struct TListItem {
    QString Name;
    qint64 Size = 0;
    TDateTime Timestamp = 0;
    bool HasTime = false;
    TFtpFileType FileType = ftFile;
};

// What one listing line turned out to be.
enum TLineKind : std::uint8_t {
    lkEntry,   // an entry, in Item
    lkNoise,   // nothing to list: blank, "total 48", the MLSD entries of the folder itself and its parent
    lkUnknown, // no parser understands it
};

// "type=file;size=12;modify=20200102030405; name". The facts end at the first
// blank or tab; exactly that one character separates them from the name.
TLineKind ParseMlsdLine(QStringView Line, TListItem &Item);

// A LIST line in any of the styles above. NowUtc decides the year of the
// year-less recent form ("Dec 16 21:35"): the latest such date not after
// NowUtc + 2 days.
TLineKind ParseListLine(QStringView Line, const QDateTime &NowUtc, TListItem &Item);

struct TListing {
    QList<TListItem> Items;
    QStringList Unknown; // lines no parser understood, in listing order
};

// Splits a listing into lines (CR LF or LF) and parses each one; Mlsd chooses
// the parser.
TListing ParseListing(QStringView Text, bool Mlsd, const QDateTime &NowUtc);

// UTC date and time (as given by MLSD, MDTM or a LIST line) to a local TDateTime.
TDateTime UtcToLocalDateTime(const QDateTime &Utc);
