/*
 * Converts file names between raw bytes and QString so that any byte sequence survives a round
 * trip. Valid UTF-8 decodes normally, and each byte of an invalid sequence becomes the lone
 * surrogate U+DC00 + byte. The encoder writes such a surrogate back as that single byte, a proper
 * surrogate pair as four UTF-8 bytes, and any other lone surrogate as U+FFFD. HasUndecodedBytes
 * and EscapeUndecodedBytes share one test for a kept byte, so a message can show such a byte as
 * \xNN.
 */
#include "FileNameBytes.h"

QString DecodeLocalFilename(QByteArrayView Bytes)
{
    const auto *B = reinterpret_cast<const unsigned char *>(Bytes.data());
    const qsizetype N = Bytes.size();
    qsizetype I = 0;
    // Scans the ASCII prefix. An all-ASCII name goes through fromLatin1, which gives the same
    // characters for bytes below 0x80.
    while (I < N && B[I] < 0x80)
        ++I;
    if (I == N)
        return QString::fromLatin1(Bytes.data(), N);

    QString Result(N, Qt::Uninitialized); // never more UTF-16 units than bytes
    char16_t *Out = reinterpret_cast<char16_t *>(Result.data());
    qsizetype O = 0;
    // Copies the ASCII prefix that was already scanned.
    for (qsizetype K = 0; K < I; ++K)
        Out[O++] = B[K];
    while (I < N) {
        const unsigned char C = B[I];
        if (C < 0x80) {
            Out[O++] = C;
            ++I;
            continue;
        }
        // Length and minimum value of the sequence that C starts.
        int Len = 0;
        char32_t U = 0, Min = 0;
        // C0, C1 and F5..FF leave Len at 0, so they take the invalid path. C0 and C1 could only
        // start overlong forms, and anything past F4 exceeds U+10FFFF.
        if (C >= 0xC2 && C <= 0xDF) {
            Len = 2, U = C & 0x1F, Min = 0x80;
        } else if (C >= 0xE0 && C <= 0xEF) {
            Len = 3, U = C & 0x0F, Min = 0x800;
        } else if (C >= 0xF0 && C <= 0xF4) {
            Len = 4, U = C & 0x07, Min = 0x10000;
        }
        // A sequence cut off by the end of the name fails here.
        bool Ok = Len > 0 && I + Len <= N;
        for (int K = 1; Ok && K < Len; ++K) {
            if ((B[I + K] & 0xC0) != 0x80)
                Ok = false;
            else
                U = (U << 6) | (B[I + K] & 0x3F);
        }
        // Min rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. Encoded
        // surrogates are rejected too, so a decoded name holds DC80..DCFF alone only for kept
        // bytes.
        Ok = Ok && U >= Min && U <= 0x10FFFF && !(U >= 0xD800 && U <= 0xDFFF);
        if (!Ok) {
            Out[O++] = char16_t(0xDC00 + C); // C >= 0x80, so U+DC80..U+DCFF
            // Only the lead byte is consumed, and the bytes after it are examined again. For
            // example, C3 28 gives U+DCC3 and then '('.
            ++I;
        } else if (U >= 0x10000) {
            Out[O++] = QChar::highSurrogate(U);
            Out[O++] = QChar::lowSurrogate(U);
            I += Len;
        } else {
            Out[O++] = char16_t(U);
            I += Len;
        }
    }
    // Drops the unused tail, because a multi-byte sequence yields fewer units than bytes.
    Result.truncate(O);
    return Result;
}

QByteArray EncodeLocalFilename(const QString &Name)
{
    const auto *P = reinterpret_cast<const char16_t *>(Name.constData());
    const qsizetype N = Name.size();
    QByteArray Result;
    Result.reserve(N);
    for (qsizetype I = 0; I < N; ++I) {
        const char16_t C = P[I];
        char32_t U = C;
        if (C < 0x80) {
            Result.append(char(C));
            continue;
        }
        if (QChar::isHighSurrogate(C) && I + 1 < N && QChar::isLowSurrogate(P[I + 1])) {
            U = QChar::surrogateToUcs4(C, P[I + 1]);
            ++I;
        } else if (C >= 0xDC80 && C <= 0xDCFF) {
            Result.append(char(C - 0xDC00)); // a byte kept from an invalid name
            continue;
        } else if (QChar::isSurrogate(C)) {
            U = 0xFFFD;
        }
        if (U < 0x800) {
            Result.append(char(0xC0 | (U >> 6)));
        } else if (U < 0x10000) {
            Result.append(char(0xE0 | (U >> 12)));
            Result.append(char(0x80 | ((U >> 6) & 0x3F)));
        } else {
            Result.append(char(0xF0 | (U >> 18)));
            Result.append(char(0x80 | ((U >> 12) & 0x3F)));
            Result.append(char(0x80 | ((U >> 6) & 0x3F)));
        }
        Result.append(char(0x80 | (U & 0x3F)));
    }
    return Result;
}

namespace {

// A lone U+DC80..U+DCFF, not the second half of a pair.
bool IsUndecodedByte(QStringView Name, qsizetype I)
{
    const char16_t C = Name[I].unicode();
    // The look back keeps the low half of a decoded pair (which can fall in DC80..DCFF) from
    // counting as a kept byte.
    return C >= 0xDC80 && C <= 0xDCFF && (I == 0 || !Name[I - 1].isHighSurrogate());
}

} // namespace

bool HasUndecodedBytes(QStringView Name)
{
    for (qsizetype I = 0; I < Name.size(); ++I)
        if (IsUndecodedByte(Name, I))
            return true;
    return false;
}

QString EscapeUndecodedBytes(const QString &Name)
{
    QString Result;
    Result.reserve(Name.size());
    for (qsizetype I = 0; I < Name.size(); ++I) {
        // For example, U+DCC3 is shown as "\xC3".
        if (IsUndecodedByte(Name, I))
            Result += QStringLiteral("\\x") + QString::number(Name[I].unicode() - 0xDC00, 16).toUpper();
        else
            Result += Name[I];
    }
    return Result;
}
