/*
 * Entry point for both modes. It parses the arguments and answers usage errors, help and version
 * at once. It then applies an optional settings folder, sets up the network libraries and runs
 * either the desktop program or the headless command line. A usage error, a rejected settings
 * folder or a failing network setup ends with exNotCompared before any application object exists.
 */
#include "CommandLine.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

#include "GuiMain.h"
#include "NetworkLibraries.h"

using namespace Qt::StringLiterals;

namespace {

void PrintLine(FILE *Stream, const QString &Text)
{
    // Local 8-bit encoding matches the terminal's locale, the same one the arguments were decoded
    // with.
    const QByteArray Bytes = Text.toLocal8Bit();
    std::fwrite(Bytes.constData(), 1, size_t(Bytes.size()), Stream);
    std::fputc('\n', Stream);
    // Flushed at once so that output to stderr and stdout keeps its order when both go to one
    // terminal.
    std::fflush(Stream);
}

} // namespace

int main(int argc, char **argv)
{
    QStringList Args;
    for (int i = 1; i < argc; ++i)
        Args << QString::fromLocal8Bit(argv[i]);
    const TCommandLine Cmd = ParseCommandLine(Args);

    switch (Cmd.Mode) {
    case cmUsageError:
        PrintLine(stderr, Cmd.Error);
        return exNotCompared;
    case cmHelp:
        PrintLine(stdout, CommandLineHelp());
        return exOk;
    case cmVersion:
        PrintLine(stdout, CommandLineVersion());
        return exOk;
    default:
        break;
    }

    if (!Cmd.SettingsDir.isEmpty()) {
        QString Error;
        if (!ApplySettingsDir(Cmd.SettingsDir, Error)) {
            PrintLine(stderr, Error);
            return exNotCompared;
        }
    }

    // Kept alive for the whole run; it is destroyed on return from either the GUI or the
    // command-line path.
    std::unique_ptr<TNetworkLibraries> Network;
    try {
        Network = std::make_unique<TNetworkLibraries>();
    } catch (const ESocketsError &E) {
        PrintLine(stderr, u"Veldrun: "_s + E.Message());
        return exNotCompared;
    }

    if (Cmd.Mode == cmGui) {
        return RunGui(argc, argv);
    }

    // Headless: no GUI application object, so no display is needed.
    QCoreApplication App(argc, argv);
    return RunCommandLine(Cmd);
}
