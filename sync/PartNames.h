#pragma once

// Names of our temporary uploads on the server: "NAME.MMMM-RRRRRR.veldrun-part".
// MMMM marks the pair of trees (local root, server, user, remote root) whose
// run made it, RRRRRR is random. The pair lock keeps two runs of one pair
// apart, so a run may remove the parts its pair left; a part of another pair
// may be an upload still going on and is left alone. Names of older versions
// ("NAME.veldrun-part", "NAME.RANDOM.veldrun-part") carry no mark.

#include <QString>

namespace PartNames {

inline const QString Suffix = QStringLiteral(".veldrun-part");
// Longest name a server takes (255 bytes on the usual file systems).
constexpr qsizetype MaxNameBytes = 255;

// The mark of the pair with this lock key (TProfileLock::Key).
QString PairMark(const QString &PairKey);

// A fresh temporary name beside Path (a remote path) for the pair with this
// mark. A name too long for the server is cut so that the whole stays within
// MaxNameBytes in UTF-8; the leftover it may leave then names no file.
QString ForUpload(const QString &Path, const QString &Mark);

struct TParsed {
    QString Owner; // the name the part was meant for
    QString Mark;  // empty: a name without a pair mark
};

// Name (no folder) ends in Suffix.
TParsed Parse(const QString &Name);

} // namespace PartNames
