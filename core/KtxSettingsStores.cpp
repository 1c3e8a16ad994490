/*
 * Implements the INI and registry settings stores over TIniFile and TRegistryFile. Reads split the
 * entry into section or key, name and default, fall back to the default when nothing usable is
 * stored, and, with WriteBack set, store that default so it becomes visible in the file; failures
 * of that write-back are swallowed so a read never throws for it. The INI store keeps a list as
 * numbered keys 1..n plus a Count key in its own section; the registry store keeps it as one
 * binary UTF-8 value. Registry key paths are the normalised prefix followed by the entry's
 * normalised section.
 */
#include "KtxSettingsStores.h"

#include <QIODevice>

using namespace Qt::StringLiterals;

namespace {

// Key holding the number of lines of a stored list.
const QString CountKey = QStringLiteral("Count");

// A list line keeps blanks at its ends and quotes around it only when quoted.
bool ListLineNeedsQuotes(const QString &Line)
{
    // Lines with blanks at an end, or wrapped in matching quotes, get single quotes so a later
    // read keeps them as they are.
    if (Line.isEmpty())
        return false;
    if (Line.front().isSpace() || Line.back().isSpace())
        return true;
    return Line.size() >= 2 && (Line.front() == u'\'' || Line.front() == u'"') && Line.back() == Line.front();
}

QString ListLineFromRaw(const QString &Raw)
{
    const QString T = Raw.trimmed();
    // Undoes the quoting done by WrStrings: "' a'" gives " a" and "'it''s'" gives "it's".
    if (T.size() >= 2 && T.front() == u'\'' && T.back() == u'\'')
        return T.mid(1, T.size() - 2).replace(u"''"_s, u"'"_s);
    return IniValueFromRaw(T);
}

// The positive decimal number a list key names, 0 for any other key.
qint32 ListIndex(const QString &Key)
{
    qint32 N = 0;
    // Only all-digit keys count, so "Count" and "1a" give 0.
    for (QChar C : Key)
        if (C < u'0' || C > u'9')
            return 0;
    return ParseSettingsInt(Key, N) ? N : 0;
}

} // namespace

TIniSettings::TIniSettings(const QString &FileName, bool DoWriteBack)
    : FFilename(FileName), FIniFile(std::make_unique<TIniFile>(FileName))
{
    // The base class defaults to writing back; this constructor can turn it off.
    FWriteBack = DoWriteBack;
}

void TIniSettings::Flush()
{
    // Makes the INI file object write its contents to disk.
    FIniFile->UpdateFile();
}

void TIniSettings::WriteBackString(const QString &Entry, const QString &Value)
{
    // A read stays a read: a folder we may not write into costs the
    // write-back, not the value.
    try {
        WrString(Entry, Value);
    } catch (const EIniFileException &) {
        // The value read is right without its write-back.
    }
}

QString TIniSettings::RdString(const QString &Entry)
{
    const QString Section = EntryField(Entry, 1), Name = EntryField(Entry, 2), Default = EntryField(Entry, 3);
    const std::optional<QString> Raw = FIniFile->ReadRaw(Section, Name);
    // A missing key yields the default; the write-back is skipped when the stored raw text already
    // equals the trimmed default. Example: for "Main\rWidth\r100" with nothing stored, "100" is
    // returned and written back.
    const QString Value = Raw ? IniValueFromRaw(*Raw) : Default;
    // A stored text equal to the default would be written back unchanged;
    // skipping it saves a second look at the file.
    if (FWriteBack && Value == Default && !(Raw && *Raw == Default.trimmed()))
        WriteBackString(Entry, Value);
    return Value;
}

qint32 TIniSettings::RdInteger(const QString &Entry)
{
    const qint32 Default = EntryDefaultInt(Entry);
    qint32 Value = Default;
    const std::optional<QString> Raw = FIniFile->ReadRaw(EntryField(Entry, 1), EntryField(Entry, 2));
    // Stored text that does not parse as an integer reads as the default and is then written back
    // over.
    if (Raw && !ParseSettingsInt(IniValueFromRaw(*Raw), Value))
        Value = Default;
    if (FWriteBack && Value == Default) {
        const QString Text = QString::number(Value);
        // Skips the write when the stored text already is the default's decimal form.
        if (!(Raw && *Raw == Text))
            WriteBackString(Entry, Text);
    }
    return Value;
}

