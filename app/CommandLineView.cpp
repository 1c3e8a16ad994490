/*
 * Connects the sync engine to a terminal. Print, PrintErr, PrintOut and PrintInfo escape every
 * text, then write it to standard output or error under the shared verbosity, and TStderrLogger
 * and PrintMessage send log lines and message-box texts through them. A signal handler only sets
 * the Interrupted flag and arms an alarm. ProcessEvents and CheckCancel poll that flag and pass
 * one cancel request to the engine. Questions the engine asks get their answers from command-line
 * options or standard input, and a password can come from a hidden prompt on the terminal.
 * CheckCancel and SettleConflicts do nothing until the Engine pointer is set.
 */
#include "CommandLineView.h"

#include "KnownCertificates.h"
#include "KtxFtpClient.h"
#include "KtxStrings.h"
#include "KtxLogger.h"
#include "LogTexts.h"
#include "KtxMisc.h"
#include "KtxSettingsStores.h"

#include <QCoreApplication>
#include <QHash>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Set only by OnInterrupt and never reset. The volatile sig_atomic_t type lets CheckCancel, which
// polls from normal code, see a write made in the handler.
volatile std::sig_atomic_t Interrupted = 0;
// Read by PrintInfo and TStderrLogger::WriteLine; it stays normal until SetVerbosity is called.
TVerbosity CurrentVerbosity = vbNormal;

// Uses write() rather than stdio because the signal handlers call it, and only write is
// async-signal-safe there. A short or failed write is ignored.
void WriteErr(const char *Text, size_t Size)
{
    [[maybe_unused]] const ssize_t Written = ::write(STDERR_FILENO, Text, Size);
}

// The first SIGINT or SIGTERM only sets the flag, prints a line and arms the alarm. A second one
// restores the default disposition and re-raises, so the process ends the way that signal normally
// ends it.
extern "C" void OnInterrupt(int Signal)
{
    if (Interrupted) {
        // Second signal: the user does not want to wait for the cancel.
        std::signal(Signal, SIG_DFL);
        std::raise(Signal);
        return;
    }
    Interrupted = 1;
    static const char Line[] = "ABBRUCH ANGEFORDERT\n";
    // sizeof counts the terminating NUL, so one is subtracted to leave it out of the output.
    WriteErr(Line, sizeof Line - 1);
    // The work polls the request at least once a second; should anything
    // still block, the process ends by itself.
    ::alarm(TCommandLineView::CancelGraceSeconds);
}

// Runs on SIGALRM, which OnInterrupt arms. _exit ends the process with status 3 and skips atexit
// handlers and stdio flushing, which are not signal-safe.
extern "C" void OnCancelTimeout(int)
{
    static const char Line[] = "Abbruch dauert zu lange; Veldrun wird beendet.\n";
    WriteErr(Line, sizeof Line - 1);
    ::_exit(3);
}

// Names and texts from a server reach the terminal here: no escape sequence
// of theirs may reach it raw.
void Print(FILE *Stream, const QString &Text)
{
    // Exactly one newline is appended. The flush after each call keeps stderr and stdout lines in
    // the order they were printed.
    const QByteArray Bytes = PrintableText(Text, 0, u"\n\t").toLocal8Bit() + '\n';
    std::fwrite(Bytes.constData(), 1, size_t(Bytes.size()), Stream);
    std::fflush(Stream);
}

QString StripLineEnd(QString Line)
{
    // Removes any run of trailing CR and LF, so "abc\r\n" becomes "abc".
    while (Line.endsWith(u'\n') || Line.endsWith(u'\r'))
        Line.chop(1);
    return Line;
}

// Reads a line from the terminal with echo off; empty when there is no terminal.
QString ReadHidden(const QString &Prompt)
{
    // Opens the controlling terminal instead of stdin, so the prompt still works when stdin is
    // redirected. O_CLOEXEC keeps the descriptor out of child processes.
    const int Fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (Fd < 0)
        return QString();
    termios Old;
    // If this is not a terminal, tcgetattr fails and the line is read with echo left as it is.
    const bool HaveTermios = ::tcgetattr(Fd, &Old) == 0;
    if (HaveTermios) {
        termios Quiet = Old;
        Quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSANOW keeps what was typed ahead (or piped in through a pty).
        ::tcsetattr(Fd, TCSANOW, &Quiet);
    }
    // The prompt only once echo is off: an answer typed as soon as it shows
    // must not appear on the screen.
    const QByteArray PromptBytes = Prompt.toLocal8Bit();
    [[maybe_unused]] ssize_t Written = ::write(Fd, PromptBytes.constData(), size_t(PromptBytes.size()));
    QByteArray Line;
    char C;
    // Reads byte by byte up to the newline. On end of file or a read error it stops, and any
    // partial line read so far is still returned.
    while (::read(Fd, &C, 1) == 1 && C != '\n')
        Line += C;
    if (HaveTermios)
        ::tcsetattr(Fd, TCSANOW, &Old);
    // Echo was off, so the user's Enter did not show; this newline moves the cursor past the
    // prompt.
    Written = ::write(Fd, "\n", 1);
    ::close(Fd);
    return StripLineEnd(QString::fromLocal8Bit(Line));
}

} // namespace

