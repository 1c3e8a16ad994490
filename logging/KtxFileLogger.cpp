/*
 * Implements the file output of the logger. The constructor turns a code page number into a text
 * encoder, resolves the program-folder prefix and opens the file. Every later call encodes its
 * text with that one encoder and writes the bytes straight to the descriptor. WriteLine and
 * Separator both pass through WriteText, which keeps writing until all bytes are out, retries
 * interrupted writes and raises EInOutError on any other failure.
 */
#include "KtxFileLogger.h"

#include "KtxPrivateFile.h"

#include "KtxFiles.h"
#include "KtxMisc.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString LineBreak = u"\r\n"_s;

// Maps a Windows code page number to a codec name that QStringEncoder accepts, and an empty name
// to the system's encoding; for example 1252 gives "windows-1252" and 437 falls through to
// "cp437".
QByteArray CodePageName(int CodePage)
{
    switch (CodePage) {
    case 0: return QByteArray(); // the system's encoding
    case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "US-ASCII";
    case 28591: return "ISO-8859-1";
    default: break;
    }
    // 28591 was handled above, so this covers 28592 to 28605; for example 28605 - 28590 = 15 gives
    // "ISO-8859-15".
    if (CodePage > 28591 && CodePage <= 28605)
        return "ISO-8859-" + QByteArray::number(CodePage - 28590);
    if ((CodePage >= 1250 && CodePage <= 1258) || CodePage == 874)
        return "windows-" + QByteArray::number(CodePage);
    return "cp" + QByteArray::number(CodePage);
}

QStringEncoder MakeEncoder(int CodePage, const QString &Filename)
{
    const QByteArray Name = CodePageName(CodePage);
    QStringEncoder Encoder = Name.isEmpty() ? QStringEncoder(QStringConverter::System)
                                            : QStringEncoder(Name.constData());
    // An unknown name yields an invalid encoder; raising here stops the constructor before any
    // file is opened or truncated.
    if (!Encoder.isValid())
        throw EInOutError(EINVAL, Filename);
    return Encoder;
}

} // namespace

TFileLogger::TFileLogger(const QString &Filename, bool DoAppend, int CodePage)
    : FFilename(Filename)
{
    // The five-character prefix is compared without case, so ":EXE/log.txt" becomes
    // ProgramFolder() + "log.txt".
    const QString Macro = FFilename.left(5);
    if (Macro.compare(u":exe/"_s, Qt::CaseInsensitive) == 0 || Macro.compare(u":exe\\"_s, Qt::CaseInsensitive) == 0)
        FFilename = ProgramFolder() + FFilename.mid(5);
    FEncoder = MakeEncoder(CodePage, FFilename);

    // Appending needs an existing file; otherwise the open truncates.
    const bool Append = DoAppend && QFileInfo::exists(FFilename);
    // The protocol names servers, users and every listed file.
    FHandle = OpenPrivateFile(FFilename, O_WRONLY | (Append ? O_APPEND : O_TRUNC));
    if (FHandle < 0)
        throw EInOutError(errno, FFilename);
    // A constructor that throws runs no destructor, so the handle must be closed here before the
    // error propagates.
    if (Append) {
        try {
            WriteText(LineBreak);
        } catch (...) {
            ::close(FHandle);
            throw;
        }
    }
}

TFileLogger::~TFileLogger()
{
    // Every line was handed to the system when it was logged, so a failing
    // close loses nothing that could still be reported here.
    if (FHandle >= 0)
        ::close(FHandle);
}

void TFileLogger::WriteText(const QString &Text)
{
    // The whole text is encoded at once; write may take fewer bytes than offered, so Data and Left
    // advance by what was actually written.
    const QByteArray Bytes = FEncoder.encode(Text);
    const char *Data = Bytes.constData();
    qsizetype Left = Bytes.size();
    while (Left > 0) {
        const ssize_t Written = ::write(FHandle, Data, size_t(Left));
        if (Written < 0) {
            if (errno == EINTR)
                continue;
            throw EInOutError(errno, FFilename);
        }
        Data += Written;
        Left -= Written;
    }
}

void TFileLogger::WriteLine(const QString &Text, TLogType LogType)
{
    // An empty info line becomes a bare line break, without the marker and blanks.
    if (Text.isEmpty() && LogType == ltInfo)
        WriteText(LineBreak);
    else
        WriteText(PrefixLines(LogTypeMarker(LogType) + u"  "_s, Text) + LineBreak);
}

void TFileLogger::Separator()
{
    WriteText(LineBreak + LineBreak + QString(80, u'=') + LineBreak + LineBreak + LineBreak);
}
