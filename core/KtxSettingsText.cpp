/*
 * Converts settings values to and from fixed, locale-independent text: integers with optional
 * hexadecimal bit patterns, fixed-point floats, dates counted in days from a fixed epoch,
 * comma-separated integer arrays, Base64 split into lines, and password forms. The helpers in the
 * anonymous namespaces (integer parsing, date decoding, the Windows-1252 table) are shared by the
 * public readers and writers, so each writer's text is read back by its matching reader. The
 * password encoder and decoder both turn the key into bytes through ToAnsi, so a stored password
 * decodes only with the same key and encoding type.
 */
#include "KtxSettingsText.h"

#include <QDate>

#include <charconv>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Trims every character up to and including the blank from both ends.
QString TrimControl(const QString &S)
{
    // Code units up to 32 cover the C0 controls and the blank; anything above, non-breaking spaces
    // included, is kept.
    qsizetype B = 0, E = S.size();
    while (B < E && S[B].unicode() <= 32)
        ++B;
    while (E > B && S[E - 1].unicode() <= 32)
        --E;
    return S.mid(B, E - B);
}

// Value of one hexadecimal digit in either case, or -1; ParseInt also uses it for decimal digits
// and rejects values above 9 there.
int HexValue(QChar C)
{
    const char16_t U = C.unicode();
    if (U >= u'0' && U <= u'9')
        return U - u'0';
    if (U >= u'A' && U <= u'F')
        return U - u'A' + 10;
    if (U >= u'a' && U <= u'f')
        return U - u'a' + 10;
    return -1;
}

// Bytes from a text of hexadecimal digit pairs; false for odd length or a
// character that is no hexadecimal digit.
bool HexToBytes(const QString &Text, QByteArray &Bytes)
{
    Bytes.clear();
    // Bytes is cleared first, so an odd length leaves it empty, while a bad digit later leaves the
    // pairs read so far.
    if (Text.size() % 2 != 0)
        return false;
    Bytes.reserve(Text.size() / 2);
    for (qsizetype I = 0; I < Text.size(); I += 2) {
        const int Hi = HexValue(Text[I]), Lo = HexValue(Text[I + 1]);
        if (Hi < 0 || Lo < 0)
            return false;
        Bytes.append(char(Hi * 16 + Lo));
    }
    return true;
}

void AppendHexByte(QString &Out, quint8 B)
{
    // Writes upper-case digits, high nibble first.
    static const char16_t Digits[] = u"0123456789ABCDEF";
    Out.append(QChar(Digits[B >> 4]));
    Out.append(QChar(Digits[B & 15]));
}

template <typename TInt>
bool ParseInt(const QString &Text, TInt &Value)
{
    using TUnsigned = std::make_unsigned_t<TInt>;
    // Only blanks and tabs are skipped in front; nothing may follow the digits, since the loop
    // below rejects any non-digit.
    qsizetype I = 0;
    const qsizetype N = Text.size();
    while (I < N && (Text[I] == u' ' || Text[I] == u'\t'))
        ++I;
    bool Negative = false;
    if (I < N && (Text[I] == u'-' || Text[I] == u'+'))
        Negative = Text[I++] == u'-';
    bool Hex = false;
    if (I < N && Text[I] == u'$') {
        Hex = true;
        ++I;
    } else if (I + 1 < N && Text[I] == u'0' && (Text[I + 1] == u'x' || Text[I + 1] == u'X')) {
        Hex = true;
        I += 2;
    }
    // A sign or prefix with no digits after it is not a number.
    if (I >= N)
        return false;
    TUnsigned Acc = 0;
    const TUnsigned Max = std::numeric_limits<TUnsigned>::max();
    const TUnsigned Base = Hex ? 16 : 10;
    for (; I < N; ++I) {
        const int D = HexValue(Text[I]);
        if (D < 0 || (!Hex && D > 9))
            return false;
        // Checked before multiplying so Acc never wraps: with a 32-bit Max and Base 10, Acc
        // 429496729 still takes D up to 5 (giving 4294967295) but fails for 6.
        if (Acc > (Max - TUnsigned(D)) / Base)
            return false;
        Acc = Acc * Base + TUnsigned(D);
    }
    if (Hex) {
        // Hexadecimal texts give the bit pattern, as "$FFFFFFFF" = -1.
        TInt Bits = static_cast<TInt>(Acc);
        // Negating in the unsigned type wraps instead of overflowing: "-$1" gives 0 - 1, whose bit
        // pattern is -1.
        Value = Negative ? static_cast<TInt>(TUnsigned(0) - TUnsigned(Bits)) : Bits;
        return true;
    }
    // Negative decimals may reach one more than the maximum: for qint32 the limit is 2147483648,
    // so "-2147483648" parses and "2147483648" fails.
    const TUnsigned Limit = TUnsigned(std::numeric_limits<TInt>::max()) + (Negative ? 1 : 0);
    if (Acc > Limit)
        return false;
    Value = Negative ? static_cast<TInt>(TUnsigned(0) - Acc) : static_cast<TInt>(Acc);
    return true;
}

