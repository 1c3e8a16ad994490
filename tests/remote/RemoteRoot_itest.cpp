// Empty and relative remote roots are resolved against the login folder, and
// every command then names its file by the absolute path, whatever folder an
// earlier command changed into.
#include "FtpClient.h"
#include "SftpClient.h"
#include "TestServers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <pwd.h>

using namespace Qt::StringLiterals;

// The folders sub/dir and elsewhere/sub/dir hold the same relative names. A command that was read
// against whatever folder the server last changed into would land under elsewhere, and the
// LocalPath checks below would catch it.
TEST(RemoteRoot, FtpResolvesAgainstTheLoginFolderAndEveryCommandStaysThere)
{
    TestVsftpd server;
    VELDRUN_REQUIRE_SERVER(server);
    ASSERT_TRUE(server.MakeDir(u"sub/dir"_s));
    ASSERT_TRUE(server.MakeDir(u"elsewhere/sub/dir"_s));
    TFtpClient client(nullptr);
    // Resolving needs a live connection: before Connect the call throws ERemote and gives no
    // guess.
    EXPECT_THROW(client.ResolveRemoteRoot(QString()), ERemote) << "not connected";
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));

    const QString home = server.RemoteRoot(); // vsftpd's local_root is the login folder
    // An empty name and "." both give the login folder itself. Results end in a slash: "sub/dir"
    // and "./sub/dir/" both become home + "sub/dir/", with the leading "./" dropped.
    EXPECT_EQ(client.ResolveRemoteRoot(QString()), home);
    EXPECT_EQ(client.ResolveRemoteRoot(u"."_s), home);
    EXPECT_EQ(client.ResolveRemoteRoot(u"sub/dir"_s), home + u"sub/dir/"_s);
    EXPECT_EQ(client.ResolveRemoteRoot(u"./sub/dir/"_s), home + u"sub/dir/"_s);
    // An absolute root is kept as given, with only a trailing slash added. It is never put under
    // the login folder.
    EXPECT_EQ(client.ResolveRemoteRoot(u"/srv/x"_s), u"/srv/x/"_s);

    // Relative names mean the login folder even after a listing changed into
    // another folder that holds the same names.
    TDirList list;
    // After this listing, a relative "sub/dir" read from elsewhere/sub/ would be
    // elsewhere/sub/sub/dir, which does not exist. The upload must still reach home's sub/dir.
    client.DirList(home + u"elsewhere/sub/"_s, list);
    ASSERT_TRUE(client.Upload(u"x"_s, u"sub/dir/a.part"_s, {}, TTextEncoding()));
    EXPECT_TRUE(QFile::exists(server.LocalPath(u"sub/dir/a.part"_s)));
    // Listing elsewhere/ makes the relative trap sharper: there, "sub/dir" exists, but a.part was
    // never put into it, so a rename read relatively would fail.
    client.DirList(home + u"elsewhere/"_s, list);
    EXPECT_TRUE(client.RenameFile(u"sub/dir/a.part"_s, u"sub/dir/a"_s)) << client.LastError().toStdString();
    EXPECT_TRUE(QFile::exists(server.LocalPath(u"sub/dir/a"_s)));
    client.DirList(home + u"elsewhere/sub/"_s, list);
    // A date above 0 shows that the file was found under the login folder, not looked up relative
    // to the listed folder.
    EXPECT_GT(client.FileDate(u"sub/dir/a"_s), 0);
    client.MkDir(u"sub/new"_s);
    EXPECT_TRUE(QDir(server.LocalPath(u"sub/new"_s)).exists());
    // The folder with the same names is checked as well, so that a MkDir that went to the wrong
    // tree is caught.
    EXPECT_FALSE(QDir(server.LocalPath(u"elsewhere/sub/new"_s)).exists());
    client.DirList(home + u"elsewhere/"_s, list);
    // This is the last step after yet another listing. The file must vanish from the login
    // folder's copy.
    EXPECT_TRUE(client.DeleteFile(u"sub/dir/a"_s)) << client.LastError().toStdString();
    EXPECT_FALSE(QFile::exists(server.LocalPath(u"sub/dir/a"_s)));
}

TEST(RemoteRoot, SftpResolvesAgainstTheHomeFolder)
{
    TestSshd server;
    VELDRUN_REQUIRE_SERVER(server);
    const passwd *pw = ::getpwnam(server.User().toUtf8().constData());
    ASSERT_NE(pw, nullptr);
    const QString home = QDir(QFile::decodeName(pw->pw_dir)).canonicalPath() + u'/';
    TSftpClient client(nullptr);
    client.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);
    EXPECT_THROW(client.ResolveRemoteRoot(QString()), ERemote) << "not connected";
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));

    EXPECT_EQ(client.ResolveRemoteRoot(QString()), home);
    const QString name = u"veldrun-root-"_s + QString::number(QRandomGenerator::global()->generate(), 16);
    const QString root = client.ResolveRemoteRoot(name + u"/sub"_s);
    EXPECT_EQ(root, home + name + u"/sub/"_s);
    EXPECT_EQ(client.ResolveRemoteRoot(server.RemoteRoot()), server.RemoteRoot());

    client.MkDir(home + name);
    client.MkDir(root);
    EXPECT_TRUE(client.Upload(u"x"_s, root + u"f.txt"_s, {}, TTextEncoding())) << client.LastError().toStdString();
    EXPECT_TRUE(QFile::exists(home + name + u"/sub/f.txt"_s));
    QDir(home + name).removeRecursively();
}
