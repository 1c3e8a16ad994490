/*
 * Keeps a registry-like tree of keys and typed values in one INI file. Each section is a backslash
 * path that starts with a root name, and each entry is a value written as "sz:", "dword:" or
 * "hex:" plus its data. Every public method first calls Refresh, which rereads the file only when
 * its stamp has changed. Every change that alters the document calls Save, which writes the whole
 * file and records the new stamp. A file that fails to decode, parse or validate is treated as
 * empty and marked corrupt; the next Save keeps a ".corrupt" copy before replacing it. Key paths
 * are matched case-insensitively.
 */
#include "KtxRegistry.h"

#include "KtxMisc.h"
#include "KtxSettings.h"

#include <QFile>
#include <QSet>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// "@" is listed because a bare "@" stands for the empty value name; a real name "@" is written as
// "%40".
const QString ValueNameSpecials = QStringLiteral("=[];@");
const QString KeyNameSpecials = QStringLiteral("[]");

QString Escape(const QString &S, const QString &Specials)
{
    QString Out;
    Out.reserve(S.size());
    for (qsizetype I = 0; I < S.size(); ++I) {
        const QChar C = S[I];
        const bool EdgeBlank = C.isSpace() && (I == 0 || I == S.size() - 1);
        // Only ASCII characters are escaped, as "%" and two upper-case hex digits. For example,
        // "a=b" gives "a%3Db" and a leading blank gives "%20". A non-ASCII blank at an edge passes
        // through unchanged.
        if (C == u'%' || C.unicode() < 0x20 || C.unicode() == 0x7F || EdgeBlank || Specials.contains(C)) {
            if (C.unicode() < 0x80) {
                Out += u'%' + QString::number(C.unicode(), 16).toUpper().rightJustified(2, u'0');
                continue;
            }
        }
        Out += C;
    }
    return Out;
}

std::optional<QString> Unescape(const QString &S)
{
    QString Out;
    Out.reserve(S.size());
    for (qsizetype I = 0; I < S.size(); ++I) {
        if (S[I] != u'%') {
            Out += S[I];
            continue;
        }
        bool Ok = false;
        // At least two characters must follow the "%". Codes of 0x80 and above are rejected
        // because Escape never writes them, so any malformed escape makes the whole string
        // invalid.
        const int Code = I + 2 < S.size() ? S.mid(I + 1, 2).toInt(&Ok, 16) : 0;
        if (!Ok || Code >= 0x80)
            return std::nullopt;
        Out += QChar(char16_t(Code));
        I += 2;
    }
    return Out;
}

QString EncodeValueName(const QString &Name)
{
    return Name.isEmpty() ? u"@"_s : Escape(Name, ValueNameSpecials);
}

std::optional<QString> DecodeValueName(const QString &Name)
{
    return Name == u"@"_s ? std::optional<QString>(QString()) : Unescape(Name);
}

QString EncodeValue(const TRegValue &V)
{
    switch (V.Type) {
    case rdString:
        // Escaping with no specials still protects "%", control characters and edge blanks, so
        // text with leading or trailing spaces survives the INI round trip.
        return u"sz:"_s + Escape(V.Text, QString());
    case rdInteger:
        return u"dword:"_s + QString::number(V.Integer);
    case rdBinary:
        return u"hex:"_s + QString::fromLatin1(V.Data.toHex());
    }
    return QString();
}

std::optional<TRegValue> DecodeValue(const QString &Raw)
{
    const qsizetype Colon = Raw.indexOf(u':');
    if (Colon < 0)
        return std::nullopt;
    // Only the type is trimmed. "sz" data is kept exactly, while "dword" and "hex" data are
    // trimmed before parsing.
    const QString Type = Raw.left(Colon).trimmed();
    const QString Data = Raw.mid(Colon + 1);
    if (Type == u"sz"_s) {
        const auto Text = Unescape(Data);
        return Text ? std::optional(TRegValue::String(*Text)) : std::nullopt;
    }
    if (Type == u"dword"_s) {
        bool Ok = false;
        const qint32 V = Data.trimmed().toInt(&Ok);
        return Ok ? std::optional(TRegValue::Int(V)) : std::nullopt;
    }
    if (Type == u"hex"_s) {
        const QString Hex = Data.trimmed();
        // The hex text must have an even length and contain only hex digits. An empty string is
        // accepted and gives empty binary data.
        if (Hex.size() % 2 != 0)
            return std::nullopt;
        for (QChar C : Hex)
            if (!C.isDigit() && !(C >= u'a' && C <= u'f') && !(C >= u'A' && C <= u'F'))
                return std::nullopt;
        return TRegValue::Binary(QByteArray::fromHex(Hex.toLatin1()));
    }
    return std::nullopt;
}

