/*
 * Checks that TProfileLock lets only one run at a time work on a given pair of local and remote
 * trees, whatever the profile is called or however its roots and server are spelled. Each test
 * works in a fixture that points XDG_STATE_HOME and XDG_RUNTIME_DIR into a temporary folder
 * through TEnv, which puts the variables back when it goes out of scope. Acquire answers lrTaken,
 * lrBusy or lrFailed, and Release gives the lock up. Key and LockPaths expose the lock file's
 * location, so the tests can check where it goes and plant things there.
 */
#include "Bib.h"
#include "ProfileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Sets or clears an environment variable for one scope.
class TEnv {
public:
    // FHad is read separately because qgetenv gives an empty array both for an unset variable and
    // for one set to empty, and the destructor must restore whichever it was.
    TEnv(const char *Name, const std::optional<QString> &Value)
        : FName(Name), FHad(qEnvironmentVariableIsSet(Name)), FOld(qgetenv(Name))
    {
        if (Value)
            qputenv(Name, QFile::encodeName(*Value));
        else
            qunsetenv(Name);
    }
    ~TEnv()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // string literal.
    const char *FName;
    bool FHad;
    QByteArray FOld;
};

// A state folder and a runtime folder of their own, and a local tree.
class ProfileLock : public testing::Test {
protected:
    QString Path(const QString &Name) const { return Dir.filePath(Name); }
    THomeProfile Profile(const QString &Name, const QString &Local) const
    {
        THomeProfile P;
        P.Name = Name;
        P.Server = u"files.example.org"_s;
        P.User = u"anna"_s;
        P.RemoteRoot = u"/www"_s;
        P.LocalRoot = Local;
        return P;
    }
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(Path(u"site"_s)));
        ASSERT_TRUE(QDir().mkpath(Path(u"run"_s)));
    }

    QTemporaryDir Dir;
    // Members are built in declaration order, so Dir exists before State and Runtime read its
    // path. They are destroyed in reverse order, so the variables are restored before the folder
    // goes.
    TEnv State{"XDG_STATE_HOME", Dir.filePath(u"state"_s)};
    TEnv Runtime{"XDG_RUNTIME_DIR", Dir.filePath(u"run"_s)};
};

TEST_F(ProfileLock, ProfilesOnTheSameTreesExcludeEachOther)
{
    // A second spelling of the same local root, used by the symlink case below.
    ASSERT_TRUE(QFile::link(Path(u"site"_s), Path(u"link"_s)));
    const THomeProfile First = Profile(u"Site"_s, Path(u"site"_s));
    struct {
        const char *Why;
        THomeProfile Second;
    } Cases[] = {
        {"another profile name", Profile(u"Copy of site"_s, Path(u"site"_s))},
        {"local root through a symlink", Profile(u"Site"_s, Path(u"link"_s))},
        {"local root with a trailing slash and a dot", Profile(u"Site"_s, Path(u"site/./"_s))},
        {"server with its default port, other case", [&] {
             THomeProfile P = Profile(u"Site"_s, Path(u"site"_s));
             P.Server = u"Files.Example.org:21"_s;
             return P;
         }()},
        {"remote root with a trailing slash", [&] {
             THomeProfile P = Profile(u"Site"_s, Path(u"site"_s));
             P.RemoteRoot = u"/www/"_s;
             return P;
         }()},
    };
    // Each case uses fresh locks. B is busy while A holds First and gets the lock as soon as A
    // releases it, so both profiles lead to the same lock.
    for (const auto &Case : Cases) {
        TProfileLock A, B;
        ASSERT_EQ(A.Acquire(First), TProfileLock::lrTaken) << Case.Why;
        EXPECT_EQ(B.Acquire(Case.Second), TProfileLock::lrBusy) << Case.Why;
        A.Release();
        EXPECT_EQ(B.Acquire(Case.Second), TProfileLock::lrTaken) << Case.Why;
    }
}

