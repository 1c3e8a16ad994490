// The protocol log names servers, users and files: owner only, whatever the umask.
#include "KtxFileLogger.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// Writes one log line into a new file and then appends to a file left readable by others, with
// umask 022 set; both times the file must end up with mode 0600.
TEST(FileLoggerMode, LogFileIsOwnerOnlyNewOrAppended)
{
    const mode_t old = ::umask(022);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"FTP-Protokoll.txt"_s);
    auto mode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
    };
    { TFileLogger(path).Log(u"USER anna"_s, ltSend); }
    EXPECT_EQ(mode(), 0600u);
    // Adds read permission for others, so the appending logger must tighten an existing file's
    // mode, not only set it when it creates the file.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    { TFileLogger(path, true).Log(u"again"_s, ltInfo); }
    EXPECT_EQ(mode(), 0600u) << "a log left readable by an older version is tightened";
    ::umask(old);
}