void TIniSettings::WrString(const QString &Entry, const QString &Value)
{
    // Every write reaches the disk at once only with AutoFlush set; otherwise Flush does it.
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
    // A missing or unparsable Count means an empty list.
    if (const auto Raw = FIniFile->ReadRaw(Sec, CountKey); !Raw || !ParseSettingsInt(IniValueFromRaw(*Raw), Count))
        Count = 0;
    // A damaged "Count" must not make us add millions of empty lines: stop
    // at the highest line that is actually stored.
    qint32 Highest = 0;
    for (const QString &Key : FIniFile->ReadSection(Sec))
        Highest = std::max(Highest, ListIndex(Key));
    // Example: Count 1000000 with keys 1, 2 and 5 stored reads five lines; keys 3 and 4 read as
    // empty lines.
    Count = std::min(Count, Highest);
    Strings.clear();
    for (qint32 I = 1; I <= Count; ++I) {
        const auto Raw = FIniFile->ReadRaw(Sec, QString::number(I));
        Strings.append(Raw ? ListLineFromRaw(*Raw) : QString());
    }
    // Without a default there is nothing to fall back to or write back.
    if (Default.isEmpty())
        return;
    // An empty stored list reads as the default's lines.
    if (Strings.isEmpty())
        Strings = TextToStrings(Default);
    // Written back only when the list read equals the default, so a stored list that differs is
    // never overwritten by a read. Sec is passed bare, since the list operations expect a section
    // name.
    if (FWriteBack && ListEqualsDefault(Strings, Default)) {
        try {
            WrStrings(Sec, Strings, DefaultListTrim);
        } catch (const EIniFileException &) {
            // The list read is right without its write-back.
        }
    }
}

