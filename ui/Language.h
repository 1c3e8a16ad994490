#pragma once

#include <QString>

// The program's key -> (German, English) text table. The program runs in German;
// English is present for every key and applies when the active language is 2.

struct TLanguage {
    QString NameGerman;
    QString NameEnglish;
    QString NameNative;
    QString RfcCode;
    int LangIdPrimary;
    int LangIdSub;
};

class TDmLangKtx {
public:
    static constexpr int LanguageCount = 2;
    // Row 1 (German) or 2 (English) of the language table.
    static const TLanguage &Language(int Index);
    // First row whose code equals LangTag, else first with the same base language, else 2.
    static int LanguageIndex(const QString &LangTag);
    // Row of the user's locale (primary and sub-language, then primary only), else 2.
    static int LocaleLanguage();
    // The active language (1-based) and its code; the code is empty when out of range.
    static int ActiveLanguage();
    static void SetActiveLanguage(int Index);
    static QString CurLanguageTag();
    // Reloads the library's text variables (the Str... texts below) for the active language.
    static void UpdateStrings();
};

// Text of Key in the active language, falling back to German; empty for an unknown key.
QString LangText(const QString &Key);
// Text of Key in language Index (1 German, 2 English), without fallback.
QString LangText(const QString &Key, int Index);

// Library texts read by the window utilities; reloaded by UpdateStrings.
extern QString StrFileMissing;
extern QString StrFileDoesNotExist;
extern QString StrDirMissing;
extern QString StrDirDoesNotExist;