void PrintErr(const QString &Text)
{
    Print(stderr, Text);
}

void PrintOut(const QString &Text)
{
    Print(stdout, Text);
}

void PrintInfo(const QString &Text)
{
    if (CurrentVerbosity != vbQuiet)
        Print(stderr, Text);
}

void SetVerbosity(TVerbosity Value)
{
    CurrentVerbosity = Value;
}

TVerbosity Verbosity()
{
    return CurrentVerbosity;
}

void TStderrLogger::WriteLine(const QString &Text, TLogType LogType)
{
    // Quiet lets only errors through; below verbose, sent and received lines are dropped. For
    // example, an ltSend line at normal verbosity is skipped, while an ltError line at quiet is
    // printed.
    if (CurrentVerbosity == vbQuiet && LogType != ltError)
        return;
    if (CurrentVerbosity != vbVerbose && (LogType == ltSend || LogType == ltReceive))
        return;
    // An empty info line prints a blank line without a type marker.
    if (Text.isEmpty() && LogType == ltInfo)
        PrintErr(QString());
    else
        PrintErr(PrefixLines(LogTypeMarker(LogType) + u' ', GermanLogLine(Text, LogType)).replace(u"\r\n"_s, u"\n"_s));
}

void TCommandLineView::InstallInterruptHandler()
{
    struct sigaction Action = {};
    Action.sa_handler = OnInterrupt;
    // Reads and writes in progress go on; the transfer stops at its next
    // progress report, as with the cancel button.
    Action.sa_flags = SA_RESTART;
    sigemptyset(&Action.sa_mask);
    ::sigaction(SIGINT, &Action, nullptr);
    ::sigaction(SIGTERM, &Action, nullptr);
    // The SIGALRM handler is installed here but fires only if OnInterrupt has armed the alarm.
    struct sigaction Timeout = {};
    Timeout.sa_handler = OnCancelTimeout;
    sigemptyset(&Timeout.sa_mask);
    ::sigaction(SIGALRM, &Timeout, nullptr);
}

void PrintMessage(const QString &Headline, const QString &Text, bool Information)
{
    QString Out = GermanErrorText(Text);
    Out.replace(u"\r\n"_s, u"\n"_s);
    if (!Headline.isEmpty())
        Out = Headline + (Out.isEmpty() ? QString() : u": "_s + Out);
    if (Information)
        PrintInfo(Out);
    else
        PrintErr(Out);
}

void TCommandLineView::Notify(TNoticeKind Kind, const QString &Headline, const QString &Text)
{
    PrintMessage(Headline, Text, Kind == TNoticeKind::Information);
}

bool TCommandLineView::SettleConflicts()
{
    // Without a usable record nothing runs, whatever was asked for.
    if (!Engine || (Resolve.isEmpty() && !Prefer) || !Engine->RecordProblem().isEmpty())
        return true;
    // Maps each full path (Path + Filename) to its node, so --resolve paths can be looked up.
    QHash<QString, const TFileNode *> Files;
    for (const TFileNode *Node : Engine->FileList().Nodes<TFileNode>())
        Files.insert(Node->Path + Node->Filename, Node);
    QHash<QString, TConflictChoice> Named;
    bool Ok = true;
    // Every named path is checked before any conflict is settled. All bad paths are reported at
    // once, and nothing is settled if even one is bad.
    for (const auto &[Path, Side] : std::as_const(Resolve)) {
        const TFileNode *Node = Files.value(Path);
        if (!Node || !Node->OpenConflict()) {
            PrintErr(u"--resolve: \u201E"_s + Path +
                     (Node ? u"\u201C ist kein offener Konflikt."_s
                           : u"\u201C gibt es in diesem Vergleich nicht (--compare nennt die Pfade)."_s));
            Ok = false;
        }
        // If a path is named twice, the later choice replaces the earlier one.
        Named.insert(Path, Side);
    }
    if (!Ok) {
        PrintErr(u"Es wurde nichts ausgeführt."_s);
        return false;
    }
    // A choice named for a path wins over Prefer. Without either, a conflict stays open.
    for (const TFileNode *Node : Engine->FileList().Nodes<TFileNode>()) {
        if (!Node->OpenConflict())
            continue;
        const auto It = Named.constFind(Node->Path + Node->Filename);
        if (It != Named.cend())
            Engine->SettleConflict(*Node, *It);
        else if (Prefer)
            Engine->SettleConflict(*Node, *Prefer);
    }
    return true;
}

