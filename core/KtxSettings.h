#pragma once

// The abstract settings store. A setting is addressed by an entry string:
// section, name and default separated by carriage returns ("Sec\rName\rDef").
// Typed readers and writers use fixed, locale-independent stored forms and are
// built on the few virtual primitives a back-end implements, so the back-end's
// default and write-back rules apply to all of them.

#include "KtxSettingsText.h"
#include "KtxTypes.h"

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

enum TTrimStringsOption {
    toLeftIndent = 0x01,
    toLeft = 0x02,
    toRight = 0x04,
    toTop = 0x08,
    toBottom = 0x10,
    toEmptyLines = 0x20,
};
Q_DECLARE_FLAGS(TTrimStringsOptions, TTrimStringsOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TTrimStringsOptions)

// The options the back-ends use when they write a default list back.
inline constexpr TTrimStringsOptions DefaultListTrim =
    TTrimStringsOptions(toLeftIndent | toRight | toTop | toBottom | toEmptyLines);

// Trims a string list in place over the blank characters tab, space, CR and LF.
void TrimStrings(QStringList &Strings, TTrimStringsOptions Tso);

// Field N (counted from 1) of an entry string; empty when not present.
QString EntryField(const QString &Entry, int N);

// Field 3 of an entry as an integer, 0 when it is none.
qint32 EntryDefaultInt(const QString &Entry);

class TSettings;

struct TSettingRec {
    QString Name;
    QString TextValue;
};
using TSettingArray = QList<TSettingRec>;

// A snapshot of name/value pairs whose names are section and name joined by a
// backslash.
struct TSettingsList {
    TSettingArray Settings;
    TSettings *Owner = nullptr;

    QString RdString(const QString &Entry) const;
    qint32 RdInteger(const QString &Entry) const;
    bool RdBoolean(const QString &Entry) const;
};

class TSettings {
public:
    TSettings() = default;
    virtual ~TSettings() = default;
    TSettings(const TSettings &) = delete;
    TSettings &operator=(const TSettings &) = delete;

    bool AutoFlush() const { return FAutoFlush; }
    virtual void SetAutoFlush(bool Value) { FAutoFlush = Value; }
    bool WriteBack() const { return FWriteBack; }
    void SetWriteBack(bool Value) { FWriteBack = Value; }
    const QString &FormSection() const { return FFormSection; }
    void SetFormSection(const QString &Value) { FFormSection = Value; }

    virtual void Flush() = 0;
    virtual QString RdString(const QString &Entry) = 0;
    virtual void RdStrings(const QString &Entry, QStringList &Strings, const QString &Default) = 0;
    virtual void WrString(const QString &Entry, const QString &Value) = 0;
    virtual void WrStrings(const QString &Entry, const QStringList &Strings, TTrimStringsOptions Tso) = 0;
    virtual void GetSubEntries(const QString &Entry, QStringList &Names) = 0;
    virtual void DelSection(const QString &Section);
    virtual void DelEntry(const QString &Entry);
    virtual qint32 RdInteger(const QString &Entry);
    virtual qint64 RdInt64(const QString &Entry);
    virtual bool RdBoolean(const QString &Entry);
    virtual TDateTime RdDate(const QString &Entry);
    virtual TDateTime RdDateTime(const QString &Entry);
    virtual double RdFloat(const QString &Entry);
    virtual QString RdPassword(const QString &Entry, const QString &Code, TEncType EncType);
    virtual TIntArray RdIntArray(const QString &Entry);
    virtual void RdBlob(const QString &Entry, QIODevice &Stream);
    virtual QString RdBlobText(const QString &Entry);
    virtual void WrInteger(const QString &Entry, qint32 Value);
    virtual void WrInt64(const QString &Entry, qint64 Value);
    virtual void WrBoolean(const QString &Entry, bool Value);
    virtual void WrDate(const QString &Entry, TDateTime Value);
    virtual void WrDateTime(const QString &Entry, TDateTime Value);
    virtual void WrFloat(const QString &Entry, double Value, bool EmptyOnZero = false);
    virtual void WrPassword(const QString &Entry, const QString &Code, const QString &Value, TEncType EncType);
    virtual void WrIntArray(const QString &Entry, const TIntArray &Value);
    virtual void WrBlob(const QString &Entry, QIODevice &Stream);
    virtual void WrBlobText(const QString &Entry, const QString &Value);
    virtual QString SettingsDisplayStr(const QString &Entry);
    virtual TSettingsList FillSettingsList(const QString &Entry) = 0;

    // The list's lines joined, each ended by CR LF.
    QString RdStrings(const QString &Entry, const QString &Default);
    // Splits Text into lines and writes them as a list.
    void WrStrings(const QString &Entry, const QString &Text, TTrimStringsOptions Tso);
    // Blob helpers for callers that hold the bytes in memory.
    QByteArray RdBlobBytes(const QString &Entry);
    void WrBlobBytes(const QString &Entry, const QByteArray &Data);

protected:
    bool FAutoFlush = false;
    bool FWriteBack = true;
    QString FFormSection = QStringLiteral("Forms");
};

// Text helpers shared by the back-ends.
QString StringsText(const QStringList &Strings);       // every line ended by CR LF
QStringList TextToStrings(const QString &Text);        // split at CR LF, LF or CR
QString TrimBlanksAndBreaks(const QString &Text);      // blanks and line breaks at both ends
// Whether a list read equals its default text, both trimmed at the ends; line
// breaks compare equal whether written LF or CR LF.
bool ListEqualsDefault(const QStringList &Strings, const QString &Default);