bool IsRootName(const QString &Name)
{
    for (int R = hkClassesRoot; R <= hkDynData; ++R)
        if (Name.compare(RegistryRootName(TRegistryHKey(R)), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Every section names a key below a known root, and every line is a value.
bool IsValidRegistry(const TIniDocument &Doc)
{
    for (const QString &Section : Doc.SectionNames()) {
        // Only the part before the first backslash must name a root, compared case-insensitively.
        // The dereference is valid because each name comes from KeyNames of the same section.
        if (!IsRootName(Section.section(u'\\', 0, 0)))
            return false;
        for (const QString &Name : Doc.KeyNames(Section))
            if (!DecodeValueName(Name) || !DecodeValue(*Doc.RawValue(Section, Name)))
                return false;
    }
    return true;
}

} // namespace

QString RegistryRootName(TRegistryHKey Root)
{
    static const char16_t *const Names[] = {
        u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE",    u"HKEY_USERS",
        u"HKEY_PERFORMANCE_DATA", u"HKEY_CURRENT_CONFIG", u"HKEY_DYN_DATA",
    };
    // Root is used directly as an index into Names.
    return QString::fromUtf16(Names[Root]);
}

quint32 RegistryRootHandle(TRegistryHKey Root)
{
    // The handle is a fixed base value plus the root's enum value.
    return 0x80000000u + quint32(Root);
}

QString DefaultRegistryFileName()
{
    return UserConfigFolder() + u"registry.ini"_s;
}

TRegistryFile::TRegistryFile(const QString &FileName)
    : FFileName(FileName.isEmpty() ? DefaultRegistryFileName() : FileName)
{
    FDoc.Clear();
}

QString TRegistryFile::Path(TRegistryHKey Root, const QString &Key)
{
    QString P = RegistryRootName(Root);
    for (const QString &Part : Key.split(u'\\', Qt::SkipEmptyParts))
        P += u'\\' + Escape(Part, KeyNameSpecials);
    return P;
}

void TRegistryFile::Refresh()
{
    const TFileStamp Now = TFileStamp::Of(FFileName);
    // Nothing is reread while the stamp matches the one last loaded or saved.
    if (FLoaded && Now == FStamp)
        return;
    FDoc.Clear();
    FCorrupt = false;
    FUnreadable = false;
    FStamp = Now;
    FLoaded = true;
    if (!Now.Exists)
        return;
    QFile File(FFileName);
    if (!File.open(QIODevice::ReadOnly)) {
        FUnreadable = true;
        return;
    }
    // The stamp of the opened handle replaces the path's stamp, so it describes the content
    // actually read.
    if (const TFileStamp Opened = TFileStamp::OfHandle(File.handle()); Opened.Exists)
        FStamp = Opened;
    bool Clean = false;
    const QString Text = DecodeSettingsText(File.readAll(), &Clean);
    if (!Clean || !FDoc.Parse(Text) || !IsValidRegistry(FDoc)) {
        FDoc.Clear();
        FCorrupt = true;
    }
}

void TRegistryFile::Save()
{
    QString Reason;
    // An unreadable file is never overwritten: the in-memory document may lack its contents.
    if (FUnreadable) {
        Reason = u"the existing file cannot be read"_s;
    } else {
        if (FCorrupt) {
            // Keep what we could not parse for the user before replacing it.
            const QString Copy = FFileName + u".corrupt"_s;
            QFile::remove(Copy);
            QFile::copy(FFileName, Copy);
        }
        if (WriteFileAtomically(FFileName, FDoc.Text(u"\n"_s).toUtf8(), &Reason)) {
            FCorrupt = false;
            FStamp = TFileStamp::Of(FFileName);
            return;
        }
    }
    // FLoaded is cleared so the next Refresh rereads the file and drops the edit that could not be
    // saved.
    FLoaded = false;
    throw ERegistryException(u"Unable to write to "_s + FFileName + u" ("_s + Reason + u')');
}

bool TRegistryFile::IsCorrupt()
{
    Refresh();
    return FCorrupt;
}

bool TRegistryFile::KeyExists(TRegistryHKey Root, const QString &Key)
{
    Refresh();
    const QString P = Path(Root, Key);
    // A path without a backslash is a root, which always exists. Otherwise the key exists if its
    // own section exists or any section lies below it.
    if (!P.contains(u'\\') || FDoc.SectionExists(P))
        return true;
    const QString Prefix = P.toCaseFolded() + u'\\';
    for (const QString &Section : FDoc.SectionNames())
        if (Section.toCaseFolded().startsWith(Prefix))
            return true;
    return false;
}

std::optional<TRegValue> TRegistryFile::ReadValue(TRegistryHKey Root, const QString &Key, const QString &Name)
{
    Refresh();
    const std::optional<QString> Raw = FDoc.RawValue(Path(Root, Key), EncodeValueName(Name));
    return Raw ? DecodeValue(*Raw) : std::nullopt;
}

QStringList TRegistryFile::SubKeyNames(TRegistryHKey Root, const QString &Key)
{
    Refresh();
    const QString Prefix = Path(Root, Key) + u'\\';
    const QString Folded = Prefix.toCaseFolded();
    QStringList Names;
    QSet<QString> Seen;
    for (const QString &Section : FDoc.SectionNames()) {
        if (!Section.toCaseFolded().startsWith(Folded))
            continue;
        // Only the first segment under the prefix counts, once per case-folded name. For example,
        // sections "...\\Software\\A\\X" and "...\\Software\\a\\Y" list just "A" for Software.
        const QString Child = Section.mid(Prefix.size()).section(u'\\', 0, 0);
        if (Child.isEmpty() || Seen.contains(Child.toCaseFolded()))
            continue;
        Seen.insert(Child.toCaseFolded());
        Names.append(Unescape(Child).value_or(Child));
    }
    return Names;
}

QStringList TRegistryFile::ValueNames(TRegistryHKey Root, const QString &Key)
{
    Refresh();
    QStringList Names;
    for (const QString &Name : FDoc.KeyNames(Path(Root, Key)))
        Names.append(DecodeValueName(Name).value_or(Name));
    return Names;
}

void TRegistryFile::CreateKey(TRegistryHKey Root, const QString &Key)
{
    // The file is saved only when the key is new and AddSection reports that it added it.
    if (!KeyExists(Root, Key) && FDoc.AddSection(Path(Root, Key)))
        Save();
}

void TRegistryFile::WriteValue(TRegistryHKey Root, const QString &Key, const QString &Name, const TRegValue &Value)
{
    Refresh();
    // A corrupt file is saved even when the value did not change, which replaces it and keeps the
    // ".corrupt" copy.
    if (FDoc.SetRawValue(Path(Root, Key), EncodeValueName(Name), EncodeValue(Value)) || FCorrupt)
        Save();
}

bool TRegistryFile::DeleteValue(TRegistryHKey Root, const QString &Key, const QString &Name)
{
    Refresh();
    // An absent value returns false without touching the file.
    if (!FDoc.DeleteKey(Path(Root, Key), EncodeValueName(Name)))
        return false;
    Save();
    return true;
}

void TRegistryFile::DeleteKey(TRegistryHKey Root, const QString &Key)
{
    Refresh();
    const QString P = Path(Root, Key);
    if (!P.contains(u'\\'))
        return; // a root is never deleted
    const QString Folded = P.toCaseFolded();
    const QString Prefix = Folded + u'\\';
    // Removes the key's own section and every section below it, matched case-insensitively, and
    // saves only if something was erased.
    if (FDoc.EraseSectionsIf([&](const QString &Name) {
            const QString F = Name.toCaseFolded();
            return F == Folded || F.startsWith(Prefix);
        }))
        Save();
}