const QDate &DateEpoch()
{
    // Day 0 of TDateTime; the integer part of a value counts days from here in both directions.
    static const QDate Epoch(1899, 12, 30);
    return Epoch;
}

struct TDecoded {
    // The defaults are the epoch at midnight, returned for values DecodeDateTime refuses.
    int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

TDecoded DecodeDateTime(TDateTime Value)
{
    TDecoded R;
    // Far beyond any real date; keeps the conversions below defined.
    if (!std::isfinite(Value) || std::fabs(Value) > 2958465.0)
        return R;
    // Days are split off by truncation toward zero and the fraction's absolute value is the time,
    // so -1.25 is one day before the epoch at 06:00.
    double DayPart = std::trunc(Value);
    qint64 MSecs = std::llround(std::fabs(Value - DayPart) * 86400000.0);
    // Rounding to milliseconds can reach a whole day: 0.99999999999 rounds to 86400000 ms and
    // becomes day 1 at 00:00:00.000; negative values step one further from the epoch.
    if (MSecs >= 86400000) {
        MSecs -= 86400000;
        DayPart += Value < 0 ? -1 : 1;
    }
    const QDate D = DateEpoch().addDays(qint64(DayPart));
    R.Year = D.year();
    R.Month = D.month();
    R.Day = D.day();
    R.Hour = int(MSecs / 3600000);
    R.Minute = int(MSecs / 60000 % 60);
    R.Second = int(MSecs / 1000 % 60);
    R.MSec = int(MSecs % 1000);
    return R;
}

QString Padded(int Value, int Width)
{
    // Pads with leading zeros up to Width; longer numbers are not cut.
    return QString::number(Value).rightJustified(Width, u'0');
}

} // namespace

// ---------------------------------------------------------------- numbers

bool ParseSettingsInt(const QString &Text, qint32 &Value)
{
    return ParseInt<qint32>(Text, Value);
}

bool ParseSettingsInt64(const QString &Text, qint64 &Value)
{
    return ParseInt<qint64>(Text, Value);
}

QString FloatToSettingsText(double Value)
{
    // Non-finite values are written as words, since the digit work below needs a finite value.
    if (std::isnan(Value))
        return u"NAN"_s;
    if (std::isinf(Value))
        return Value > 0 ? u"INF"_s : u"-INF"_s;
    // 18 significant digits, then fixed notation rounded to 10 decimals.
    char Buf[64];
    // 17 digits after the point in scientific form give 18 significant digits, e.g. 1.5 yields
    // "1.50000000000000000e+00".
    const auto Res = std::to_chars(Buf, Buf + sizeof Buf, Value, std::chars_format::scientific, 17);
    const std::string Sci(Buf, Res.ptr);
    const bool Negative = Sci[0] == '-';
    const size_t MantStart = Negative ? 1 : 0;
    const size_t EPos = Sci.find('e');
    // Digits joins the leading digit and the fraction without sign or point: 18 digits whose value
    // times 10^(Exp-17) is the magnitude.
    std::string Digits = Sci.substr(MantStart, 1) + Sci.substr(MantStart + 2, EPos - MantStart - 2);
    const int Exp = std::stoi(Sci.substr(EPos + 1));
    // Value * 10^10 = Digits * 10^(Exp - 7).
    const int Shift = Exp - 7;
    std::string Scaled;
    if (Shift >= 0) {
        Scaled = Digits + std::string(size_t(Shift), '0');
    } else {
        // Keep digits are whole units of 10^-10 and the next digit rounds half up; for 1.5, Exp 0
        // gives Shift -7 and Keep 11, so Scaled is "15000000000".
        const int Keep = int(Digits.size()) + Shift;
        if (Keep >= 0) {
            Scaled = Digits.substr(0, size_t(Keep));
            if (Digits[size_t(Keep)] >= '5') {
                int I = Keep - 1;
                while (I >= 0 && Scaled[size_t(I)] == '9')
                    Scaled[size_t(I--)] = '0';
                // A carry through all nines adds a digit; with Keep 0 the empty Scaled rounds to
                // "1", so 6e-11 becomes 0.0000000001, and a negative Keep leaves Scaled empty so
                // the value prints as 0.
                if (I < 0)
                    Scaled.insert(Scaled.begin(), '1');
                else
                    ++Scaled[size_t(I)];
            }
        }
    }
    const size_t FirstNonZero = Scaled.find_first_not_of('0');
    Scaled = FirstNonZero == std::string::npos ? std::string() : Scaled.substr(FirstNonZero);
    // At least 11 digits, so one stays before the point once the last 10 become decimals.
    if (Scaled.size() < 11)
        Scaled.insert(0, 11 - Scaled.size(), '0');
    // For 1.5 this is "1" + "." + "5000000000", trimmed to "1.5"; a value that rounded to zero
    // becomes "0." and then "0".
    std::string Text = Scaled.substr(0, Scaled.size() - 10) + '.' + Scaled.substr(Scaled.size() - 10);
    while (Text.back() == '0')
        Text.pop_back();
    if (Text.back() == '.')
        Text.pop_back();
    // No sign on 0, so tiny negatives print as "0", not "-0".
    if (Negative && Text != "0")
        Text.insert(Text.begin(), '-');
    return QString::fromLatin1(Text.c_str());
}

