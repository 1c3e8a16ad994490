#pragma once

// The INI-file layer under the INI settings store, and the file plumbing the
// registry layer shares with it.
//
// Reading rules: section and key names match without regard to case; a value
// is read with the blanks around it removed and one pair of enclosing single
// or double quotes removed; the first of duplicate sections or keys wins; a
// line starting with ";" is a comment; a missing file reads as empty. Files
// with LF or CR LF line ends are read; UTF-8 (with or without byte-order mark),
// UTF-16 with byte-order mark, and anything else as Windows-1252.
//
// Writing: every change replaces the whole file through a temporary file in
// the same folder that is flushed to disk and then renamed over the old one,
// so a crash or a full disk leaves the old file or the new one, never half of
// one. Lines the layer does not understand (comments, stray text) survive.
// A change that would not alter the file does not write it.
//
// Other processes: before each access the file's identity (inode, size,
// modification and change times in nanoseconds) is compared with the one
// last seen; a difference makes the next access re-read the file.

#include "KtxTypes.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <vector>

// The INI write error: the file or its folder cannot be written.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// What identifies one state of a file on disk.
struct TFileStamp {
    bool Exists = false;
    quint64 Device = 0;
    quint64 Inode = 0;
    qint64 Size = 0;
    qint64 MTimeNs = 0;
    qint64 CTimeNs = 0;

    static TFileStamp Of(const QString &Path);
    static TFileStamp OfHandle(int Fd); // of an open file
    bool operator==(const TFileStamp &) const = default;
};

// Decodes the bytes of a settings file. Clean is set false when the bytes were
// not valid UTF-8 / UTF-16 and were taken as Windows-1252 instead.
QString DecodeSettingsText(const QByteArray &Bytes, bool *Clean = nullptr);

// Replaces Path by Data through a flushed temporary file and a rename; creates
// a missing folder. False, with a reason in ErrorText, when that is not possible;
// the old file is then unchanged.
bool WriteFileAtomically(const QString &Path, const QByteArray &Data, QString *ErrorText = nullptr);

// A name that hashes and compares without regard to case, code point by code
// point with the same folding QString::compare uses, and without a folded copy.
struct TNoCaseName {
    QString Text;
    bool operator==(const TNoCaseName &Other) const
    {
        return Text.compare(Other.Text, Qt::CaseInsensitive) == 0;
    }
};
size_t qHash(const TNoCaseName &Name, size_t Seed = 0) noexcept;

// The text of an INI file as lines, indexed by section and key.
class TIniDocument {
public:
    // Parses Text. Returns false when a line is neither blank, a comment,
    // a section header nor a key line, or a key line precedes every section.
    bool Parse(const QString &Text);
    void Clear();
    QString Text(const QString &LineEnd) const;

    bool SectionExists(const QString &Section) const;
    QStringList SectionNames() const;                   // file order, first of duplicates
    QStringList KeyNames(const QString &Section) const; // file order, as written
    // The text after the key's "=", exactly as stored; nullopt when missing.
    std::optional<QString> RawValue(const QString &Section, const QString &Key) const;
    // Sets the text after "=" of a key, adding key and section when missing.
    // False when the file text stays the same.
    bool SetRawValue(const QString &Section, const QString &Key, const QString &Raw);
    bool DeleteKey(const QString &Section, const QString &Key);
    bool AddSection(const QString &Section);
    // Removes every section of that name, or, with a predicate, every section
    // whose name it accepts.
    bool EraseSection(const QString &Section);
    template <typename TPred>
    bool EraseSectionsIf(TPred Pred);

private:
    struct TLine {
        QString Text;
        QString Key; // trimmed key name; empty when the line is no key line
    };
    struct TSection {
        QString Name;
        QString Header;
        std::vector<TLine> Lines;
        QHash<TNoCaseName, qsizetype> Keys; // key -> first line
        void Reindex();
    };
    std::vector<TSection> FSections; // [0] holds the lines before the first header
    QHash<TNoCaseName, qsizetype> FIndex; // section name -> first section

    void Reindex();
    const TSection *Find(const QString &Section) const;
    static TLine MakeLine(const QString &Text);
};

template <typename TPred>
bool TIniDocument::EraseSectionsIf(TPred Pred)
{
    const auto Before = FSections.size();
    std::erase_if(FSections, [&](const TSection &S) { return !S.Header.isNull() && Pred(S.Name); });
    if (FSections.size() == Before)
        return false;
    Reindex();
    return true;
}

// Trims the blanks around a stored value and removes one pair of enclosing
// quotes, as an INI value is read.
QString IniValueFromRaw(const QString &Raw);

class TIniFile {
public:
    explicit TIniFile(QString FileName);
    TIniFile(const TIniFile &) = delete;
    TIniFile &operator=(const TIniFile &) = delete;

    const QString &FileName() const { return FFileName; }

    QString ReadString(const QString &Section, const QString &Key, const QString &Default);
    // The value as stored (blanks around it removed, quotes kept); nullopt when missing.
    std::optional<QString> ReadRaw(const QString &Section, const QString &Key);
    bool ValueExists(const QString &Section, const QString &Key);
    bool SectionExists(const QString &Section);
    QStringList ReadSections();
    QStringList ReadSection(const QString &Section);

    // Writers raise EIniFileException when the file cannot be written. Line
    // breaks in names and values would break the file's structure and are
    // stored as blanks.
    void WriteString(const QString &Section, const QString &Key, const QString &Value);
    void DeleteKey(const QString &Section, const QString &Key);
    void EraseSection(const QString &Section);
    // Every write is on disk already; kept for callers that flush.
    void UpdateFile() {}

    // Between BeginUpdate and the matching EndUpdate, writes collect in memory
    // and EndUpdate stores them in one file replacement.
    void BeginUpdate();
    void EndUpdate();
    // EndUpdate for unwinding after another error: a failed write is dropped.
    void EndUpdateQuietly() noexcept;

private:
    QString FFileName;
    TIniDocument FDoc;
    TFileStamp FStamp;
    bool FLoaded = false;
    bool FUnreadable = false;
    QString FLineEnd = QStringLiteral("\n");
    int FUpdateDepth = 0;
    bool FDirty = false;

    void Refresh();
    void Changed();
    void Save();
};

// Keeps writes between its creation and its end in one file replacement.
class TIniUpdate {
public:
    explicit TIniUpdate(TIniFile &Ini) : FIni(Ini), FExceptions(std::uncaught_exceptions()) { FIni.BeginUpdate(); }
    ~TIniUpdate() noexcept(false)
    {
        if (std::uncaught_exceptions() > FExceptions)
            FIni.EndUpdateQuietly();
        else
            FIni.EndUpdate();
    }
    TIniUpdate(const TIniUpdate &) = delete;
    TIniUpdate &operator=(const TIniUpdate &) = delete;

private:
    TIniFile &FIni;
    int FExceptions;
};
