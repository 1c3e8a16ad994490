// What the user reads outside the program's windows names all three kinds of
// connection wherever it names two: FTPS is no footnote.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

TEST(ProductTexts, FtpsIsNamedWhereFtpAndSftpAre)
{
    // "FTP oder SFTP", "FTP- oder SFTP-Server", "FTP and SFTP", ...
    const QRegularExpression TwoOfThree(u"\\bFTP-? (oder|und|or|and) SFTP"_s);
    for (const char *File : {"docs/veldrun.htm", "data/veldrun.1", "data/veldrun.desktop",
                             "data/org.orvelle.Veldrun.metainfo.xml", "cmake/Install.cmake", "ui/About.cpp",
                             "app/CommandLine.cpp", "README.md"}) {
        QFile F(QStringLiteral(VELDRUN_SOURCE_DIR "/") + QString::fromLatin1(File));
        ASSERT_TRUE(F.open(QIODevice::ReadOnly)) << File;
        const QString Text = QString::fromUtf8(F.readAll());
        const QRegularExpressionMatch M = TwoOfThree.match(Text);
        EXPECT_FALSE(M.hasMatch()) << File << ": " << Text.mid(M.capturedStart() - 40, 100).toStdString();
    }
}

} // namespace
