// A whole comparison and run driven through the main window against a real
// FTP server. With VELDRUN_SCREENSHOT_DIR set it also saves pictures of the
// window after the comparison, during the run and after it (scripts/screenshots-main).
#include "Main.h"

#include "KtxMisc.h"
#include "TestServers.h"
#include "VrcGrid.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Saves a PNG of the widget, named Name, into the directory given by VELDRUN_SCREENSHOT_DIR. It
// does nothing when the variable is unset or empty. Pending events are handled first, so the grab
// shows the latest repaint.
void Shot(QWidget *W, const QString &Name)
{
    const QString Dir = qEnvironmentVariable("VELDRUN_SCREENSHOT_DIR");
    if (Dir.isEmpty())
        return;
    QApplication::processEvents();
    W->grab().save(Dir + u'/' + Name + u".png"_s);
}

// The window, with a look at the progress as the engine reports it.
class TWatchedMain : public TFrmMain {
public:
    // Counts progress reports, for the check that a run reports more than twice.
    int ProgressCalls = 0;
    // Limits the picture taken during the run to one.
    bool ShotTaken = false;
    void ShowProgress(const TProgressFigures &Figures) override
    {
        // The base class updates the window first, so the picture shows the figures just reported.
        TFrmMain::ShowProgress(Figures);
        ++ProgressCalls;
        // The first report at 40 percent or more takes the picture; ShotTaken makes every later
        // report skip it.
        if (!ShotTaken && Figures.AllPercent >= 40) {
            ShotTaken = true;
            Shot(this, u"main-2-during-run"_s);
        }
    }
};

// Creates the parent folders, writes Data, and then sets the modification time. It returns false
// on any failed step, including a write shorter than Data. QFileDevice::setFileTime works on an
// open file, hence the second open after close.
bool WriteLocal(const QString &Path, const QByteArray &Data, const QDateTime &Modified)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile F(Path);
    if (!F.open(QIODevice::WriteOnly) || F.write(Data) != Data.size())
        return false;
    F.close();
    if (!F.open(QIODevice::ReadWrite))
        return false;
    return F.setFileTime(Modified, QFileDevice::FileModificationTime);
}

// Settings, configuration and state of the test's own.
void UseSettingsIn(const QTemporaryDir &Dir)
{
    // Sends settings and state into the temporary directory and creates the ini-backed settings
    // under the application name.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath(u"config"_s)));
    qputenv("VELDRUN_HOME", QFile::encodeName(Dir.path()));
    SetAppInfo(u"Veldrun"_s, u"Veldrun"_s, u"2.0.2"_s, QString());
    CreateSettings(u"Software/Orvelle/Veldrun"_s, true, Dir.filePath(u"Veldrun.ini"_s));
}

} // namespace

