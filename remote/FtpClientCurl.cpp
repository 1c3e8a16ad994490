// The conversation with the server through curl: setting the handle up for
// one operation, running it in short waits, reading the replies and telling
// a lost connection from a refusal.
#include "FtpClient.h"

#include "FileNameBytes.h"
#include "KtxLogger.h"
#include "KtxStrings.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <curl/curl.h>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace {

// curl does not always wait on a data connection that is still opening; a
// short wait bounds that stall (one download in a few hundred). With reports
// due every 50 ms, no pause between them then exceeds 100 ms, even while no
// byte moves (data connection opening, final reply awaited).
constexpr long WaitMilliseconds = 5;

// Frees a command list however the operation ends.
struct TSlist {
    curl_slist *List = nullptr;
    ~TSlist() { curl_slist_free_all(List); }
    void Add(const QByteArray &Line) { List = curl_slist_append(List, Line.constData()); }
};

int ReplyCode(const QString &Line)
{
    if (Line.size() < 4 || Line[3] != u' ')
        return 0;
    bool ok = false;
    const int code = Line.left(3).toInt(&ok);
    return ok ? code : 0;
}

} // namespace

QByteArray TFtpClient::ServerBytes(const QString &Name) const
{
    if (Name.contains(u'\r') || Name.contains(u'\n') || Name.contains(QChar(0)))
        throw ERemote(u"Invalid character in remote name \""_s + Name + u'"');
    // A listed name that is not UTF-8 would reach the server under another
    // name; it is never acted on.
    if (HasUndecodedBytes(Name))
        throw ERemote(u"Dateiname ist kein g\u00FCltiges UTF-8: "_s + EscapeUndecodedBytes(Name));
    if (FCharset.isEmpty())
        return Name.toUtf8();
    QStringEncoder encoder(FCharset.constData());
    QStringDecoder decoder(FCharset.constData());
    const QByteArray bytes = encoder(Name);
    if (encoder.hasError() || QString(decoder(bytes)) != Name)
        throw ERemote(u"Name im Zeichensatz des Servers ("_s + QString::fromLatin1(FCharset)
                      + u") nicht darstellbar: "_s + Name);
    return bytes;
}

QString TFtpClient::FromServer(const QByteArray &Bytes) const
{
    if (FCharset.isEmpty())
        return DecodeLocalFilename(Bytes);
    QStringDecoder decoder(FCharset.constData());
    return decoder(Bytes);
}

bool TFtpClient::UseServerCharset()
{
    FCharset.clear();
    if (FServerCharset.isEmpty() || FServerCharset.compare(u"UTF-8"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray name = FServerCharset.toLatin1();
    if (!QStringEncoder(name.constData()).isValid())
        return false;
    FCharset = name;
    return true;
}

QString TFtpClient::Absolute(const QString &Path) const
{
    return Path.startsWith(u'/') || FHome.isEmpty() ? Path : FHome + Path;
}

QByteArray TFtpClient::Url(const QString &Path) const
{
    // "%2F" makes the path absolute; each part is escaped so blanks and
    // umlauts survive.
    QByteArray url = FBaseUrl + '/';
    QString rest = Absolute(Path);
    if (rest.startsWith(u'/')) {
        url += "%2F";
        rest.remove(0, 1);
        if (rest.isEmpty())
            return url + '/';
    }
    const QStringList parts = rest.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            url += '/';
        const QByteArray raw = ServerBytes(parts[i]);
        char *escaped = curl_easy_escape(FCurl, raw.constData(), int(raw.size()));
        url += escaped;
        curl_free(escaped);
    }
    return url;
}

QString TFtpClient::CurlMessage(int Code) const
{
    if (FCancelled)
        return u"Cancelled"_s;
    QString msg = QString::fromUtf8(FErrorBuffer);
    if (msg.isEmpty())
        msg = QString::fromUtf8(curl_easy_strerror(CURLcode(Code)));
    // The server's own words say more than curl's summary (e.g. "530 Login incorrect.").
    if (!FReplies.isEmpty() && FReplies.last().Code >= 400 && !msg.contains(FReplies.last().Text))
        msg += u" ("_s + FReplies.last().Text + u')';
    if (FConnectionLost)
        msg = u"Connection to the server lost: "_s + msg;
    return CleanMessage(msg);
}

bool TFtpClient::LostConnection(int Code) const
{
    // "421 Service not available, closing control connection", whatever curl
    // made of it.
    for (const TReply &r : FReplies)
        if (r.Code == 421)
            return true;
    if (Code == CURLE_OK)
        return false;
    // curl keeps the control connection after some failures of a transfer
    // (a data connection closed early): whether the server went with it
    // shows on that connection.
    curl_socket_t control = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(FCurl, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK && control != CURL_SOCKET_BAD) {
        pollfd p{control, POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)
                                     || ::recv(control, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0))
            return true;
    }
    switch (Code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:   // logging in again after a drop
    case CURLE_OPERATION_TIMEDOUT: // no reply, or no data for the stall limit
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return true;
    default:
        return false;
    }
}

