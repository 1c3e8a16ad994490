#include "TransferLocal.h"

#include "KtxDateTime.h"
#include "Bib.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// By the raw bytes: QFile would not find a name that is not UTF-8.
QByteArray ReadAll(const QByteArray &Native)
{
    QByteArray data;
    if (FILE *f = ::fopen(Native.constData(), "rb")) {
        char buffer[256];
        size_t n;
        while ((n = ::fread(buffer, 1, sizeof buffer, f)) > 0)
            data.append(buffer, qsizetype(n));
        ::fclose(f);
    }
    return data;
}

qint64 MTimeSeconds(const QByteArray &Native)
{
    struct stat st;
    return ::stat(Native.constData(), &st) == 0 ? qint64(st.st_mtim.tv_sec) : -1;
}

} // namespace

// Times go through the exact bytes of a name that is not UTF-8, both for a
// download's new file and for a time sync of an existing one.
TEST(TransferLocal, TimesReachNamesThatAreNotUtf8)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    const QByteArray name = root + "caf\xe9.txt"; // Latin-1 e-acute: not UTF-8
    const QString path = DecodeLocalFilename(name);
    const TDateTime when = EncodeDateTime(2021, 3, 4, 5, 6, 7, 0);
    const qint64 expected = DateTimeToQt(when).toSecsSinceEpoch();

    TransferLocal::TReplaceFile file(path);
    file.Device().write("data");
    file.Commit(when);
    EXPECT_EQ(ReadAll(name), "data");
    EXPECT_EQ(MTimeSeconds(name), expected);

    const TDateTime later = EncodeDateTime(2022, 1, 2, 3, 4, 5, 0);
    TransferLocal::SetModifiedTime(path, later);
    EXPECT_EQ(MTimeSeconds(name), DateTimeToQt(later).toSecsSinceEpoch());
}