bool TCommandLineView::ConfirmMassDeletion(const QString &Counts)
{
    PrintErr(u"Löschschutz: "_s + Counts + u" Es wurde nichts ausgeführt. Prüfen Sie den Vorschlag mit --compare; "
                                         u"--max-delete N setzt eine feste Grenze."_s);
    return false;
}

bool TCommandLineView::ConfirmEmptiedSide(const QString &Why)
{
    PrintErr(u"Geleerte Seite: "_s + Why + u" Es wurde nichts gelöscht. Ist die Seite vollständig (ein Laufwerk nicht "
                                           u"eingehängt)? War das Leeren gewollt, löschen Sie den leeren Ordner selbst "
                                           u"oder bestätigen Sie im Fenster; --max-delete hebt diesen Schutz nicht auf."_s);
    return false;
}

bool TCommandLineView::LogLocalDirs() const
{
    // Without settings, local directories are logged.
    return IniSettings ? IniSettings->RdBoolean(u"*Global*\rLog Local Dirs\r1"_s) : true;
}

std::unique_ptr<TOperationLogger> TCommandLineView::MakeLogger()
{
    // The stderr logger is always built; the file log is added only when settings exist and enable
    // it.
    const bool FileLog = IniSettings && IniSettings->RdBoolean(u"*Global*\rFile Log\r0"_s);
    return TSyncEngine::BuildOperationLogger(std::make_unique<TStderrLogger>(), FileLog);
}

QString TCommandLineView::AskPassword(const QString &ProfileName)
{
    // With --password-stdin the value is cached, so later calls return the same line without
    // reading again. The terminal branch prompts anew on each call.
    if (FPasswordStdin) {
        // Only the first line counts, and it is read once.
        if (!FStdinRead) {
            FStdinRead = true;
            // fgets stops at a newline or after 4095 bytes, so a longer line is cut.
            char Buffer[4096];
            if (std::fgets(Buffer, sizeof Buffer, stdin))
                FStdinPassword = StripLineEnd(QString::fromLocal8Bit(Buffer));
        }
    } else {
        FStdinPassword = ReadHidden(u"Passwort für Profil \u201E"_s + ProfileName + u"\u201C: "_s);
    }
    // An empty password is still returned after the message, and the engine decides what happens
    // next.
    if (FStdinPassword.isEmpty())
        PrintErr(u"Kein Passwort angegeben."_s);
    return FStdinPassword;
}

namespace {

// Nobody can answer a question here: what the option named is accepted, the
// rest is refused with what to type to accept it.
bool AcceptNamed(const QString &Named, const QString &Fingerprint, const QString &Heading, const QString &Option,
                 const QString &What)
{
    // Only an exact match with a non-empty option value is accepted.
    if (!Named.isEmpty() && Named == Fingerprint)
        return true;
    QString Text = Heading + u'\n';
    if (!Named.isEmpty())
        Text += u"Der mit "_s + Option + u" genannte Fingerabdruck "_s + Named + u" passt nicht.\n"_s;
    Text += u"Vergleichen Sie den Fingerabdruck mit dem, den der Betreiber des Servers nennt. Wenn Sie dem "_s +
            What + u" vertrauen, rufen Sie erneut auf mit\n  "_s + Option + u' ' + Fingerprint;
    PrintErr(Text);
    return false;
}

} // namespace

bool TCommandLineView::AcceptCertificate(const TCertificateInfo &Info)
{
    return AcceptNamed(AcceptFingerprint, Info.Fingerprint,
                       u"Unbekanntes TLS-Zertifikat von "_s + Info.Host + u':' + QString::number(Info.Port) +
                           u":\n"_s + CertificateDetailsText(Info),
                       u"--accept-certificate"_s, u"Zertifikat"_s);
}

bool TCommandLineView::AcceptHostKey(const THostKeyInfo &Info)
{
    return AcceptNamed(AcceptHostKeyFingerprint, Info.Fingerprint,
                       u"Unbekannter Host-Schlüssel von "_s + Info.Host + u':' + QString::number(Info.Port) +
                           u":\n"_s + HostKeyDetailsText(Info),
                       u"--accept-host-key"_s, u"Schlüssel"_s);
}

void TCommandLineView::ProcessEvents()
{
    QCoreApplication::processEvents();
    CheckCancel();
}

void TCommandLineView::CheckCancel()
{
    // Once a cancel is in progress, no second request is sent, although Interrupted stays set and
    // the check runs on every poll.
    if (Interrupted && Engine && !Engine->CancelAction())
        Engine->RequestCancel();
}

void TCommandLineView::ShowTimeSlip(const QString &Text)
{
    // The text is kept for later use and also printed unless the run is quiet.
    TimeSlip = Text;
    PrintInfo(u"Zeitversatz: "_s + Text);
}
