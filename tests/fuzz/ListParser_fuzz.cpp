// Feeds arbitrary bytes to the listing parsers, read both as MLSD and as LIST,
// decoded as UTF-8 and as Latin-1 (the two ways the FTP client decodes).
#include "ListParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    static const QDateTime Now(QDate(2026, 12, 16), QTime(22, 0), Qt::UTC);
    for (const QString &text : {QString::fromUtf8(bytes), QString::fromLatin1(bytes)}) {
        for (bool mlsd : {false, true}) {
            for (const TListItem &item : ParseListing(text, mlsd, Now).Items) {
                if (item.Size < 0)
                    std::abort();
            }
        }
    }
    return 0;
}
