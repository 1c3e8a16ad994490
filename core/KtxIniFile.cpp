/*
 * Keeps an INI file as its original lines, so writes preserve comments, layout and unknown lines,
 * and writes it back whole. TIniDocument holds its sections in order, with index 0 holding the
 * lines before the first header. Each section maps case-insensitive key names to the key's first
 * line, and the document maps each section name to that name's first section, so later duplicates
 * stay in the text but lookups never reach them. TIniFile::Refresh reloads only when the file's
 * stamp changes. Each write refreshes, edits FDoc, and saves at once through Changed, unless it
 * falls between BeginUpdate and EndUpdate, where the save waits for the last EndUpdate.
 */
#include "KtxIniFile.h"

#include "KtxPrivateFile.h"

#include "KtxSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

TFileStamp StampOf(const struct stat &St)
{
    TFileStamp S;
    S.Exists = true;
    S.Device = quint64(St.st_dev);
    S.Inode = quint64(St.st_ino);
    S.Size = qint64(St.st_size);
    // Times in nanoseconds, together with inode and size, make a rename or a rewrite within the
    // same second differ from the stored stamp.
    S.MTimeNs = qint64(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    S.CTimeNs = qint64(St.st_ctim.tv_sec) * 1000000000 + St.st_ctim.tv_nsec;
    return S;
}

QString WithoutLineBreaks(QString S)
{
    S.replace(u'\r', u' ');
    S.replace(u'\n', u' ');
    return S;
}

} // namespace

TFileStamp TFileStamp::OfHandle(int Fd)
{
    struct stat St {};
    // A failed fstat gives a default-constructed stamp.
    return ::fstat(Fd, &St) == 0 ? StampOf(St) : TFileStamp();
}

TFileStamp TFileStamp::Of(const QString &Path)
{
    struct stat St {};
    if (::stat(QFile::encodeName(Path).constData(), &St) != 0)
        return TFileStamp();
    return StampOf(St);
}

