#pragma once

// The fixed, locale-independent text forms in which settings are stored:
// integers, floats, dates, integer arrays, Base64 lines and the password
// forms. Usable without a store.

#include "KtxTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Raised when a stored value cannot be converted at all (an integer array item
// outside the 32-bit range).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

enum TEncType { etNone, etHex, etKtxEncode };

using TIntArray = QList<qint32>;

// Parses an integer the way stored settings are read: optional blanks in
// front, optional sign, decimal digits or "$"/"0x" followed by hexadecimal
// digits (hexadecimal texts give the bit pattern: "$FFFFFFFF" = -1). False
// when the text is no such number or out of range.
bool ParseSettingsInt(const QString &Text, qint32 &Value);
bool ParseSettingsInt64(const QString &Text, qint64 &Value);

// Fixed point, "." as separator, at most 10 decimals, no trailing zeros.
QString FloatToSettingsText(double Value);
// "." as separator, exponent allowed; 0 for an empty or unparsable text.
double ParseSettingsFloat(const QString &Text);

// Comma-separated decimal integers; empty unless every item is one. Raises
// EConvertError for an item outside the 32-bit range.
TIntArray ParseSettingsIntArray(const QString &Text);

QString DateToSettingsText(TDateTime Value);     // YYYY-MM-DD
QString DateTimeToSettingsText(TDateTime Value); // YYYY-MM-DD HH:NN:SS.ZZZ
// Parses Text against a fixed format made of YYYY/YY, MM, DD, HH, NN, SS,
// .ZZZ/.ZZZZ and literal characters; 0 for a short text or an invalid date.
TDateTime SettingsTextToDateTime(const QString &Text, const QString &Format);

// Standard Base64 cut into lines of 64 characters.
QStringList Base64Lines(const QByteArray &Data);
// Tolerant decoding: blanks and line breaks are skipped, characters outside
// the alphabet count as 0, an incomplete last group is dropped.
QByteArray DecodeBase64Lines(const QStringList &Lines);

// The ANSI code page the stored password forms were defined on (Windows-1252);
// characters it cannot hold become "?".
QByteArray ToAnsi(const QString &Text);
QString FromAnsi(const QByteArray &Bytes);
QString EncodePassword(const QString &Value, const QString &Code, TEncType EncType);
QString DecodePassword(const QString &Stored, const QString &Code, TEncType EncType);