// Drives a whole comparison and run through the window's own actions and buttons, then runs a
// second comparison to see that nothing is left to do.
TEST(MainWindowRun, ComparisonAndRunThroughTheWindow)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    UseSettingsIn(Dir);

    const QString Local = Dir.filePath(u"lokal"_s);
    // Old is three days back and New one hour back. gleich.txt has the same content and the same
    // old time on both sides, so it stays unchanged. neu.txt and daten/bild.bin exist only
    // locally, and alt/vom-server.txt only on the server.
    const QDateTime Old = QDateTime::currentDateTime().addDays(-3);
    const QDateTime New = QDateTime::currentDateTime().addSecs(-3600);
    // 8 MiB of 'x'. After the run its size is compared byte for byte with the copy in the server's
    // folder.
    QByteArray Big(8 * 1024 * 1024, 'x');
    ASSERT_TRUE(WriteLocal(Local + u"/neu.txt"_s, "neu", New));
    ASSERT_TRUE(WriteLocal(Local + u"/daten/bild.bin"_s, Big, New));
    ASSERT_TRUE(WriteLocal(Local + u"/gleich.txt"_s, "gleich", Old));
    ASSERT_TRUE(Server.WriteFile(u"gleich.txt"_s, "gleich", Old));
    ASSERT_TRUE(Server.WriteFile(u"alt/vom-server.txt"_s, "vom server", New));

    {
        THomeProfile P;
        P.Name = u"Demo"_s;
        P.Server = Server.Server();
        P.User = Server.User();
        P.LocalRoot = Local;
        P.RemoteRoot = Server.RemoteRoot();
        P.SaveToFile();
    }
    QStringList Messages;
    SetMsgBoxProcs(nullptr, nullptr, [&](const QString &Headline, const QString &Text, const QString &, int, QObject *) {
        Messages << Headline + Text;
        return 1;
    });

    {
        TWatchedMain Frm;
        // Counts password requests; the second comparison expects the count still at 1.
        int Prompts = 0;
        Frm.PasswordPrompt = [&](const QString &) {
            ++Prompts;
            return Server.Password();
        };
        // A fixed size gives every screenshot the same frame.
        Frm.resize(1000, 700);
        Frm.show();
        ASSERT_NE(Frm.Engine().CurProfile(), nullptr);

        Frm.ActCompare->trigger();
        EXPECT_EQ(Prompts, 1);
        EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u" / "_s).toStdString();
        // Four rows: one download, two uploads and the unchanged gleich.txt.
        ASSERT_EQ(Frm.View->Rows(), 4) << Frm.MmoLog->toPlainText().toStdString();
        QStringList Rows;
        for (int R = 0; R < Frm.View->Rows(); ++R)
            Rows << Frm.View->GetCell(R, ColFilename).toString() + u'=' + Frm.View->GetCell(R, ColAction).toString();
        EXPECT_EQ(Rows.join(u" | "_s).toStdString(),
                  "alt/vom-server.txt=Saugen | neu.txt=Pumpen | daten/bild.bin=Pumpen | gleich.txt=\u00b7")
            << "work first, grouped by action, unchanged last";
        // Two files go up, neu.txt and daten/bild.bin.
        EXPECT_EQ(Frm.LblFilesAction[acPump]->text(), u"2"_s);
        EXPECT_FALSE(Frm.Engine().TransferRunning());
        EXPECT_TRUE(Frm.ActStart->isEnabled());
        EXPECT_FALSE(Frm.MmoLog->toPlainText().isEmpty()) << "the operation logs into the pane";
        Shot(&Frm, u"main-1-after-comparison"_s);

        // The checks right after the click show that the run has finished by the time click
        // returns.
        Frm.BtnGo->click();
        EXPECT_GT(Frm.ProgressCalls, 2);
        EXPECT_EQ(Messages, QStringList{u"Übertragung erfolgreich"_s});
        // Three files are done: two uploads and one download. The unchanged file is not counted.
        EXPECT_EQ(Frm.LblCurFilename->text(), u"Fertig: 3 erledigt"_s) << "the summary stays in the window";
        EXPECT_EQ(Frm.LblFilesAction[acPump]->text(), CountText(0)) << "the statistics show what is left";
        // Only the first three rows, the ones that had work, are expected to read OK.
        for (int R = 0; R < 3; ++R)
            EXPECT_EQ(Frm.View->GetCell(R, ColResult).toString(), u"OK"_s) << R;
        // The uploaded file on the server must have the full 8 MiB.
        EXPECT_EQ(QFileInfo(Server.LocalPath(u"daten/bild.bin"_s)).size(), Big.size());
        EXPECT_TRUE(QFileInfo::exists(Local + u"/alt/vom-server.txt"_s));
        EXPECT_FALSE(Frm.Engine().TransferRunning());
        EXPECT_FALSE(Frm.BtnCancelTransfer->isEnabled());
        EXPECT_EQ(Frm.windowTitle(), u"Veldrun 2.0.2 \u2013 Demo"_s);
        Shot(&Frm, u"main-3-after-run"_s);

        // A second comparison finds nothing to do.
        Messages.clear();
        Frm.ActCompare->trigger();
        EXPECT_EQ(Prompts, 1) << "the password typed stays with the profile object";
        EXPECT_EQ(Messages, QStringList{u"Alle Dateien sind synchron."_s});
    }
    FreeSettings();
    ResetServices();
}

// The grid of one profile is never run on another's server: picking the other
// profile empties it, and Start then has nothing to do.
TEST(MainWindowRun, AnotherProfilesServerNeverGetsTheFirstOnesDeletions)
{
    // Both servers hold the same twelve names. The content "first" is 5 bytes long and "second" is
    // 6, so a file's size tells which server it came from.
    TestFtpServer First;
    TestFtpServer Second;
    VELDRUN_REQUIRE_SERVER(First);
    VELDRUN_REQUIRE_SERVER(Second);
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    UseSettingsIn(Dir);
    QDir().mkpath(Dir.filePath(u"lokal"_s));
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(First.WriteFile(u"f%1.txt"_s.arg(i), "first"));
        ASSERT_TRUE(Second.WriteFile(u"f%1.txt"_s.arg(i), "second"));
    }
    // Both profiles share one empty local root and have DeleteRemote set. Comparing profile A
    // therefore lists all twelve of its remote files.
    for (const auto &[Name, Server] : {std::pair{u"A"_s, &First}, std::pair{u"B"_s, &Second}}) {
        THomeProfile P;
        P.Name = Name;
        P.Server = Server->Server();
        P.User = Server->User();
        P.LocalRoot = Dir.filePath(u"lokal"_s);
        P.RemoteRoot = Server->RemoteRoot();
        P.DeleteRemote = true;
        P.SaveToFile();
    }
    QStringList Messages;
    SetMsgBoxProcs(nullptr, nullptr, [&](const QString &Headline, const QString &Text, const QString &, int, QObject *) {
        Messages << Headline + Text;
        return 1;
    });
    {
        TFrmMain Frm;
        Frm.PasswordPrompt = [&](const QString &) { return First.Password(); };
        Frm.show();
        Frm.LstProfiles->setCurrentRow(0);
        ASSERT_EQ(Frm.Engine().CurProfile()->Name, u"A"_s);
        Frm.ActCompare->trigger();
        ASSERT_EQ(Frm.View->Rows(), 12) << Frm.MmoLog->toPlainText().toStdString();

        Frm.LstProfiles->setCurrentRow(1);
        ASSERT_EQ(Frm.Engine().CurProfile()->Name, u"B"_s);
        // Picking B must clear A's twelve rows before Start can be clicked.
        EXPECT_EQ(Frm.View->Rows(), 0);
        Frm.PasswordPrompt = [&](const QString &) { return Second.Password(); };
        Frm.BtnGo->click();
        // Every file on the second server still has 6 bytes, the length of "second", so none was
        // deleted or overwritten.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(QFileInfo(Second.LocalPath(u"f%1.txt"_s.arg(i))).size(), 6) << i;
    }
    FreeSettings();
    ResetServices();
}
