// Feeds arbitrary bytes to the INI reader: decoding, parsing, lookups, an edit
// and a re-parse of the written text, and the stored-value parsers on every
// value. Aborts when a section or key that the reader lists cannot be found,
// or when writing and re-reading changes the file's structure.
#include "KtxIniFile.h"
#include "KtxSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

void Check(bool Condition)
{
    if (!Condition)
        std::abort();
}

struct TShape {
    QStringList Sections;
    QList<QStringList> Keys;
};

TShape ShapeOf(const TIniDocument &Doc)
{
    TShape S;
    S.Sections = Doc.SectionNames();
    for (const QString &Section : S.Sections)
        S.Keys.append(Doc.KeyNames(Section));
    return S;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Bytes(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    TIniDocument Doc;
    Doc.Parse(DecodeSettingsText(Bytes));
    const TShape Shape = ShapeOf(Doc);
    for (qsizetype I = 0; I < Shape.Sections.size(); ++I) {
        const QString &Section = Shape.Sections[I];
        Check(Doc.SectionExists(Section));
        for (const QString &Key : Shape.Keys[I]) {
            const std::optional<QString> Raw = Doc.RawValue(Section, Key);
            Check(Raw.has_value());
            const QString Value = IniValueFromRaw(*Raw);
            qint64 Int = 0;
            ParseSettingsInt64(Value, Int);
            SettingsTextToDateTime(Value, u"YYYY-MM-DD HH:NN:SS.ZZZ"_s);
            DecodePassword(Value, u"Code"_s, etKtxEncode);
            DecodePassword(Value, QString(), etHex);
            DecodeBase64Lines({Value});
        }
    }

    // Writing the text back and reading it again keeps every section and key.
    TIniDocument Again;
    Again.Parse(Doc.Text(u"\r\n"_s));
    const TShape Reread = ShapeOf(Again);
    Check(Reread.Sections == Shape.Sections && Reread.Keys == Shape.Keys);

    if (!Shape.Sections.isEmpty()) {
        const QString &First = Shape.Sections.first();
        Doc.SetRawValue(First, u"Fuzz Key"_s, u"value"_s);
        Check(Doc.RawValue(First, u"fuzz key"_s) == u"value"_s);
        Check(Doc.DeleteKey(First, u"FUZZ KEY"_s));
        Doc.EraseSection(Shape.Sections.last());
        Check(!Doc.SectionExists(Shape.Sections.last()));
    }
    return 0;
}