int TFtpClient::Perform(TOperation Op, const QString &Path, const QList<QByteArray> &Quote)
{
    FReplies.clear();
    FPendingCommand.clear();
    FErrorBuffer[0] = 0;
    FCancelled = false;
    FConnectionLost = FLost;
    if (FLost || !FCurl) {
        // Once the connection is found dead every further operation fails at
        // once instead of waiting for its own timeout; Connect starts afresh.
        qstrncpy(FErrorBuffer, "no connection", sizeof(FErrorBuffer));
        return CURLE_COULDNT_CONNECT;
    }
    TSlist quote;
    for (const QByteArray &q : Quote)
        quote.Add(q);
    const bool here = Path.isNull();
    const QString path = here ? FCwd : Op == opList ? IncludeTrailingSlash(Path) : Path;
    // An empty path keeps curl from sending any CWD.
    const QByteArray url = path.isEmpty() ? FBaseUrl + '/' : Url(path);
    // Every option that one operation sets is reset here, since the handle is
    // reused; a stale WRITEDATA or NOBODY would corrupt the next operation.
    curl_easy_setopt(FCurl, CURLOPT_URL, url.constData());
    curl_easy_setopt(FCurl, CURLOPT_NOBODY, long(Op == opCommand || Op == opInfo || Op == opSize));
    curl_easy_setopt(FCurl, CURLOPT_FILETIME, long(Op == opInfo));
    curl_easy_setopt(FCurl, CURLOPT_UPLOAD, long(Op == opUpload));
    // curl asks SIZE before each RETR unless told to ignore the length; that
    // round trip is spared once the server is known to announce the size in
    // its 150 reply.
    curl_easy_setopt(FCurl, CURLOPT_IGNORE_CONTENT_LENGTH, long(Op == opDownload && FSizeIn150));
    curl_easy_setopt(FCurl, CURLOPT_QUOTE, quote.List);
    curl_easy_setopt(FCurl, CURLOPT_POSTQUOTE, nullptr);
    if (Op != opList)
        curl_easy_setopt(FCurl, CURLOPT_CUSTOMREQUEST, nullptr);
    if (Op == opUpload)
        curl_easy_setopt(FCurl, CURLOPT_INFILESIZE_LARGE, curl_off_t(FTransferSize));
    int rc = Run();
    curl_easy_setopt(FCurl, CURLOPT_CUSTOMREQUEST, nullptr);
    if (rc == CURLE_OK) {
        // curl remembers the folder of a successful operation and skips the
        // CWD into it next time.
        if (!path.isEmpty())
            FCwd = Absolute(path).left(Absolute(path).lastIndexOf(u'/') + 1);
    } else if (here && !FCwd.isEmpty() && ReplyTo("CWD").Code >= 400 && !FCancelled) {
        // The folder the connection was in is gone (deleted, or a new login
        // after a drop): run where no CWD is needed.
        FCwd.clear();
        return Perform(Op, Path, Quote);
    }
    bool lost = FConnected && !FCancelled && !FStatProbe && LostConnection(rc);
    if (!lost && FConnected && !FCancelled && rc != CURLE_OK && Op != opCommand) {
        // A transfer that failed in a way that may mean the server is gone
        // (a data connection cut short), after which curl dropped the control
        // connection: ask the server whether it is still there.
        curl_socket_t control = CURL_SOCKET_BAD;
        curl_easy_getinfo(FCurl, CURLINFO_ACTIVESOCKET, &control);
        if (control == CURL_SOCKET_BAD) {
            const QList<TReply> replies = FReplies;
            const QByteArray error(FErrorBuffer);
            QIODevice *stream = std::exchange(FStream, nullptr);
            QByteArray *sink = std::exchange(FSink, nullptr);
            lost = Perform(opCommand, QString(), {"NOOP"}) != CURLE_OK && FLost;
            FStream = stream;
            FSink = sink;
            FReplies = replies;
            qstrncpy(FErrorBuffer, error.constData(), sizeof(FErrorBuffer));
        }
    }
    if (lost) {
        if (rc == CURLE_OK)
            rc = CURLE_RECV_ERROR; // a 421 closing the connection after a tolerated command
        MarkLost();
        FConnected = false;
    }
    // A new login (curl logs in again by itself after a drop) forgets OPTS
    // UTF8; a failure may have dropped the connection.
    const bool relogin = std::any_of(FReplies.cbegin(), FReplies.cend(),
                                     [](const TReply &R) { return R.Command.startsWith(u"USER "_s); });
    if (FConnected && (rc != CURLE_OK || relogin))
        FReinit = true;
    return rc;
}

