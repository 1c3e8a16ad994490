#include "KtxSettingsStores.h"

using namespace Qt::StringLiterals;

namespace {

const QString CountKey = QStringLiteral("Count");

// A list line keeps blanks at its ends and quotes around it only when quoted.
bool ListLineNeedsQuotes(const QString &Line)
{
    if (Line.isEmpty())
        return false;
    if (Line.front().isSpace() || Line.back().isSpace())
        return true;
    return Line.size() >= 2 && (Line.front() == u'\'' || Line.front() == u'"') && Line.back() == Line.front();
}

QString ListLineFromRaw(const QString &Raw)
{
    const QString T = Raw.trimmed();
    if (T.size() >= 2 && T.front() == u'\'' && T.back() == u'\'')
        return T.mid(1, T.size() - 2).replace(u"''"_s, u"'"_s);
    return IniValueFromRaw(T);
}

// The positive decimal number a list key names, 0 for any other key.
qint32 ListIndex(const QString &Key)
{
    qint32 N = 0;
    for (QChar C : Key)
        if (C < u'0' || C > u'9')
            return 0;
    return ParseSettingsInt(Key, N) ? N : 0;
}

} // namespace

TIniSettings::TIniSettings(const QString &FileName, bool DoWriteBack)
    : FFilename(FileName), FIniFile(std::make_unique<TIniFile>(FileName))
{
    FWriteBack = DoWriteBack;
}

void TIniSettings::Flush()
{
    FIniFile->UpdateFile();
}

void TIniSettings::WriteBackString(const QString &Entry, const QString &Value)
{
    // A read stays a read: a folder we may not write into costs the
    // write-back, not the value.
    try {
        WrString(Entry, Value);
    } catch (const EIniFileException &) {
    }
}

QString TIniSettings::RdString(const QString &Entry)
{
    const QString Default = EntryField(Entry, 3);
    const QString Value = FIniFile->ReadString(EntryField(Entry, 1), EntryField(Entry, 2), Default);
    if (FWriteBack && Value == Default)
        WriteBackString(Entry, Value);
    return Value;
}

qint32 TIniSettings::RdInteger(const QString &Entry)
{
    const qint32 Default = EntryDefaultInt(Entry);
    qint32 Value = Default;
    const std::optional<QString> Raw = FIniFile->ReadRaw(EntryField(Entry, 1), EntryField(Entry, 2));
    if (Raw && !ParseSettingsInt(IniValueFromRaw(*Raw), Value))
        Value = Default;
    if (FWriteBack && Value == Default)
        WriteBackString(Entry, QString::number(Value));
    return Value;
}

void TIniSettings::WrString(const QString &Entry, const QString &Value)
{
    FIniFile->WriteString(EntryField(Entry, 1), EntryField(Entry, 2), Value);
    if (FAutoFlush)
        Flush();
}

void TIniSettings::WrInteger(const QString &Entry, qint32 Value)
{
    WrString(Entry, QString::number(Value));
}

void TIniSettings::RdStrings(const QString &Section, QStringList &Strings, const QString &Default)
{
    const QString Sec = EntryField(Section, 1);
    qint32 Count = 0;
    if (const auto Raw = FIniFile->ReadRaw(Sec, CountKey); !Raw || !ParseSettingsInt(IniValueFromRaw(*Raw), Count))
        Count = 0;
    // A damaged "Count" must not make us add millions of empty lines: stop
    // at the highest line that is actually stored.
    qint32 Highest = 0;
    for (const QString &Key : FIniFile->ReadSection(Sec))
        Highest = std::max(Highest, ListIndex(Key));
    Count = std::min(Count, Highest);
    Strings.clear();
    for (qint32 I = 1; I <= Count; ++I) {
        const auto Raw = FIniFile->ReadRaw(Sec, QString::number(I));
        Strings.append(Raw ? ListLineFromRaw(*Raw) : QString());
    }
    if (Default.isEmpty())
        return;
    if (Strings.isEmpty())
        Strings = TextToStrings(Default);
    if (FWriteBack && TrimBlanksAndBreaks(StringsText(Strings)) == TrimBlanksAndBreaks(Default)) {
        try {
            WrStrings(Sec, Strings, DefaultListTrim);
        } catch (const EIniFileException &) {
        }
    }
}

void TIniSettings::WrStrings(const QString &Section, const QStringList &Strings, TTrimStringsOptions Tso)
{
    const QString Sec = EntryField(Section, 1);
    QStringList Lines = Strings;
    TrimStrings(Lines, Tso);
    {
        // The whole list reaches the file in one replacement.
        TIniUpdate Update(*FIniFile);
        for (qsizetype I = 0; I < Lines.size(); ++I) {
            QString Line = Lines[I];
            if (ListLineNeedsQuotes(Line))
                Line = u'\'' + Line.replace(u"'"_s, u"''"_s) + u'\'';
            FIniFile->WriteString(Sec, QString::number(I + 1), Line);
        }
        FIniFile->WriteString(Sec, CountKey, QString::number(Lines.size()));
        for (const QString &Key : FIniFile->ReadSection(Sec))
            if (ListIndex(Key) > Lines.size())
                FIniFile->DeleteKey(Sec, Key);
    }
    if (FAutoFlush)
        Flush();
}

void TIniSettings::GetSubEntries(const QString &Entry, QStringList &Names)
{
    const QString Sec = EntryField(Entry, 1);
    Names = Sec.isEmpty() ? FIniFile->ReadSections() : FIniFile->ReadSection(Sec);
}

void TIniSettings::DelSection(const QString &Section)
{
    FIniFile->EraseSection(EntryField(Section, 1));
}

void TIniSettings::DelEntry(const QString &Entry)
{
    FIniFile->DeleteKey(EntryField(Entry, 1), EntryField(Entry, 2));
}

QString TIniSettings::SettingsDisplayStr(const QString &Entry)
{
    return u'[' + EntryField(Entry, 1) + u"] "_s + EntryField(Entry, 2);
}

TSettingsList TIniSettings::FillSettingsList(const QString &)
{
    return TSettingsList();
}