void TIniSettings::WrStrings(const QString &Section, const QStringList &Strings, TTrimStringsOptions Tso)
{
    const QString Sec = EntryField(Section, 1);
    QStringList Lines = Strings;
    // Trims a copy; the caller's list is unchanged.
    TrimStrings(Lines, Tso);
    {
        // The whole list reaches the file in one replacement.
        TIniUpdate Update(*FIniFile);
        for (qsizetype I = 0; I < Lines.size(); ++I) {
            QString Line = Lines[I];
            if (ListLineNeedsQuotes(Line))
                Line = u'\'' + Line.replace(u"'"_s, u"''"_s) + u'\'';
            // Lines are numbered from 1 in list order.
            FIniFile->WriteString(Sec, QString::number(I + 1), Line);
        }
        FIniFile->WriteString(Sec, CountKey, QString::number(Lines.size()));
        // Removes numbered keys left from a longer earlier list: five stored lines rewritten as
        // three delete keys 4 and 5.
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
    // An empty section lists every section name instead of the keys of one section.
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
    // Shown as "[Sec] Name".
    return u'[' + EntryField(Entry, 1) + u"] "_s + EntryField(Entry, 2);
}

TSettingsList TIniSettings::FillSettingsList(const QString &)
{
    // Returns an empty snapshot with no Owner, so its reads give defaults and write nothing back.
    return TSettingsList();
}

// ---------------------------------------------------------------- TRegistrySettings

namespace {

// Slashes become backslashes; backslashes at both ends are dropped.
QString NormalisedKey(QString Key)
{
    // "/Software/Orvelle/" becomes "Software\Orvelle"; inner empty components are left for the
    // registry to ignore.
    Key.replace(u'/', u'\\');
    qsizetype B = 0, E = Key.size();
    while (B < E && Key[B] == u'\\')
        ++B;
    while (E > B && Key[E - 1] == u'\\')
        --E;
    return Key.mid(B, E - B);
}

} // namespace

TRegistrySettings::TRegistrySettings(const QString &KeyPrefix, TRegistryHKey Root, TRegistryWin32Root,
                                     const QString &FileName)
    : FRegistry(std::make_unique<TRegistryFile>(FileName)), FRoot(Root)
{
    const QString Key = NormalisedKey(KeyPrefix);
    // An empty prefix gives a single backslash, so KeyPath results always start with one.
    FKeyPrefix = u'\\' + Key + (Key.isEmpty() ? QString() : u"\\"_s);
}

QString TRegistrySettings::KeyPath(const QString &Entry) const
{
    return FKeyPrefix + NormalisedKey(EntryField(Entry, 1));
}

std::optional<TRegValue> TRegistrySettings::Read(const QString &Entry)
{
    try {
        // Any exception from the registry reads as "no value", letting callers fall back to the
        // default.
        return FRegistry->ReadValue(FRoot, KeyPath(Entry), EntryField(Entry, 2));
    } catch (const Exception &) {
        return std::nullopt;
    }
}

template <typename TWrite>
void TRegistrySettings::WriteBack(TWrite Write)
{
    // A read stays a read even when the write-back cannot be stored, and it
    // never replaces a registry file that could not be parsed.
    try {
        if (!FRegistry->IsCorrupt())
            Write();
    } catch (const Exception &) {
        // The value read is right without its write-back.
    }
}

QString TRegistrySettings::RdString(const QString &Entry)
{
    const QString Default = EntryField(Entry, 3);
    const std::optional<TRegValue> V = Read(Entry);
    // A value of another type reads as the default.
    const QString Result = V && V->Type == rdString ? V->Text : Default;
    // Unlike the INI store, this writes back even when the stored text already equals the default.
    if (FWriteBack && Result == Default)
        WriteBack([&] { WrString(Entry, Result); });
    return Result;
}

qint32 TRegistrySettings::RdInteger(const QString &Entry)
{
    const qint32 Default = EntryDefaultInt(Entry);
    const std::optional<TRegValue> V = Read(Entry);
    // Only a dword value counts; any other type yields the entry's default.
    const qint32 Result = V && V->Type == rdInteger ? V->Integer : Default;
    if (FWriteBack && Result == Default)
        WriteBack([&] { WrInteger(Entry, Result); });
    return Result;
}

void TRegistrySettings::WrString(const QString &Entry, const QString &Value)
{
    // Raises ERegistryException when the file cannot be written; only the write-back path swallows
    // it.
    FRegistry->WriteValue(FRoot, KeyPath(Entry), EntryField(Entry, 2), TRegValue::String(Value));
}

void TRegistrySettings::WrInteger(const QString &Entry, qint32 Value)
{
    FRegistry->WriteValue(FRoot, KeyPath(Entry), EntryField(Entry, 2), TRegValue::Int(Value));
}

void TRegistrySettings::RdStrings(const QString &Entry, QStringList &Strings, const QString &Default)
{
    const QString Key = KeyPath(Entry);
    bool UseDefault = true;
    try {
        // Checks the key first so a missing key goes straight to the default.
        if (FRegistry->KeyExists(FRoot, Key)) {
            const std::optional<TRegValue> V = FRegistry->ReadValue(FRoot, Key, EntryField(Entry, 2));
            if (V && V->Type == rdBinary) {
                // Empty binary data is an empty list, not the default.
                Strings = V->Data.isEmpty() ? QStringList() : TextToStrings(QString::fromUtf8(V->Data));
                UseDefault = false;
            }
        }
    } catch (const Exception &) {
        // A registry file that cannot be read stores nothing: the default applies.
    }
    if (UseDefault)
        Strings = TextToStrings(Default);
    // Write-back needs a non-empty default and a list equal to it, as in the INI store.
    if (FWriteBack && !Default.isEmpty() && ListEqualsDefault(Strings, Default))
        WriteBack([&] { WrStrings(Entry, Strings, DefaultListTrim); });
}

void TRegistrySettings::WrStrings(const QString &Entry, const QStringList &Strings, TTrimStringsOptions Tso)
{
    QStringList Lines = Strings;
    TrimStrings(Lines, Tso);
    // The list is stored as one binary value: its lines as UTF-8, each ended by CR LF.
    FRegistry->WriteValue(FRoot, KeyPath(Entry), EntryField(Entry, 2),
                          TRegValue::Binary(StringsText(Lines).toUtf8()));
}

void TRegistrySettings::RdBlob(const QString &Entry, QIODevice &Stream)
{
    const QByteArray Data = RdBinary(Entry);
    if (!Data.isEmpty())
        Stream.write(Data);
}

void TRegistrySettings::WrBlob(const QString &Entry, QIODevice &Stream)
{
    // Rewinds so the whole stream is stored.
    Stream.seek(0);
    FRegistry->WriteValue(FRoot, KeyPath(Entry), EntryField(Entry, 2), TRegValue::Binary(Stream.readAll()));
}

QByteArray TRegistrySettings::RdBinary(const QString &Entry)
{
    const std::optional<TRegValue> V = Read(Entry);
    // A missing value or one of another type gives empty bytes.
    return V && V->Type == rdBinary ? V->Data : QByteArray();
}

void TRegistrySettings::GetSubEntries(const QString &Entry, QStringList &Names)
{
    Names.clear();
    try {
        const QString Key = KeyPath(Entry);
        // Subkey names come first, then value names; a missing key gives an empty list.
        if (FRegistry->KeyExists(FRoot, Key))
            Names = FRegistry->SubKeyNames(FRoot, Key) + FRegistry->ValueNames(FRoot, Key);
    } catch (const Exception &) {
        // Clears again because the concatenation may have been partly assigned before an
        // exception.
        Names.clear();
    }
}

void TRegistrySettings::DelSection(const QString &Section)
{
    FRegistry->DeleteKey(FRoot, KeyPath(Section));
}

void TRegistrySettings::DelEntry(const QString &Entry)
{
    const QString Key = KeyPath(Entry);
    FRegistry->CreateKey(FRoot, Key);
    FRegistry->DeleteValue(FRoot, Key, EntryField(Entry, 2));
}

QString TRegistrySettings::SettingsDisplayStr(const QString &Entry)
{
    // Uses field 1 as written, not normalised: "HKEY_CURRENT_USER\Software\Orvelle\Veldrun\Forms →
    // Width".
    return RegistryRootName(FRoot) + FKeyPrefix + EntryField(Entry, 1) + u" → "_s + EntryField(Entry, 2);
}

TSettingsList TRegistrySettings::FillSettingsList(const QString &)
{
    // Same empty, ownerless snapshot as the INI store.
    return TSettingsList();
}

bool TRegistrySettings::KeyExists(const QString &Key, TRegistryHKey Root)
{
    try {
        // Opens the default registry file for each call, independently of any store's own file;
        // any exception answers false.
        TRegistryFile Registry;
        return Registry.KeyExists(Root, NormalisedKey(Key));
    } catch (const Exception &) {
        return false;
    }
}