QString DecodeSettingsText(const QByteArray &Bytes, bool *Clean)
{
    if (Clean)
        *Clean = true;
    if (Bytes.startsWith("\xFF\xFE") || Bytes.startsWith("\xFE\xFF")) {
        // FF FE means little-endian and FE FF big-endian. The two-byte mark is skipped by mid(2).
        QStringDecoder Dec(Bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        QString Text = Dec(Bytes.mid(2));
        if (Clean)
            *Clean = !Dec.hasError();
        return Text;
    }
    QStringDecoder Utf8(QStringDecoder::Utf8);
    QString Text = Utf8(Bytes);
    // Pure ASCII passes here too. Only invalid UTF-8 falls back to FromAnsi and reports *Clean as
    // false.
    if (!Utf8.hasError())
        return Text;
    // Older files were written in the Windows code page.
    if (Clean)
        *Clean = false;
    return FromAnsi(Bytes);
}

bool WriteFileAtomically(const QString &Path, const QByteArray &Data, QString *ErrorText)
{
    // Settings name servers and users: nobody else's business.
    return WritePrivateFile(Path, Data, ErrorText);
}

QString IniValueFromRaw(const QString &Raw)
{
    const QString T = Raw.trimmed();
    // Strips only matching outer quotes: "  a " becomes "  a ", and a lone quote character stays.
    if (T.size() >= 2 && (T[0] == u'"' || T[0] == u'\'') && T.back() == T[0])
        return T.mid(1, T.size() - 2);
    return T;
}

size_t qHash(const TNoCaseName &Name, size_t Seed) noexcept
{
    size_t H = Seed ^ 0x9E3779B97F4A7C15u;
    const QChar *P = Name.Text.constData();
    const QChar *const End = P + Name.Text.size();
    while (P < End) {
        char32_t C = P->unicode();
        // A surrogate pair is folded as one code point. Names that differ only in case therefore
        // hash alike, as TNoCaseName equality needs.
        if (P->isHighSurrogate() && P + 1 < End && P[1].isLowSurrogate()) {
            C = QChar::surrogateToUcs4(P[0], P[1]);
            ++P;
        }
        ++P;
        H = (H ^ QChar::toCaseFolded(C)) * 0x100000001B3u;
    }
    return H;
}

// ---------------------------------------------------------------- TIniDocument

TIniDocument::TLine TIniDocument::MakeLine(const QString &Text)
{
    TLine L{Text, QString()};
    const QString T = Text.trimmed();
    // Blank lines, comments and section headers get no key. So does a line without '=' (see
    // below).
    if (T.isEmpty() || T.startsWith(u';') || T.startsWith(u'['))
        return L;
    const qsizetype Eq = Text.indexOf(u'=');
    if (Eq >= 0)
        L.Key = Text.left(Eq).trimmed();
    return L;
}

void TIniDocument::TSection::Reindex()
{
    Keys.clear();
    for (qsizetype I = 0; I < qsizetype(Lines.size()); ++I)
        if (!Lines[size_t(I)].Key.isEmpty()) {
            const TNoCaseName Name{Lines[size_t(I)].Key};
            // Only the first line with a given key is indexed, so later duplicates are unreachable
            // by lookup.
            if (!Keys.contains(Name))
                Keys.insert(Name, I);
        }
}

void TIniDocument::Reindex()
{
    FIndex.clear();
    for (qsizetype I = 0; I < qsizetype(FSections.size()); ++I) {
        TSection &S = FSections[size_t(I)];
        S.Reindex();
        // Section 0 holds the lines before the first header and is never indexed by name.
        if (I == 0)
            continue;
        const TNoCaseName Name{S.Name};
        if (!FIndex.contains(Name))
            FIndex.insert(Name, I);
    }
}

void TIniDocument::Clear()
{
    FSections.clear();
    // Leaves one empty leading section, so index 0 and FSections.back() always exist.
    FSections.emplace_back();
    FIndex.clear();
}

bool TIniDocument::Parse(const QString &Text)
{
    Clear();
    bool WellFormed = true;
    qsizetype Start = 0;
    const qsizetype N = Text.size();
    while (Start < N) {
        qsizetype End = Text.indexOf(u'\n', Start);
        if (End < 0)
            End = N;
        qsizetype Len = End - Start;
        // Drops the CR of a CRLF ending, so keys and values never end in '\r'.
        if (Len > 0 && Text[End - 1] == u'\r')
            --Len;
        const QString Line = Text.mid(Start, Len);
        Start = End + 1;
        const QString T = Line.trimmed();
        if (T.startsWith(u'[')) {
            TSection S;
            const qsizetype Close = T.indexOf(u']');
            // A header counts as malformed when ']' is missing or not last, as in "[a] x" or "[a".
            WellFormed = WellFormed && Close == T.size() - 1;
            S.Name = (Close < 0 ? T.mid(1) : T.mid(1, Close - 1)).trimmed();
            S.Header = Line;
            FSections.push_back(std::move(S));
            continue;
        }
        TLine L = MakeLine(Line);
        // A malformed line is a non-blank, non-comment line without a key, or a key line before
        // any header. Either way the line is still kept.
        if (L.Key.isEmpty() ? !T.isEmpty() && !T.startsWith(u';') : FSections.size() == 1)
            WellFormed = false;
        FSections.back().Lines.push_back(std::move(L));
    }
    Reindex();
    return WellFormed;
}

QString TIniDocument::Text(const QString &LineEnd) const
{
    QString Out;
    for (size_t I = 0; I < FSections.size(); ++I) {
        // Headers are written exactly as read. Section 0 has no header.
        if (I > 0)
            Out += FSections[I].Header + LineEnd;
        for (const TLine &L : FSections[I].Lines)
            Out += L.Text + LineEnd;
    }
    return Out;
}

const TIniDocument::TSection *TIniDocument::Find(const QString &Section) const
{
    const auto It = FIndex.constFind(TNoCaseName{Section.trimmed()});
    return It == FIndex.cend() ? nullptr : &FSections[size_t(*It)];
}

bool TIniDocument::SectionExists(const QString &Section) const
{
    return Find(Section) != nullptr;
}

QStringList TIniDocument::SectionNames() const
{
    QStringList Names;
    for (size_t I = 1; I < FSections.size(); ++I)
        if (FIndex.value(TNoCaseName{FSections[I].Name}) == qsizetype(I))
            Names.append(FSections[I].Name);
    return Names;
}

QStringList TIniDocument::KeyNames(const QString &Section) const
{
    QStringList Names;
    const TSection *S = Find(Section);
    if (!S)
        return Names;
    for (qsizetype I = 0; I < qsizetype(S->Lines.size()); ++I) {
        const QString &Key = S->Lines[size_t(I)].Key;
        if (!Key.isEmpty() && S->Keys.value(TNoCaseName{Key}) == I)
            Names.append(Key);
    }
    return Names;
}

std::optional<QString> TIniDocument::RawValue(const QString &Section, const QString &Key) const
{
    const TSection *S = Find(Section);
    if (!S)
        return std::nullopt;
    const auto It = S->Keys.constFind(TNoCaseName{Key});
    if (It == S->Keys.cend())
        return std::nullopt;
    const QString &Text = S->Lines[size_t(*It)].Text;
    // The raw value is everything after the first '=', untrimmed. Callers do the trimming.
    return Text.mid(Text.indexOf(u'=') + 1);
}

bool TIniDocument::AddSection(const QString &Section)
{
    if (Find(Section))
        return false;
    TSection S;
    S.Name = Section.trimmed();
    S.Header = u'[' + S.Name + u']';
    // The new section's index is the vector size before the push.
    FIndex.insert(TNoCaseName{S.Name}, qsizetype(FSections.size()));
    FSections.push_back(std::move(S));
    return true;
}

bool TIniDocument::SetRawValue(const QString &Section, const QString &Key, const QString &Raw)
{
    AddSection(Section);
    // After AddSection, the name is in FIndex whether or not it was just added.
    TSection &S = FSections[size_t(FIndex.value(TNoCaseName{Section.trimmed()}))];
    const QString Name = Key.trimmed();
    const auto It = S.Keys.constFind(TNoCaseName{Name});
    if (It != S.Keys.cend()) {
        TLine &L = S.Lines[size_t(*It)];
        const qsizetype Eq = L.Text.indexOf(u'=');
        // An identical raw value returns false, so the caller saves nothing.
        if (QStringView(L.Text).mid(Eq + 1) == Raw)
            return false;
        // Keeps the key's original spelling and spacing before the '='.
        L.Text = L.Text.left(Eq + 1) + Raw;
        return true;
    }
    // A new key goes after the section's last key, before trailing blank
    // lines and comments.
    size_t At = 0;
    // With the lines "a=1", "" and "; note", At is 1, so the new key goes right after "a=1". In a
    // section without keys it goes first.
    for (size_t I = 0; I < S.Lines.size(); ++I)
        if (!S.Lines[I].Key.isEmpty())
            At = I + 1;
    S.Lines.insert(S.Lines.begin() + qsizetype(At), TLine{Name + u'=' + Raw, Name});
    // Reindexing is needed because the insert shifted the line indexes after it.
    S.Reindex();
    return true;
}

bool TIniDocument::DeleteKey(const QString &Section, const QString &Key)
{
    const auto SIt = FIndex.constFind(TNoCaseName{Section.trimmed()});
    if (SIt == FIndex.cend())
        return false;
    TSection &S = FSections[size_t(*SIt)];
    const TNoCaseName Name{Key.trimmed()};
    // Removes every line with this key, including duplicates that lookups never see.
    const auto Removed = std::erase_if(S.Lines, [&](const TLine &L) {
        return !L.Key.isEmpty() && TNoCaseName{L.Key} == Name;
    });
    if (Removed == 0)
        return false;
    S.Reindex();
    return true;
}

bool TIniDocument::EraseSection(const QString &Section)
{
    const TNoCaseName Erased{Section.trimmed()};
    return EraseSectionsIf([&Erased](const QString &Name) { return TNoCaseName{Name} == Erased; });
}

// ---------------------------------------------------------------- TIniFile

TIniFile::TIniFile(QString FileName) : FFileName(std::move(FileName))
{
    // Gives FDoc its leading section before any load.
    FDoc.Clear();
}

void TIniFile::Refresh()
{
    // Inside an update the loaded document is kept, so a reload cannot discard unsaved edits.
    if (FUpdateDepth > 0 && FLoaded)
        return;
    const TFileStamp Now = TFileStamp::Of(FFileName);
    if (FLoaded && Now == FStamp)
        return;
    FDoc.Clear();
    FLineEnd = u"\n"_s;
    FUnreadable = false;
    FStamp = Now;
    FLoaded = true;
    // A missing file leaves an empty document, marked as loaded.
    if (!Now.Exists)
        return;
    QFile File(FFileName);
    if (!File.open(QIODevice::ReadOnly)) {
        // Reads see an empty file; writes must not replace what we cannot read.
        FUnreadable = true;
        return;
    }
    if (const TFileStamp Opened = TFileStamp::OfHandle(File.handle()); Opened.Exists)
        FStamp = Opened;
    const QByteArray Bytes = File.readAll();
    const QString Text = DecodeSettingsText(Bytes);
    const qsizetype Lf = Text.indexOf(u'\n');
    // The first line decides the ending for the whole file when it is saved.
    if (Lf > 0 && Text[Lf - 1] == u'\r')
        FLineEnd = u"\r\n"_s;
    FDoc.Parse(Text);
}

void TIniFile::Changed()
{
    FDirty = true;
    if (FUpdateDepth == 0)
        Save();
}

void TIniFile::Save()
{
    // Cleared before writing, so a failed save is not retried by EndUpdate.
    FDirty = false;
    QString Reason;
    if (FUnreadable)
        Reason = u"the existing file cannot be read"_s;
    else if (WriteFileAtomically(FFileName, FDoc.Text(FLineEnd).toUtf8(), &Reason)) {
        // Taking the stamp of the new file keeps this object's own write from causing a reload.
        FStamp = TFileStamp::Of(FFileName);
        return;
    }
    // Forget the change that did not reach the disk.
    FLoaded = false;
    throw EIniFileException(u"Unable to write to "_s + FFileName + u" ("_s + Reason + u')');
}

QString TIniFile::ReadString(const QString &Section, const QString &Key, const QString &Default)
{
    const std::optional<QString> Raw = ReadRaw(Section, Key);
    // ReadRaw trims the value and IniValueFromRaw then strips matching quotes.
    return Raw ? IniValueFromRaw(*Raw) : Default;
}

std::optional<QString> TIniFile::ReadRaw(const QString &Section, const QString &Key)
{
    Refresh();
    std::optional<QString> Raw = FDoc.RawValue(Section, Key);
    if (Raw)
        *Raw = Raw->trimmed();
    return Raw;
}

bool TIniFile::ValueExists(const QString &Section, const QString &Key)
{
    Refresh();
    return FDoc.RawValue(Section, Key).has_value();
}

bool TIniFile::SectionExists(const QString &Section)
{
    Refresh();
    return FDoc.SectionExists(Section);
}

QStringList TIniFile::ReadSections()
{
    Refresh();
    return FDoc.SectionNames();
}

QStringList TIniFile::ReadSection(const QString &Section)
{
    Refresh();
    return FDoc.KeyNames(Section);
}

void TIniFile::WriteString(const QString &Section, const QString &Key, const QString &Value)
{
    Refresh();
    // Line breaks are replaced so that a section, key or value cannot add lines to the file.
    const QString Sec = WithoutLineBreaks(Section), Name = WithoutLineBreaks(Key);
    const QString Text = WithoutLineBreaks(Value);
    // A line without a key name could never be read back; writing it would
    // only add another one at every write-back.
    if (Name.trimmed().isEmpty())
        return;
    // The reader drops the blanks around a value, so a text that differs only
    // there would change nothing but the file.
    const std::optional<QString> Old = FDoc.RawValue(Sec, Name);
    if (Old && Old->trimmed() == Text.trimmed())
        return;
    // SetRawValue returns false when nothing changed, and then no save happens.
    if (FDoc.SetRawValue(Sec, Name, Text))
        Changed();
}

void TIniFile::DeleteKey(const QString &Section, const QString &Key)
{
    Refresh();
    if (FDoc.DeleteKey(Section, Key))
        Changed();
}

void TIniFile::EraseSection(const QString &Section)
{
    Refresh();
    if (FDoc.EraseSection(Section))
        Changed();
}

void TIniFile::BeginUpdate()
{
    // Refreshes before raising the depth, so the update starts from the current file. Refresh
    // calls inside the update then keep that content.
    Refresh();
    ++FUpdateDepth;
}

void TIniFile::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate does nothing. The save happens only at the
    // outermost EndUpdate, and only if something changed.
    if (FUpdateDepth > 0 && --FUpdateDepth == 0 && FDirty)
        Save();
}

void TIniFile::EndUpdateQuietly() noexcept
{
    try {
        EndUpdate();
    } catch (const Exception &) {
        // Another error is unwinding and is the one to report; this write is dropped.
    }
}
