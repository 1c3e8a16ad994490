/*
 * Implements the entry-string helpers and TSettings' typed readers and writers on top of the
 * virtual primitives RdString, WrString, RdStrings, WrStrings and GetSubEntries, so a back-end
 * only overrides those and its default and write-back rules reach every typed call. Integer reads
 * parse the text RdString returns and fall back to field 3 of the entry when it does not parse;
 * writes format the value and pass it to WrString. Blobs travel as base64 lines through the list
 * primitives. TSettingsList answers reads from a captured snapshot and writes defaults back
 * through its Owner.
 */
#include "KtxSettings.h"

#include <QBuffer>
#include <QIODevice>

using namespace Qt::StringLiterals;

namespace {

// Field separator inside an entry string.
const QChar Cr = u'\r';

// The only blanks trimmed anywhere here; other Unicode spaces are kept.
bool IsTrimBlank(QChar C)
{
    return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n';
}

// Also true for the empty string.
bool IsBlankLine(const QString &S)
{
    for (QChar C : S)
        if (!IsTrimBlank(C))
            return false;
    return true;
}

qsizetype LeadingBlanks(const QString &S)
{
    qsizetype I = 0;
    while (I < S.size() && IsTrimBlank(S[I]))
        ++I;
    return I;
}

QString TrimRightBlanks(const QString &S)
{
    qsizetype N = S.size();
    while (N > 0 && IsTrimBlank(S[N - 1]))
        --N;
    return S.left(N);
}

} // namespace

// ---------------------------------------------------------------- text helpers

QString EntryField(const QString &Entry, int N)
{
    // Skips N-1 carriage returns, then takes text up to the next one; for "Sec\rName\rDef", N=2
    // gives "Name" and N=4 gives "". N of 0 or 1 both give field 1.
    qsizetype Start = 0;
    for (int I = 1; I < N; ++I) {
        const qsizetype P = Entry.indexOf(Cr, Start);
        if (P < 0)
            return QString();
        Start = P + 1;
    }
    const qsizetype End = Entry.indexOf(Cr, Start);
    return End < 0 ? Entry.mid(Start) : Entry.mid(Start, End - Start);
}

QString StringsText(const QStringList &Strings)
{
    QString R;
    for (const QString &S : Strings)
        R += S + u"\r\n"_s;
    return R;
}

QStringList TextToStrings(const QString &Text)
{
    QStringList R;
    qsizetype Start = 0;
    const qsizetype N = Text.size();
    // A trailing break adds no empty last line: "a\r\nb\n" gives ["a","b"], while "a\n\nb" gives
    // ["a","","b"]; empty text gives an empty list.
    while (Start < N) {
        qsizetype I = Start;
        while (I < N && Text[I] != u'\r' && Text[I] != u'\n')
            ++I;
        R.append(Text.mid(Start, I - Start));
        if (I < N)
            I += (Text[I] == u'\r' && I + 1 < N && Text[I + 1] == u'\n') ? 2 : 1;
        Start = I;
    }
    return R;
}

QString TrimBlanksAndBreaks(const QString &Text)
{
    qsizetype B = 0, E = Text.size();
    while (B < E && IsTrimBlank(Text[B]))
        ++B;
    while (E > B && IsTrimBlank(Text[E - 1]))
        --E;
    return Text.mid(B, E - B);
}

bool ListEqualsDefault(const QStringList &Strings, const QString &Default)
{
    // Running the default through TextToStrings and StringsText gives both sides CR LF endings
    // before the ends are trimmed.
    return TrimBlanksAndBreaks(StringsText(Strings)) == TrimBlanksAndBreaks(StringsText(TextToStrings(Default)));
}