// A different local root, or the same local root with a different remote root, is a different pair
// and gets its own lock.
TEST_F(ProfileLock, OtherTreesDoNotWait)
{
    ASSERT_TRUE(QDir().mkpath(Path(u"other"_s)));
    TProfileLock A, B, C;
    ASSERT_EQ(A.Acquire(Profile(u"Site"_s, Path(u"site"_s))), TProfileLock::lrTaken);
    EXPECT_EQ(B.Acquire(Profile(u"Site"_s, Path(u"other"_s))), TProfileLock::lrTaken);
    THomeProfile OtherRoot = Profile(u"Site"_s, Path(u"site"_s));
    OtherRoot.RemoteRoot = u"/backup"_s;
    EXPECT_EQ(C.Acquire(OtherRoot), TProfileLock::lrTaken);
}

// The job runs with XDG_RUNTIME_DIR unset and must still meet the desktop run's lock, in both
// directions. Back restores the runtime folder for the desktop while the job still holds the lock.
TEST_F(ProfileLock, ACronRunWithoutRuntimeFolderMeetsTheDesktopRun)
{
    const THomeProfile P = Profile(u"Site"_s, Path(u"site"_s));
    TProfileLock Desktop;
    ASSERT_EQ(Desktop.Acquire(P), TProfileLock::lrTaken);
    {
        TEnv Cron("XDG_RUNTIME_DIR", std::nullopt);
        TProfileLock Job;
        EXPECT_EQ(Job.Acquire(P), TProfileLock::lrBusy);
    }
    Desktop.Release();
    TEnv Cron("XDG_RUNTIME_DIR", std::nullopt);
    TProfileLock Job;
    ASSERT_EQ(Job.Acquire(P), TProfileLock::lrTaken);
    TEnv Back("XDG_RUNTIME_DIR", Path(u"run"_s));
    EXPECT_EQ(Desktop.Acquire(P), TProfileLock::lrBusy);
}

TEST_F(ProfileLock, NeverInTheSettingsFolderAndNeverDeleted)
{
    // A settings folder nobody can write to, root included.
    TEnv Settings("VELDRUN_HOME", u"/proc/"_s);
    TEnv Cron("XDG_RUNTIME_DIR", std::nullopt);
    const THomeProfile P = Profile(u"Site"_s, Path(u"site"_s));
    // With no runtime folder, the shown result is exactly one lock path, and it lies under the
    // state folder rather than the settings folder.
    const QStringList Files = TProfileLock::LockPaths(TProfileLock::Key(P));
    ASSERT_EQ(Files.size(), 1);
    EXPECT_TRUE(Files.first().startsWith(Path(u"state/Veldrun/"_s))) << Files.first().toStdString();
    {
        TProfileLock Lock;
        QString Error;
        EXPECT_EQ(Lock.Acquire(P, &Error), TProfileLock::lrTaken) << Error.toStdString();
    }
    // Deleting it would let a waiting run and a new one lock two files.
    EXPECT_TRUE(QFileInfo::exists(Files.first()));
}

// A symlink planted at the lock path makes Acquire fail with a message, without creating the
// link's target. A folder there fails too.
TEST_F(ProfileLock, APlantedSymlinkOrForeignFileIsNotALock)
{
    TEnv Cron("XDG_RUNTIME_DIR", std::nullopt);
    const THomeProfile P = Profile(u"Site"_s, Path(u"site"_s));
    const QString LockFile = TProfileLock::LockPaths(TProfileLock::Key(P)).first();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(LockFile).path()));
    ASSERT_TRUE(QFile::link(Path(u"victim"_s), LockFile));

    TProfileLock Lock;
    QString Error;
    EXPECT_EQ(Lock.Acquire(P, &Error), TProfileLock::lrFailed);
    EXPECT_FALSE(Error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path(u"victim"_s))) << "the link was followed";

    ASSERT_TRUE(QFile::remove(LockFile));
    ASSERT_TRUE(QDir().mkpath(LockFile));
    EXPECT_EQ(Lock.Acquire(P, &Error), TProfileLock::lrFailed) << "a folder is no lock file";

    // Handing the file to another owner needs chown, which only root may do, so the last case runs
    // only as root.
    if (::geteuid() != 0)
        return;
    ASSERT_TRUE(QDir().rmdir(LockFile));
    QFile Foreign(LockFile);
    ASSERT_TRUE(Foreign.open(QIODevice::WriteOnly));
    Foreign.close();
    ASSERT_EQ(::chown(QFile::encodeName(LockFile).constData(), 65534, 65534), 0);
    EXPECT_EQ(Lock.Acquire(P, &Error), TProfileLock::lrFailed) << "another user's file";
}

} // namespace