double ParseSettingsFloat(const QString &Text)
{
    const QString S = TrimControl(Text);
    if (S.isEmpty())
        return 0;
    QByteArray B;
    B.reserve(S.size());
    for (QChar C : S) {
        // A character beyond ASCII cannot be part of a number and makes the whole text 0, like any
        // other failure.
        if (C.unicode() > 127)
            return 0;
        B.append(char(C.unicode()));
    }
    const char *P = B.constData();
    const char *End = P + B.size();
    // from_chars does not take a leading "+", so it is skipped here; the empty text returned
    // earlier, so *P is in range.
    if (*P == '+')
        ++P;
    double V = 0;
    const auto Res = std::from_chars(P, End, V, std::chars_format::general);
    // The whole text must be consumed; trailing characters, a range error, or infinity or NaN all
    // give 0.
    if (Res.ec != std::errc() || Res.ptr != End || !std::isfinite(V))
        return 0;
    return V;
}


TIntArray ParseSettingsIntArray(const QString &S)
{
    TIntArray Result;
    if (S.isEmpty())
        return Result;
    const QStringList Items = S.split(u',');
    QList<QString> Trimmed;
    // The first pass checks the form of every item before any is converted, so one malformed item,
    // or an empty one as in "1,,2", gives an empty array rather than a partial one.
    for (const QString &Item : Items) {
        const QString T = TrimControl(Item);
        qsizetype I = (T.startsWith(u'+') || T.startsWith(u'-')) ? 1 : 0;
        if (I >= T.size())
            return {};
        for (; I < T.size(); ++I)
            if (T[I] < u'0' || T[I] > u'9')
                return {};
        Trimmed.append(T);
    }
    // Items of valid form can only fail by range, which raises EConvertError instead of returning
    // empty.
    for (const QString &T : Trimmed) {
        qint32 V = 0;
        if (!ParseSettingsInt(T, V))
            throw EConvertError(u"'"_s + T + u"' is not a valid integer value"_s);
        Result.append(V);
    }
    return Result;
}

// ---------------------------------------------------------------- dates

QString DateToSettingsText(TDateTime Value)
{
    // Non-finite or far out-of-range values print as the epoch date, because DecodeDateTime then
    // returns its defaults.
    const TDecoded D = DecodeDateTime(Value);
    return Padded(D.Year, 4) + u'-' + Padded(D.Month, 2) + u'-' + Padded(D.Day, 2);
}

QString DateTimeToSettingsText(TDateTime Value)
{
    const TDecoded D = DecodeDateTime(Value);
    return Padded(D.Year, 4) + u'-' + Padded(D.Month, 2) + u'-' + Padded(D.Day, 2) + u' '
           + Padded(D.Hour, 2) + u':' + Padded(D.Minute, 2) + u':' + Padded(D.Second, 2) + u'.'
           + Padded(D.MSec, 3);
}

