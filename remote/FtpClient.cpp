#include "FtpClient.h"

#include "FileNameBytes.h"
#include "KtxLogger.h"
#include "KtxStrings.h"
#include "ListParser.h"
#include "ServerTimeZone.h"

#include <QIODevice>
#include <QScopeGuard>

#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace {

constexpr long ConnectTimeoutSeconds = 5;
// Replies after login may be slower (a server closing a large upload).
constexpr long ReplyTimeoutSeconds = 30;

} // namespace

TFtpClient::TFtpClient(TLogger *ALogger) : TCustomFtpClient(ALogger)
{
    FProtocolName = u"FTP"_s;
}

TFtpClient::~TFtpClient()
{
    FreeHandles();
}

void TFtpClient::FreeHandles()
{
    // The control connection lives in the multi handle's cache; closing that
    // sends QUIT.
    if (FCurl)
        curl_easy_cleanup(FCurl);
    if (FMulti)
        curl_multi_cleanup(FMulti);
    FCurl = nullptr;
    FMulti = nullptr;
}

void TFtpClient::ConfigureClient()
{
    FProtocolName = u"FTP"_s;
    curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FCurl, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
    curl_easy_setopt(FCurl, CURLOPT_FTPPORT, nullptr);    // passive
    curl_easy_setopt(FCurl, CURLOPT_TRANSFERTEXT, 0L);    // binary (TYPE I)
    // One CWD to the file's folder, skipped while the folder stays the same.
    // (NOCWD stalls for a while before each data connection on a reused
    // control connection: 50 ms per small file instead of 3.)
    curl_easy_setopt(FCurl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(FCurl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(FCurl, CURLOPT_USERNAME, FUser.constData());
    curl_easy_setopt(FCurl, CURLOPT_PASSWORD, FPassword.constData());
    curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(FCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT, ConnectTimeoutSeconds);
    // A stalled data connection ends after a minute instead of hanging forever.
    curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_TIME, long(StallLimitSeconds()));
    curl_easy_setopt(FCurl, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(FCurl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(FCurl, CURLOPT_VERBOSE, 1L); // the debug callback needs it
    curl_easy_setopt(FCurl, CURLOPT_DEBUGFUNCTION, &TFtpClient::DebugCallback);
    curl_easy_setopt(FCurl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(FCurl, CURLOPT_READFUNCTION, &TFtpClient::ReadCallback);
    curl_easy_setopt(FCurl, CURLOPT_READDATA, this);
    curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, &TFtpClient::WriteCallback);
    curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(FCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(FCurl, CURLOPT_XFERINFOFUNCTION, &TFtpClient::ProgressCallback);
    curl_easy_setopt(FCurl, CURLOPT_XFERINFODATA, this);
}

bool TFtpClient::Connect(const QString &AServer, const QString &AUsername, const QString &APassword)
{
    FreeHandles();
    FConnected = false;
    FConnectMsg.clear();
    FConnectFailure = cfUnreachable;
    FMlsd = FUtf8 = false;
    FListA = true;
    FStatList = true;
    FReinit = false;
    FSizeIn150 = false;
    FLost = false;
    FConnectionLost = false;
    FHome.clear();
    FCwd.clear();
    FCurl = curl_easy_init();
    FMulti = curl_multi_init();
    if (!FCurl || !FMulti) {
        FreeHandles();
        FConnectMsg = u"Cannot start the FTP library"_s;
        return false;
    }
    QString host;
    int port = 21;
    SplitServer(AServer, 21, host, port);
    // The host goes into a URL: anything that could change what the URL means
    // (a user part, a path, a query) is refused.
    for (QChar c : host) {
        if (c.unicode() <= u' ' || QStringView(u"/@?#%\\[]").contains(c)) {
            FreeHandles();
            return FailConnect(u"Invalid server name: "_s + host);
        }
    }
    if (!UseServerCharset()) {
        FreeHandles();
        return FailConnect(u"Unbekannter Zeichensatz des Servers: "_s + FServerCharset);
    }
    FBaseUrl = "ftp://" + host.toUtf8() + ':' + QByteArray::number(port);
    FUser = AUsername.toUtf8();
    FPassword = APassword.toUtf8();
    ConfigureClient();
    Log(u"Connect to "_s + FProtocolName + u" server "_s + AServer + u" as user "_s + AUsername, ltAction);

    const int rc = Perform(opCommand, QString(), {"*FEAT"});
    FConnectCode = rc;
    if (rc != CURLE_OK) {
        switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_ABORTED_BY_CALLBACK:
            FConnectFailure = cfUnreachable;
            break;
        case CURLE_USE_SSL_FAILED:
            FConnectFailure = cfNoTls;
            break;
        default:
            FConnectFailure = cfRefused;
        }
        if (StoppedByOwnCheck())
            FConnectMsg = CurlMessage(rc);
        else
            FailConnect(CurlMessage(rc));
        FreeHandles();
        return false;
    }
    // curl asks PWD right after login: the login folder.
    char *entry = nullptr;
    if (curl_easy_getinfo(FCurl, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry && entry[0] == '/')
        FHome = IncludeTrailingSlash(FromServer(QByteArray(entry)));
    for (const TReply &r : std::as_const(FReplies)) {
        if (!r.Command.startsWith(u"FEAT"_s))
            continue;
        // The feature lines of the multi-line reply were collected in Text.
        const QStringList lines = r.Text.split(u'\n');
        for (const QString &line : lines) {
            const QString f = line.trimmed().toUpper();
            FMlsd = FMlsd || f == u"MLST"_s || f.startsWith(u"MLST "_s) || f == u"MLSD"_s;
            FUtf8 = FUtf8 || f == u"UTF8"_s;
        }
    }
    curl_easy_setopt(FCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     qMin<long>(ReplyTimeoutSeconds, StallLimitSeconds()));
    // curl counts a data connection's connect time from the start of the
    // operation, so a slow CWD/EPSV exchange would use it up.
    curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT, qMin<long>(ReplyTimeoutSeconds, StallLimitSeconds()));
    FConnected = true;
    FConnectFailure = cfNone;
    // Some servers switch to UTF-8 only when asked; others answer 501 and use
    // it anyway. Those that do not announce it get UTF-8 bytes all the same.
    if (FUtf8 && FCharset.isEmpty())
        Command({"*OPTS UTF8 ON"});
    return true;
}

bool TFtpClient::ConnectKeyFile(const QString &, const QString &, const QString &, const QString &)
{
    Log(u"Connection with key file not supported for classic FTP."_s, ltError);
    return false;
}

void TFtpClient::Disconnect()
{
    if (!FCurl)
        return;
    Log(u"Disconnect from "_s + FProtocolName + u" server"_s, ltAction);
    FreeHandles();
    FConnected = false;
    FLost = false;
}

bool TFtpClient::Connected() const
{
    return FCurl != nullptr && FConnected;
}

QString TFtpClient::ResolveRemoteRoot(const QString &Root)
{
    if (!Connected())
        throw ERemote(NotConnectedText());
    if (FHome.isEmpty() && !Root.startsWith(u'/'))
        throw ERemote(u"The server did not name its login folder; give the remote root as an absolute path"_s);
    return RootBelow(FHome, Root);
}

bool TFtpClient::DoUpload(QIODevice &Data, const QString &RemoteFilename, QString &Error)
{
    FStream = &Data;
    FStreamError = false;
    FMoved = 0;
    const auto done = qScopeGuard([this] { FStream = nullptr; });
    EnsureSession();
    if (!Data.isSequential())
        Data.seek(0);
    const int rc = Perform(opUpload, RemoteFilename);
    Error = FStreamError ? u"Cannot read the data to upload: "_s + Data.errorString() : CurlMessage(rc);
    return rc == CURLE_OK;
}

bool TFtpClient::DoDownload(const QString &RemoteFilename, QIODevice &Dest, QString &Error)
{
    // The size comes with the transfer (SIZE sent by curl, or the 150 reply).
    FStream = &Dest;
    FStreamError = false;
    FMoved = FWritten = 0;
    FAnnounced = -1;
    const auto done = qScopeGuard([this] { FStream = nullptr; });
    EnsureSession();
    int rc = Perform(opDownload, RemoteFilename);
    Error = FStreamError ? u"Cannot write the downloaded data: "_s + Dest.errorString() : CurlMessage(rc);
    // Without SIZE curl cannot tell a cut data connection from the end.
    if (rc == CURLE_OK && !FAborted && FAnnounced >= 0 && FWritten != FAnnounced) {
        rc = CURLE_PARTIAL_FILE;
        Error = u"Download of "_s + RemoteFilename + u" incomplete: "_s + QString::number(FWritten) + u" of "_s
            + QString::number(FAnnounced) + u" bytes"_s;
    }
    if (rc == CURLE_OK)
        FSizeIn150 = FAnnounced >= 0;
    if (FTransferSize <= 0)
        FTransferSize = FWritten;
    return rc == CURLE_OK;
}

long long TFtpClient::AskFile(TOperation Op, int Info, const QString &RemoteFilename, const QString &What)
{
    EnsureSession();
    const int rc = Perform(Op, RemoteFilename);
    QString capital = What;
    capital[0] = capital[0].toUpper();
    if (rc != CURLE_OK)
        throw ERemote(capital + u" of "_s + RemoteFilename + u": "_s + CurlMessage(rc));
    curl_off_t value = -1;
    curl_easy_getinfo(FCurl, CURLINFO(Info), &value);
    if (value < 0)
        throw ERemote(u"The server did not tell the "_s + What + u" of "_s + RemoteFilename);
    return value;
}

qint64 TFtpClient::FileSize(const QString &RemoteFilename)
{
    if (!BeginOperation())
        return -1;
    return AskFile(opSize, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, RemoteFilename, u"size"_s);
}

TDateTime TFtpClient::FileDate(const QString &RemoteFilename)
{
    if (!BeginOperation())
        return 0;
    const long long t = AskFile(opInfo, CURLINFO_FILETIME_T, RemoteFilename, u"date"_s);
    // MDTM is UTC; the engine compares in local time.
    return UtcToLocalDateTime(QDateTime::fromSecsSinceEpoch(t, Qt::UTC));
}

bool TFtpClient::DoDeleteFile(const QString &RemoteFilename)
{
    EnsureSession();
    const TReply r = Command({"*DELE " + ServerBytes(Absolute(RemoteFilename))});
    if (r.Code >= 200 && r.Code < 300)
        return true;
    SetLastError(r.Text.isEmpty() ? u"Delete failed"_s : r.Text);
    return false;
}

bool TFtpClient::DoRenameFile(const QString &FromName, const QString &ToName)
{
    EnsureSession();
    const QByteArray from = ServerBytes(Absolute(FromName));
    const QByteArray to = ServerBytes(Absolute(ToName));
    TReply r = Command({"*RNFR " + from, "*RNTO " + to});
    if (r.Code >= 200 && r.Code < 300)
        return true;
    // The reason is in the reply to RNFR when that was refused already.
    const TReply rnfr = ReplyTo("RNFR");
    if (rnfr.Code != 350 && rnfr.Code != 0)
        r = rnfr;
    // Some servers refuse to rename onto an existing file. Only then (the
    // source exists, the target too) is the target moved aside.
    const bool sourceOk = rnfr.Code == 350;
    if (sourceOk && Command({"*SIZE " + to}).Code == 213) {
        TReply last;
        const TRenameSteps steps{[&](const QByteArray &A, const QByteArray &B) {
                                     last = Command({"*RNFR " + A, "*RNTO " + B});
                                     return last.Code / 100 == 2;
                                 },
                                 [&](const QByteArray &Name) { Command({"*DELE " + Name}); }, [&] { r = last; }};
        if (RenameMovingAside(from, to, steps) == arDone)
            return true;
    }
    SetLastError(r.Text.isEmpty() ? u"Rename failed"_s : r.Text);
    return false;
}

void TFtpClient::MkDir(const QString &RemoteDir)
{
    if (!BeginOperation()) {
        if (FLost)
            throw ERemote(LostText(u"Cannot make folder "_s + RemoteDir));
        return;
    }
    Log(u"Make remote folder "_s + RemoteDir, ltInfo);
    EnsureSession();
    QString dir = Absolute(RemoteDir);
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    const TReply r = Command({"*MKD " + ServerBytes(dir)});
    if (r.Code < 200 || r.Code >= 300)
        throw ERemote(r.Text.isEmpty() ? u"Cannot make folder "_s + RemoteDir : CleanMessage(r.Text));
}

QString TFtpClient::StatListing(const QByteArray &Dir)
{
    // The whole reply counts against the reply timeout: a large folder on a
    // slow link gets the stall limit.
    curl_easy_setopt(FCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(StallLimitSeconds()));
    // A reply larger than curl takes as one (vsftpd past about 3,000
    // entries) makes curl drop the connection; that is no sign of a server
    // gone, and curl logs in again for the listing that follows.
    FStatProbe = true;
    const int rc = Perform(opCommand, QString(), {"*STAT -a " + Dir});
    FStatProbe = false;
    if (FCurl)
        curl_easy_setopt(FCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         qMin<long>(ReplyTimeoutSeconds, StallLimitSeconds()));
    if (rc != CURLE_OK) {
        if (FCancelled)
            throw ERemote(u"Cannot list "_s + FromServer(Dir) + u": "_s + CurlMessage(rc));
        Log(u"STAT -a "_s + FromServer(Dir) + u": "_s + CurlMessage(rc) + u"; listing over a data connection"_s,
            ltInfo);
        FStatList = false;
        return {};
    }
    const TReply r = ReplyTo("STAT");
    if (r.Code == 500 || r.Code == 502 || r.Code == 504)
        FStatList = false;
    if (r.Code / 100 != 2)
        return {};
    // "213-Status follows:", the lines, "213 End of status".
    QStringList lines = r.Text.split(u'\n');
    if (lines.size() < 3)
        return {};
    lines.removeFirst();
    lines.removeLast();
    return lines.join(u'\n');
}

void TFtpClient::DirList(const QString &RemoteDir, TDirList &TargetList)
{
    Log(u"List remote folder "_s + RemoteDir, ltAction);
    TargetList.Clear();
    const QString dir = IncludeTrailingSlash(RemoteDir);
    EnsureSession();
    QByteArray listing;
    QString refusal;
    bool truncated = false;
    // The folder goes with the listing command, which spares the CWD into it
    // (a round trip per folder). MLSD takes a path as it is; many servers read
    // LIST's argument as a pattern, and some hand it to ls, which splits it
    // at blanks: such a folder is still entered first.
    const QByteArray absolute = ServerBytes(Absolute(dir));
    const bool byPath = FMlsd || (!absolute.contains('*') && !absolute.contains('?') && !absolute.contains('[')
                                     && !absolute.contains('\\') && !absolute.contains(' '));
    // curl reads a 450 reply to a listing as "no files" and reports success;
    // here every error reply means the folder could not be read.
    auto list = [&](const char *Verb) {
        listing.clear();
        refusal.clear();
        FLineStart = 0;
        FSkippingLine = false;
        FOverlongLines.clear();
        FSink = &listing;
        FStream = nullptr;
        const QByteArray request = byPath ? QByteArray(Verb) + ' ' + absolute : QByteArray(Verb);
        curl_easy_setopt(FCurl, CURLOPT_CUSTOMREQUEST, request.constData());
        int rc = Perform(opList, byPath ? QString() : dir);
        FSink = nullptr;
        const TReply reply = ReplyTo(QByteArray(Verb).split(' ').first().constData());
        // vsftpd answers a folder it may enter but not read with "226 Transfer
        // done (but failed to open directory)" and an empty listing.
        if (rc == CURLE_OK
            && (reply.Code >= 400 || reply.Text.contains(u"failed to open directory"_s, Qt::CaseInsensitive))) {
            refusal = CleanMessage(reply.Text);
            rc = CURLE_FTP_COULDNT_RETR_FILE;
        }
        // pure-ftpd ends a listing it cut at its limit with "226 Output
        // truncated to 10000 matches": the files past the cut would look
        // deleted on the server.
        truncated = rc == CURLE_OK && reply.Text.contains(u"truncated"_s, Qt::CaseInsensitive);
        if (truncated) {
            refusal = u"Auflistung vom Server gek\u00FCrzt ("_s + CleanMessage(reply.Text) + u')';
            rc = CURLE_FTP_COULDNT_RETR_FILE;
        }
        return rc;
    };
    // Servers without MLSD may send the lines of "LIST -a" in the reply to
    // STAT. That is trusted only when it shows the folder itself as ".":
    // some servers describe the folder instead of listing it, and a missing
    // or unreadable one gives no lines, which LIST then tells apart.
    TListing parsed;
    bool got = false;
    if (!FMlsd && FListA && byPath && FStatList) {
        const QString text = StatListing(absolute);
        if (!text.isNull()) {
            parsed = ParseListing(text, false, QDateTime::currentDateTimeUtc());
            got = std::any_of(parsed.Items.cbegin(), parsed.Items.cend(),
                              [](const TListItem &I) { return I.Name == u"."_s; });
            if (!got && (!parsed.Items.isEmpty() || !parsed.Unknown.isEmpty()))
                FStatList = false;
        }
    }
    int rc = CURLE_OK;
    if (!got) {
        if (FMlsd) {
            rc = list("MLSD");
        } else if (FListA) {
            // "-a" shows dot-files (.htaccess) that plain LIST hides on many servers.
            rc = list("LIST -a");
            if (rc != CURLE_OK && rc != CURLE_ABORTED_BY_CALLBACK && !truncated) {
                rc = list("LIST");
                if (rc == CURLE_OK)
                    FListA = false;
            }
        } else {
            rc = list("LIST");
        }
    }
    if (rc != CURLE_OK)
        throw ERemote(u"Cannot list "_s + dir + u": "_s + (refusal.isEmpty() ? CurlMessage(rc) : refusal));
    if (!got) {
        parsed = ParseListing(FromServer(listing), FMlsd, QDateTime::currentDateTimeUtc());
        for (const QByteArray &start : std::as_const(FOverlongLines))
            parsed.Unknown << FromServer(start) + u"\u2026 (longer than 64 KiB)"_s;
    }
    if (!FMlsd)
        ReadListTimesInZone(parsed.Items, FServerTimeZone);
    constexpr qsizetype ShownUnknown = 5;
    for (qsizetype i = 0; i < qMin(ShownUnknown, parsed.Unknown.size()); ++i)
        Log(u"Unreadable line in the listing of "_s + dir + u": \""_s + PrintableText(parsed.Unknown[i], 200) + u'"',
            ltWarning);
    if (parsed.Unknown.size() > ShownUnknown)
        Log(QString::number(parsed.Unknown.size() - ShownUnknown) + u" more unreadable lines in the listing of "_s + dir,
            ltWarning);
    // Lines that all failed to parse are not an empty folder: acting on that
    // picture would upload over, or delete, what we could not see.
    if (parsed.Items.isEmpty() && !parsed.Unknown.isEmpty())
        throw ERemote(u"Cannot list "_s + dir + u": no line of the listing could be read"_s);
    if (parsed.Items.isEmpty() && !FMlsd) {
        // LIST of a missing folder gives an empty listing on some servers
        // (vsftpd): tell it from an empty folder by changing into it. curl
        // does that itself, so it knows where the connection is afterwards.
        bool failed = false;
        QString why;
        if (Absolute(dir) != FCwd) {
            const int crc = Perform(opCommand, dir);
            const TReply into = ReplyTo("CWD");
            failed = crc != CURLE_OK;
            why = into.Code >= 400 ? into.Text : CurlMessage(crc);
        } else {
            // curl skips the CWD into the folder it believes it is in.
            const TReply into = Command({"*CWD " + absolute});
            failed = into.Code / 100 != 2;
            why = into.Text;
        }
        if (failed)
            throw ERemote(u"Cannot list "_s + dir + u": "_s + CleanMessage(why));
    }
    for (const TListItem &item : parsed.Items) {
        if (HasUndecodedBytes(item.Name))
            Log(u"Name in "_s + dir + u" ist kein g\u00FCltiges UTF-8 und bleibt unangetastet: "_s
                    + EscapeUndecodedBytes(item.Name),
                ltWarning);
        AddListedEntry(TargetList, dir, item.Name, item.Size, item.Timestamp, item.FileType);
    }
}

bool TFtpClient::RemoveEmptyDir(const QString &RemoteDir)
{
    if (!BeginOperation())
        return false;
    Log(u"Remove remote folder "_s + RemoteDir, ltInfo);
    EnsureSession();
    QString dir = Absolute(RemoteDir);
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    const TReply r = Command({"*RMD " + ServerBytes(dir)});
    return r.Code >= 200 && r.Code < 300;
}
