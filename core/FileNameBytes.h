#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// File names are bytes on Linux, here and on most servers. Names that are
// valid UTF-8 decode as such; every byte of an invalid sequence becomes the
// lone surrogate U+DC80 + byte, so EncodeLocalFilename gives back the exact
// bytes. Open local files through EncodeLocalFilename (not QFile's own
// encoding) so such names survive.
QString DecodeLocalFilename(QByteArrayView Bytes);
QByteArray EncodeLocalFilename(const QString &Name);
// Whether Name carries a byte kept from an invalid sequence.
bool HasUndecodedBytes(QStringView Name);
// Name for messages: each undecoded byte as "\xNN".
QString EscapeUndecodedBytes(const QString &Name);