void TrimStrings(QStringList &Strings, TTrimStringsOptions Tso)
{
    // toLeft removes all leading blanks, so the common-indent pass would be redundant.
    if (Tso & toLeft)
        Tso &= ~TTrimStringsOptions(toLeftIndent);
    // Removing every blank line already covers the top and bottom.
    if (Tso & toEmptyLines)
        Tso &= ~TTrimStringsOptions(toTop | toBottom);
    if (Tso & toTop)
        while (!Strings.isEmpty() && IsBlankLine(Strings.first()))
            Strings.removeFirst();
    if (Tso & toBottom)
        while (!Strings.isEmpty() && IsBlankLine(Strings.last()))
            Strings.removeLast();
    if (Tso & toEmptyLines)
        Strings.removeIf([](const QString &S) { return IsBlankLine(S); });
    if (Tso & toLeftIndent) {
        // Right trimming first turns blank-only lines empty, so the shorter ones lose at most
        // their own length below.
        if (Tso & toRight)
            for (QString &S : Strings)
                S = TrimRightBlanks(S);
        // Smallest leading run over non-blank lines; ["  a","    b"] gives 2 and becomes ["a","
        // b"]. Stays -1 when every line is blank, and then nothing is removed.
        qsizetype Indent = -1;
        for (const QString &S : Strings)
            if (!IsBlankLine(S)) {
                const qsizetype L = LeadingBlanks(S);
                if (Indent < 0 || L < Indent)
                    Indent = L;
            }
        if (Indent > 0)
            for (QString &S : Strings)
                S.remove(0, std::min(Indent, S.size()));
    }
    if (Tso & (toLeft | toRight))
        for (QString &S : Strings) {
            if (Tso & toRight)
                S = TrimRightBlanks(S);
            if (Tso & toLeft)
                S.remove(0, LeadingBlanks(S));
        }
}

qint32 EntryDefaultInt(const QString &Entry)
{
    // A missing or non-numeric third field gives 0.
    qint32 D = 0;
    return ParseSettingsInt(EntryField(Entry, 3), D) ? D : 0;
}

// ---------------------------------------------------------------- TSettingsList

QString TSettingsList::RdString(const QString &Entry) const
{
    // The snapshot stores names as section\name, matched without regard to case; a record with
    // empty text counts as absent.
    const QString Name = EntryField(Entry, 1) + u'\\' + EntryField(Entry, 2);
    for (const TSettingRec &R : Settings)
        if (R.Name.compare(Name, Qt::CaseInsensitive) == 0 && !R.TextValue.isEmpty())
            return R.TextValue;
    const QString Default = EntryField(Entry, 3);
    // Only a non-empty default is written back, through the owning store since the snapshot itself
    // is read-only.
    if (Owner && Owner->WriteBack() && !Default.isEmpty())
        Owner->WrString(Entry, Default);
    return Default;
}

qint32 TSettingsList::RdInteger(const QString &Entry) const
{
    qint32 V = 0;
    // Unparsable stored text falls back to the entry's default, not to 0.
    return ParseSettingsInt(RdString(Entry), V) ? V : EntryDefaultInt(Entry);
}

bool TSettingsList::RdBoolean(const QString &Entry) const
{
    return RdInteger(Entry) != 0;
}

// ---------------------------------------------------------------- TSettings

void TSettings::DelSection(const QString &Section)
{
    // Deletes each name GetSubEntries reports, one entry at a time, through the virtual DelEntry.
    const QString Sec = EntryField(Section, 1);
    QStringList Names;
    GetSubEntries(Section, Names);
    for (const QString &Name : Names)
        DelEntry(Sec + Cr + Name);
}

void TSettings::DelEntry(const QString &Entry)
{
    // Deletion here is storing an empty value; stores that can remove keys override this.
    WrString(Entry, QString());
}

qint32 TSettings::RdInteger(const QString &Entry)
{
    qint32 V = 0;
    return ParseSettingsInt(RdString(Entry), V) ? V : EntryDefaultInt(Entry);
}

qint64 TSettings::RdInt64(const QString &Entry)
{
    qint64 V = 0;
    if (ParseSettingsInt64(RdString(Entry), V))
        return V;
    // Parses field 3 itself because EntryDefaultInt is limited to 32 bits.
    return ParseSettingsInt64(EntryField(Entry, 3), V) ? V : 0;
}

bool TSettings::RdBoolean(const QString &Entry)
{
    return RdInteger(Entry) != 0;
}

TDateTime TSettings::RdDate(const QString &Entry)
{
    // Both date readers parse fixed, locale-independent patterns.
    return SettingsTextToDateTime(RdString(Entry), u"YYYY-MM-DD"_s);
}

TDateTime TSettings::RdDateTime(const QString &Entry)
{
    return SettingsTextToDateTime(RdString(Entry), u"YYYY-MM-DD HH:NN:SS.ZZZ"_s);
}

double TSettings::RdFloat(const QString &Entry)
{
    return ParseSettingsFloat(RdString(Entry));
}

QString TSettings::RdPassword(const QString &Entry, const QString &Code, TEncType EncType)
{
    return DecodePassword(RdString(Entry), Code, EncType);
}

TIntArray TSettings::RdIntArray(const QString &Entry)
{
    return ParseSettingsIntArray(RdString(Entry));
}

