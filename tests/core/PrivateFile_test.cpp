// Settings, the protocol log and the sync record are created 0600 whatever
// the umask, and a planted link cannot redirect them.
#include "KtxIniFile.h"
#include "KtxPrivateFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// lstat reports a planted link's own mode rather than its target's, and the mask keeps the
// permission, setuid, setgid and sticky bits; a missing path yields 0, so it fails every 0600
// check.
unsigned ModeOf(const QString &Path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The usual umask, under which plain creation gives 0644.
class PrivateFile : public ::testing::Test {
protected:
    // A fixed 022 umask makes plain creation give 0644, so a 0600 result can only come from the
    // private-file calls; TearDown puts the caller's mask back.
    void SetUp() override { FOld = ::umask(022); }
    void TearDown() override { ::umask(FOld); }
    QString Path(const QString &Name) const { return Dir.filePath(Name); }
    QTemporaryDir Dir;
    mode_t FOld = 0;
};

} // namespace

TEST_F(PrivateFile, NewAndExistingFilesEndUpOwnerOnly)
{
    // The "sub" folder does not exist yet, so success here shows the write also creates missing
    // parents.
    ASSERT_TRUE(WritePrivateFile(Path(u"sub/new.txt"_s), "a"));
    EXPECT_EQ(ModeOf(Path(u"sub/new.txt"_s)), 0600u);

    QFile old(Path(u"old.txt"_s));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    // The file must start at 0644, otherwise the later 0600 would not prove that an existing file
    // was tightened.
    ASSERT_EQ(ModeOf(old.fileName()), 0644u);
    ASSERT_TRUE(WritePrivateFile(old.fileName(), "b"));
    EXPECT_EQ(ModeOf(old.fileName()), 0600u) << "rewritten";

    QFile log(Path(u"log.txt"_s));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    // The file already exists and no create flag is passed, yet its mode is still lowered.
    const int fd = OpenPrivateFile(log.fileName(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ModeOf(log.fileName()), 0600u) << "opened: tightened";

    const int fresh = OpenPrivateFile(Path(u"fresh.txt"_s), O_WRONLY);
    ASSERT_GE(fresh, 0);
    ::close(fresh);
    EXPECT_EQ(ModeOf(Path(u"fresh.txt"_s)), 0600u);
    // Both patterns match six-character suffixes; an empty listing shows that none of the writes
    // left a side file behind.
    EXPECT_TRUE(QDir(Dir.path()).entryList({u"*.XXXXXX"_s, u"*.??????"_s}, QDir::Files).isEmpty())
        << "no temporary file left";
}

TEST_F(PrivateFile, SettingsFileIsPrivate)
{
    TIniFile ini(Path(u"Veldrun.ini"_s));
    ini.WriteString(u"Profile"_s, u"Server"_s, u"ftp.example.org"_s);
    EXPECT_EQ(ModeOf(Path(u"Veldrun.ini"_s)), 0600u);
}

TEST_F(PrivateFile, LinksAndFoldersAreRefused)
{
    QFile target(Path(u"target"_s));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    ASSERT_TRUE(QFile::link(target.fileName(), Path(u"link"_s)));
    errno = 0;
    // The link is refused with ELOOP instead of being followed; without that, O_TRUNC would empty
    // the target, which the next checks rule out.
    EXPECT_EQ(OpenPrivateFile(Path(u"link"_s), O_WRONLY | O_TRUNC), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(ModeOf(target.fileName()), 0644u) << "the link's target is untouched";
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("keep"));

    ASSERT_TRUE(QDir().mkpath(Path(u"folder"_s)));
    // A directory is refused even for read-only access.
    EXPECT_EQ(OpenPrivateFile(Path(u"folder"_s), O_RDONLY), -1);
}
