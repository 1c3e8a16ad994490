#pragma once

// German for the log pane and the terminal. The clients and libraries below
// speak English; what the user reads is translated here, where lines are
// shown, so log files and the server conversation stay as they were written.

#include "KtxLogger.h"

#include <QString>

// Text in German when it is one of the clients' English lines; otherwise as
// it is. The conversation with the server (ltSend, ltReceive) is never changed.
QString GermanLogLine(const QString &Text, TLogType LogType);

// A library's or server's error behind a German sentence that says what
// failed: "Anmeldung abgelehnt (530 Login incorrect)". Text that is already
// German, or not recognised, comes back as it is.
QString GermanErrorText(const QString &Text);
