/*
 * Builds and reads the temporary names of uploads. A name is the target name, then a 4-character
 * base-36 mark taken from a SHA-256 hash of the pair key, 6 random base-36 characters and the
 * suffix, with the target name cut short so the whole stays within MaxNameBytes of UTF-8. Parse
 * undoes this by checking the separators at fixed distances from the end of the name.
 */
#include "PartNames.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace PartNames {

namespace {

constexpr qsizetype MarkSize = 4;
constexpr qsizetype RandomSize = 6;
// ".MMMM-RRRRRR"
constexpr qsizetype TagSize = 1 + MarkSize + 1 + RandomSize;

// Writes digits from the right and pads the rest with '0'; digits above Size are dropped. For
// example, Value 37 with Size 4 gives "0011".
QString Base36(quint64 Value, qsizetype Size)
{
    static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString Out(Size, u'0');
    for (qsizetype I = Size - 1; I >= 0; --I) {
        Out[I] = QLatin1Char(Digits[Value % 36]);
        Value /= 36;
    }
    return Out;
}

// Accepts only lower-case letters and digits; an empty text passes.
bool IsBase36(QStringView Text)
{
    for (const QChar C : Text)
        if (!((C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'z')))
            return false;
    return true;
}

// The longest start of Name that fits in Bytes bytes of UTF-8, not cutting a
// character (or a surrogate pair) in two.
QString CutToBytes(const QString &Name, qsizetype Bytes)
{
    // Worked example: "aé€" with Bytes 5 counts a as 1, é as 2 (3 in all), then € as 3 would make
    // 6, so the result is "aé".
    qsizetype Used = 0;
    qsizetype I = 0;
    while (I < Name.size()) {
        const bool Pair = Name[I].isHighSurrogate() && I + 1 < Name.size() && Name[I + 1].isLowSurrogate();
        const char32_t C = Pair ? QChar::surrogateToUcs4(Name[I], Name[I + 1]) : Name[I].unicode();
        const qsizetype Size = C < 0x80 ? 1 : C < 0x800 ? 2 : C < 0x10000 ? 3 : 4;
        if (Used + Size > Bytes)
            break;
        Used += Size;
        I += Pair ? 2 : 1;
    }
    return Name.left(I);
}

} // namespace

QString PairMark(const QString &PairKey)
{
    // Takes the first 8 hash bytes as a big-endian number. Base36 keeps only its lowest four
    // digits, so there are 36^4 possible marks.
    const QByteArray Hash = QCryptographicHash::hash(PairKey.toUtf8(), QCryptographicHash::Sha256);
    quint64 Value = 0;
    for (int I = 0; I < 8; ++I)
        Value = (Value << 8) | static_cast<uchar>(Hash[I]);
    return Base36(Value, MarkSize);
}

QString ForUpload(const QString &Path, const QString &Mark)
{
    // With no slash this is -1, so Name is the whole path and the folder part is empty.
    const qsizetype Slash = Path.lastIndexOf(u'/');
    const QString Name = Path.mid(Slash + 1);
    const QString Tag = u'.' + Mark + u'-' + Base36(QRandomGenerator::global()->generate64(), RandomSize) + Suffix;
    // Tag is pure ASCII when Mark is, so its length equals the UTF-8 bytes that the cut must leave
    // free.
    return Path.left(Slash + 1) + CutToBytes(Name, MaxNameBytes - Tag.size()) + Tag;
}

TParsed Parse(const QString &Name)
{
    // Assumes Name ends in Suffix; chopped does not check this.
    const QStringView Stem = QStringView(Name).chopped(Suffix.size());
    // For "report.ab12-k9z0q1" this finds '.' 12 characters from the end and '-' 7 characters from
    // the end, giving Owner "report" and Mark "ab12". A stem that is only the tag fails the size
    // test.
    if (Stem.size() > TagSize && Stem[Stem.size() - TagSize] == u'.' &&
        Stem[Stem.size() - RandomSize - 1] == u'-') {
        const QStringView Mark = Stem.sliced(Stem.size() - TagSize + 1, MarkSize);
        if (IsBase36(Mark) && IsBase36(Stem.last(RandomSize)))
            return {Stem.chopped(TagSize).toString(), Mark.toString()};
    }
    // Older names without a mark, or any other shape, return the whole stem as Owner.
    return {Stem.toString(), QString()};
}

} // namespace PartNames