void TSettings::RdBlob(const QString &Entry, QIODevice &Stream)
{
    QStringList Lines;
    RdStrings(Entry, Lines, QString());
    // The blob is the list's lines joined and base64-decoded; nothing is written to Stream when
    // that yields no bytes.
    const QByteArray Bytes = DecodeBase64Lines(Lines);
    if (!Bytes.isEmpty())
        Stream.write(Bytes);
}

QString TSettings::RdBlobText(const QString &Entry)
{
    QString S = QString::fromUtf8(RdBlobBytes(Entry));
    qsizetype N = 0;
    // Drops any number of leading byte-order marks left in the decoded text.
    while (N < S.size() && S[N] == QChar(0xFEFF))
        ++N;
    return S.mid(N);
}

void TSettings::WrInteger(const QString &Entry, qint32 Value)
{
    WrString(Entry, QString::number(Value));
}

void TSettings::WrInt64(const QString &Entry, qint64 Value)
{
    WrString(Entry, QString::number(Value));
}

void TSettings::WrBoolean(const QString &Entry, bool Value)
{
    WrInteger(Entry, Value ? 1 : 0);
}

void TSettings::WrDate(const QString &Entry, TDateTime Value)
{
    WrString(Entry, DateToSettingsText(Value));
}

void TSettings::WrDateTime(const QString &Entry, TDateTime Value)
{
    WrString(Entry, DateTimeToSettingsText(Value));
}

void TSettings::WrFloat(const QString &Entry, double Value, bool EmptyOnZero)
{
    // With EmptyOnZero a zero is stored as empty text instead of a number.
    WrString(Entry, EmptyOnZero && Value == 0 ? QString() : FloatToSettingsText(Value));
}

void TSettings::WrPassword(const QString &Entry, const QString &Code, const QString &Value, TEncType EncType)
{
    WrString(Entry, EncodePassword(Value, Code, EncType));
}

void TSettings::WrIntArray(const QString &Entry, const TIntArray &Value)
{
    QString S;
    // Comma-separated, no blanks: {3,-1,7} becomes "3,-1,7", an empty array "".
    for (qsizetype I = 0; I < Value.size(); ++I) {
        if (I > 0)
            S += u',';
        S += QString::number(Value[I]);
    }
    WrString(Entry, S);
}

void TSettings::WrBlob(const QString &Entry, QIODevice &Stream)
{
    // Rewinds so the whole stream is stored regardless of its current position.
    Stream.seek(0);
    WrStrings(Entry, Base64Lines(Stream.readAll()), {});
}

void TSettings::WrBlobText(const QString &Entry, const QString &Value)
{
    QByteArray Bytes("\xEF\xBB\xBF");
    if (!Value.startsWith(QChar(0xFEFF)))
        Bytes += "\xEF\xBB\xBF";
    Bytes += Value.toUtf8();
    WrBlobBytes(Entry, Bytes);
}

QString TSettings::SettingsDisplayStr(const QString &Entry)
{
    // Joins the present parts with a backslash; "Sec\rName" gives "Sec\Name", "\rName" gives
    // "Name".
    const QString Sec = EntryField(Entry, 1), Name = EntryField(Entry, 2);
    if (Sec.isEmpty())
        return Name;
    if (Name.isEmpty())
        return Sec;
    return Sec + u'\\' + Name;
}

QString TSettings::RdStrings(const QString &Entry, const QString &Default)
{
    QStringList Lines;
    RdStrings(Entry, Lines, Default);
    // Every line, the last included, ends with CR LF.
    return StringsText(Lines);
}

void TSettings::WrStrings(const QString &Entry, const QString &Text, TTrimStringsOptions Tso)
{
    WrStrings(Entry, TextToStrings(Text), Tso);
}

QByteArray TSettings::RdBlobBytes(const QString &Entry)
{
    QByteArray Data;
    // The buffer writes straight into Data, which RdBlob fills through the stream interface.
    QBuffer Buffer(&Data);
    Buffer.open(QIODevice::WriteOnly);
    RdBlob(Entry, Buffer);
    return Data;
}

void TSettings::WrBlobBytes(const QString &Entry, const QByteArray &Data)
{
    // QBuffer needs a non-const byte array, so the caller's data is copied.
    QByteArray Copy = Data;
    QBuffer Buffer(&Copy);
    Buffer.open(QIODevice::ReadOnly);
    WrBlob(Entry, Buffer);
}