TDateTime SettingsTextToDateTime(const QString &Text, const QString &Format)
{
    // Fields are read at their positions in Format, so a text at least as long keeps every Number
    // read inside Text.
    if (Text.size() < Format.size())
        return 0;
    // Reads Len decimal digits at Pos; any non-digit makes the whole field 0, which for day, month
    // or year leaves the date part out.
    auto Number = [&Text](qsizetype Pos, qsizetype Len) {
        int V = 0;
        for (qsizetype I = Pos; I < Pos + Len; ++I) {
            const QChar C = Text[I];
            if (C < u'0' || C > u'9')
                return 0;
            V = V * 10 + (C.unicode() - u'0');
        }
        return V;
    };
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
    qsizetype I = 0;
    // Tokens are matched at each format position, longer ones first; any other format character is
    // skipped without comparing it with Text, so separators are not checked.
    while (I < Format.size()) {
        const QStringView Rest = QStringView(Format).mid(I);
        if (Rest.startsWith(u"YYYY")) {
            Year = Number(I, 4);
            I += 4;
        } else if (Rest.startsWith(u"YY")) {
            const int YY = Number(I, 2);
            // Two-digit years pivot at 81: "80" is 2080, "81" is 1981.
            Year = YY < 81 ? 2000 + YY : 1900 + YY;
            I += 2;
        } else if (Rest.startsWith(u"MM")) {
            Month = Number(I, 2);
            I += 2;
        } else if (Rest.startsWith(u"DD")) {
            Day = Number(I, 2);
            I += 2;
        } else if (Rest.startsWith(u"HH")) {
            Hour = Number(I, 2);
            I += 2;
        } else if (Rest.startsWith(u"NN")) {
            Minute = Number(I, 2);
            I += 2;
        } else if (Rest.startsWith(u"SS")) {
            Second = Number(I, 2);
            I += 2;
        } else if (Rest.startsWith(u".ZZZZ")) {
            // Four fraction digits are tenths of milliseconds; dividing by 10 truncates, so
            // ".1239" gives 123 ms.
            MSec = Number(I + 1, 4) / 10;
            I += 5;
        } else if (Rest.startsWith(u".ZZZ")) {
            MSec = Number(I + 1, 3);
            I += 4;
        } else {
            ++I;
        }
    }
    // Out-of-range time fields give 0 instead of rolling over into the next unit.
    if (Hour > 23 || Minute > 59 || Second > 59 || MSec > 999)
        return 0;
    double Date = 0;
    // Without a full date the result is a time of day only; an impossible date such as month 13
    // gives 0.
    if (Day != 0 && Month != 0 && Year != 0) {
        const QDate D(Year, Month, Day);
        if (!D.isValid())
            return 0;
        Date = double(DateEpoch().daysTo(D));
    }
    const double Time = (((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + MSec) / 86400000.0;
    // Before the epoch the fraction still counts forward from midnight.
    return Date < 0 ? Date - Time : Date + Time;
}

// ---------------------------------------------------------------- Base64

QStringList Base64Lines(const QByteArray &Data)
{
    // Each line holds 64 Base64 characters, the last one up to 64; empty data gives no lines.
    const QByteArray B64 = Data.toBase64();
    QStringList Lines;
    for (qsizetype I = 0; I < B64.size(); I += 64)
        Lines.append(QString::fromLatin1(B64.mid(I, 64)));
    return Lines;
}

QByteArray DecodeBase64Lines(const QStringList &Lines)
{
    auto Value = [](char16_t C) -> quint32 {
        if (C >= u'A' && C <= u'Z')
            return C - u'A';
        if (C >= u'a' && C <= u'z')
            return C - u'a' + 26;
        if (C >= u'0' && C <= u'9')
            return C - u'0' + 52;
        if (C == u'+')
            return 62;
        if (C == u'/')
            return 63;
        return 0; // outside the alphabet, padding included
    };
    QByteArray Out;
    char16_t Group[4];
    int N = 0;
    for (const QString &Line : Lines)
        for (QChar Ch : Line) {
            const char16_t C = Ch.unicode();
            // Whitespace is skipped anywhere, so a group of four may span lines.
            if (C == u' ' || C == u'\t' || C == u'\r' || C == u'\n')
                continue;
            Group[N++] = C;
            if (N < 4)
                continue;
            N = 0;
            // Four 6-bit values form 24 bits, written as up to three bytes, high byte first.
            const quint32 V = Value(Group[0]) << 18 | Value(Group[1]) << 12 | Value(Group[2]) << 6 | Value(Group[3]);
            Out.append(char(V >> 16));
            // A "=" in the third place ends the group after one byte, in the fourth after two; a
            // "=" elsewhere counts as 0.
            if (Group[2] == u'=')
                continue;
            Out.append(char(V >> 8 & 0xFF));
            if (Group[3] == u'=')
                continue;
            Out.append(char(V & 0xFF));
        }
    // Characters left after the last full group are dropped.
    return Out;
}

// ---------------------------------------------------------------- passwords

namespace {

// Windows-1252 at 0x80..0x9F; 0 marks the five unassigned bytes, which map to
// the C1 control of the same code.
const char16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

QByteArray ToAnsi(const QString &Text)
{
    QByteArray Out;
    Out.reserve(Text.size());
    for (QChar Ch : Text) {
        const char16_t C = Ch.unicode();
        // ASCII and 0xA0..0xFF map to the byte of the same value.
        if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) {
            Out.append(char(C));
            continue;
        }
        char B = '?';
        // Other characters are looked up in the table; an entry of 0 matches the character equal
        // to its own byte, and anything unmatched becomes "?".
        for (int I = 0; I < 32; ++I)
            if (Cp1252High[I] == C || (Cp1252High[I] == 0 && C == 0x80 + I)) {
                B = char(0x80 + I);
                break;
            }
        Out.append(B);
    }
    return Out;
}

QString FromAnsi(const QByteArray &Bytes)
{
    QString Out;
    Out.reserve(Bytes.size());
    for (char B : Bytes) {
        const quint8 U = quint8(B);
        // Only bytes with a non-zero table entry are translated; the rest become the character of
        // the same code, so FromAnsi reverses ToAnsi wherever ToAnsi did not write "?".
        if (U >= 0x80 && U <= 0x9F && Cp1252High[U - 0x80] != 0)
            Out.append(QChar(Cp1252High[U - 0x80]));
        else
            Out.append(QChar(char16_t(U)));
    }
    return Out;
}

QString EncodePassword(const QString &Value, const QString &Code, TEncType EncType)
{
    // Hex form: the Windows-1252 bytes of Value as upper-case digit pairs; the key is not used.
    if (EncType == etHex) {
        QString Out;
        for (char B : ToAnsi(Value))
            AppendHexByte(Out, quint8(B));
        return Out;
    }
    // Types other than etHex and etKtxEncode, and an empty key, leave the text unchanged.
    if (EncType != etKtxEncode)
        return Value;
    const QByteArray K = ToAnsi(Code);
    if (K.isEmpty())
        return Value;
    const qsizetype KLen = K.size();
    QString Out;
    bool Wide = false;
    for (QChar C : Value)
        Wide = Wide || C.unicode() > 255;
    // Text whose code units all fit in a byte is XORed unit by unit with the cycling key bytes,
    // e.g. "AB" with key byte 0x01 gives "4043".
    if (!Wide) {
        for (qsizetype I = 0; I < Value.size(); ++I)
            AppendHexByte(Out, quint8(Value[I].unicode() ^ quint8(K[I % KLen])));
        return Out;
    }
    // Other text gets a marker byte, the first key byte XOR 8, then its UTF-8 bytes XORed with the
    // key starting at its second byte (the first for a one-byte key).
    AppendHexByte(Out, quint8(K[0] ^ 8));
    const QByteArray Utf8 = Value.toUtf8();
    const qsizetype Start = KLen == 1 ? 0 : 1;
    for (qsizetype J = 0; J < Utf8.size(); ++J)
        AppendHexByte(Out, quint8(Utf8[J] ^ K[(Start + J) % KLen]));
    return Out;
}

QString DecodePassword(const QString &Stored, const QString &Code, TEncType EncType)
{
    QByteArray Bytes;
    if (EncType == etHex)
        return HexToBytes(Stored, Bytes) ? FromAnsi(Bytes) : QString();
    if (EncType != etKtxEncode)
        return Stored;
    const QByteArray K = ToAnsi(Code);
    // Trimmed and upper-cased before decoding, so surrounding blanks and lower-case digits are
    // accepted; an empty key, bad hex or no bytes give an empty string.
    if (K.isEmpty() || !HexToBytes(TrimControl(Stored).toUpper(), Bytes) || Bytes.isEmpty())
        return QString();
    const qsizetype KLen = K.size();
    // The marker byte chooses the UTF-8 path; the key offsets match the encoder, shifted by one
    // because the marker occupies byte 0.
    if ((quint8(Bytes[0]) ^ quint8(K[0])) == 8) {
        const qsizetype Start = KLen == 1 ? 0 : 1;
        QByteArray Utf8;
        for (qsizetype J = 1; J < Bytes.size(); ++J)
            Utf8.append(char(Bytes[J] ^ K[(Start + J - 1) % KLen]));
        return QString::fromUtf8(Utf8);
    }
    QString Out;
    // Each byte XORed back becomes the character of that code.
    for (qsizetype I = 0; I < Bytes.size(); ++I)
        Out.append(QChar(char16_t(quint8(Bytes[I] ^ K[I % KLen]))));
    return Out;
}