int TFtpClient::Run()
{
    // Through the multi interface rather than curl_easy_perform: that may sit
    // in one wait for a second (seen while the data connection opens), with
    // neither progress nor a report to the caller.
    if (curl_multi_add_handle(FMulti, FCurl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    bool done = false;
    FLastCancelCheck = std::chrono::steady_clock::now();
    while (!done) {
        int running = 0;
        if (curl_multi_perform(FMulti, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(FMulti, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == FCurl) {
                rc = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;
        Tick(FMoved);
        const auto now = std::chrono::steady_clock::now();
        if (!FAborted && now - FLastCancelCheck >= CancelCheckEvery) {
            FLastCancelCheck = now;
            if (CancelRequested()) {
                FCancelled = true;
                if (FStream)
                    FAborted = true; // a cancelled transfer ends without an error text
                rc = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
        }
        if (FAborted) {
            // Removing the handle halts the transfer and drops the connection,
            // as an abort from the progress callback does.
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(FMulti, nullptr, 0, WaitMilliseconds, nullptr) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(FMulti, FCurl);
    return rc;
}

void TFtpClient::Tick(qint64 Pos)
{
    if (!FStream || FAction.isEmpty())
        return;
    if (ProgressDue(Pos))
        ReportProgress(Pos, FTransferSize);
    if (FWannaCancel)
        FAborted = true;
}

void TFtpClient::EnsureSession()
{
    if (!FReinit)
        return;
    FReinit = false;
    if (FUtf8 && FCharset.isEmpty())
        Command({"*OPTS UTF8 ON"});
}

TFtpClient::TReply TFtpClient::ReplyTo(const char *Verb) const
{
    const QString verb = QString::fromLatin1(Verb);
    for (qsizetype i = FReplies.size() - 1; i >= 0; --i)
        if (FReplies[i].Command.section(u' ', 0, 0) == verb)
            return FReplies[i];
    return {};
}

TFtpClient::TReply TFtpClient::Command(const QList<QByteArray> &Commands)
{
    const int rc = Perform(opCommand, QString(), Commands);
    if (rc != CURLE_OK)
        throw ERemote(CurlMessage(rc));
    // The reply to the last quoted command; curl may have sent others first.
    const QString last = QString::fromLatin1(Commands.last()).remove(0, Commands.last().startsWith('*') ? 1 : 0);
    for (qsizetype i = FReplies.size() - 1; i >= 0; --i)
        if (FReplies[i].Command.section(u' ', 0, 0) == last.section(u' ', 0, 0))
            return FReplies[i];
    return {};
}

// ---------------------------------------------------------------- callbacks

size_t TFtpClient::ReadCallback(char *Buffer, size_t Size, size_t Count, void *Self)
{
    auto *self = static_cast<TFtpClient *>(Self);
    if (!self->FStream)
        return 0;
    const qint64 n = self->FStream->read(Buffer, qint64(Size * Count));
    if (n < 0) {
        self->FStreamError = true;
        return CURL_READFUNC_ABORT;
    }
    return size_t(n);
}

void TFtpClient::SinkListing(const char *Data, qint64 Size)
{
    const char *end = Data + Size;
    while (Data < end) {
        const char *lf = static_cast<const char *>(std::memchr(Data, '\n', size_t(end - Data)));
        const char *stop = lf ? lf + 1 : end;
        if (!FSkippingLine) {
            FSink->append(Data, stop - Data);
            if (FSink->size() - FLineStart > MaxListingLine) {
                // Kept: a short start of the line to name it in the log.
                FOverlongLines << FSink->mid(FLineStart, 80);
                FSink->truncate(FLineStart);
                FSkippingLine = !lf;
            }
        } else if (lf) {
            FSkippingLine = false;
        }
        if (lf)
            FLineStart = FSink->size();
        Data = stop;
    }
}

size_t TFtpClient::WriteCallback(char *Buffer, size_t Size, size_t Count, void *Self)
{
    auto *self = static_cast<TFtpClient *>(Self);
    const qint64 n = qint64(Size * Count);
    if (self->FSink) {
        self->SinkListing(Buffer, n);
        return size_t(n);
    }
    if (!self->FStream)
        return size_t(n); // header-like lines of a NOBODY request
    if (!WriteAll(*self->FStream, Buffer, n)) {
        self->FStreamError = true;
        return 0;
    }
    self->FWritten += n;
    return size_t(n);
}

int TFtpClient::ProgressCallback(void *Self, long long DlTotal, long long DlNow, long long, long long UlNow)
{
    auto *self = static_cast<TFtpClient *>(Self);
    if (!self->FStream || self->FAction.isEmpty())
        return 0;
    if (self->FTransferSize <= 0 && DlTotal > 0)
        self->FTransferSize = DlTotal;
    self->FMoved = qMax(self->FMoved, qint64(qMax(DlNow, UlNow)));
    self->Tick(self->FMoved);
    return self->FAborted ? 1 : 0;
}

int TFtpClient::DebugCallback(CURL *, int Type, char *Data, size_t Size, void *Self)
{
    auto *self = static_cast<TFtpClient *>(Self);
    if (Type != CURLINFO_HEADER_OUT && Type != CURLINFO_HEADER_IN)
        return 0;
    const QByteArray raw(Data, qsizetype(Size));
    for (QByteArray line : raw.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        QString text = self->FromServer(line);
        if (Type == CURLINFO_HEADER_OUT) {
            if (line.startsWith("PASS "))
                text = u"PASS ********"_s;
            self->FReplies.append({text, 0, QString()});
            self->Log(text, ltSend);
            continue;
        }
        if (self->FReplies.isEmpty()) {
            self->Log(text, ltReceive);
            continue; // the greeting
        }
        TReply &r = self->FReplies.last();
        // A folder's listing in the reply to STAT is data, not conversation.
        if (r.Code == 0 && ReplyCode(text) == 0 && !r.Text.isEmpty() && r.Command.startsWith(u"STAT "_s)) {
            r.Text += u'\n' + text;
            continue;
        }
        self->Log(text, ltReceive);
        // A preliminary reply (150 before a transfer) is followed by the final
        // one, which says whether the transfer really worked.
        if (r.Code >= 200)
            continue;
        const int code = ReplyCode(text);
        // 522/425: the server refused a data connection (RFC 4217), maybe its
        // TLS. 426: over TLS 1.3 a server's unread session tickets can turn
        // the client's close into a reset that aborts an upload.
        if (code == 522 || code == 425 || code == 426)
            self->FDataConnectionRefused = true;
        if (r.Code != 0) {
            if (code >= 200) {
                r.Code = code;
                r.Text = text;
            }
            continue;
        }
        if (code == 150 && r.Command.startsWith(u"RETR "_s)) {
            // "150 Opening BINARY mode data connection for f (4096 bytes)."
            static const QRegularExpression Announced(u"\\((\\d+) bytes\\)"_s);
            const QRegularExpressionMatch m = Announced.match(text);
            if (m.hasMatch()) {
                self->FAnnounced = m.captured(1).toLongLong();
                if (self->FTransferSize <= 0)
                    self->FTransferSize = self->FAnnounced;
            }
        }
        if (code != 0) {
            r.Code = code;
            r.Text = r.Text.isEmpty() ? text : r.Text + u'\n' + text;
        } else {
            r.Text += (r.Text.isEmpty() ? QString() : u"\n"_s) + text;
        }
    }
    return 0;
}
