/*
 * Holds the program's texts in German and English, looked up by key, along with the list of
 * supported languages indexed from 1. LangText finds a key's row through a hash built once from
 * the row table. It picks the English column for index 2 and the German column for any other
 * index. SetActiveLanguage stores the index and refreshes the four global message strings, which
 * hold German until it is called.
 */
#include "Language.h"

#include <QHash>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace {

// One row per text key; all three pointers refer to string literals with static lifetime.
struct TTextRow {
    const char16_t *Key;
    const char16_t *German;
    const char16_t *English;
};

// Keys of a form's own texts carry the form name in front, so the stores of
// different forms cannot collide ("FrmDirectorySelect.IDS_0" vs. "IDS_39").
constexpr TTextRow TextRows[] = {
    // Library texts
    {u"IDS_39", u"< Keine Daten vorhanden >", u"< No data available >"},
    {u"StrFileMissing", u"Datei fehlt", u"File missing"},
    {u"StrFileDoesNotExist", u"Die Datei \"((1))\" existiert nicht.", u"The file \"((1))\" does not exist."},
    {u"StrDirMissing", u"Ordner fehlt", u"Folder missing"},
    {u"StrDirDoesNotExist", u"Der Ordner \"((1))\" existiert nicht.", u"The folder \"((1))\" does not exist."},
    // Message box
    {u"FrmMsgBox.CBtnText_OK", u"&OK", u"&OK"},
    {u"FrmMsgBox.CBtnText_Cancel", u"&Abbrechen", u"&Cancel"},
    {u"FrmMsgBox.CBtnText_Retry", u"&Wiederholen", u"&Repeat"},
    {u"FrmMsgBox.CBtnText_Ignore", u"&Ignorieren", u"&Ignore"},
    {u"FrmMsgBox.CBtnText_Yes", u"&Ja", u"&Yes"},
    {u"FrmMsgBox.CBtnText_No", u"&Nein", u"&No"},
    {u"FrmMsgBox.ChkDsa", u"Nicht wieder anzeigen", u"Don't show again"},
    {u"FrmMsgBox.MnuCopy", u"&Kopieren", u"&Copy"},
    {u"FrmMsgBox.MnuCopy.Hint", u"Meldungs-Text in Zwischenablage kopieren", u"Copy Message Text to Clipboard"},
    // Folder selection dialog
    {u"FrmDirectorySelect.Caption", u"Ordner auswählen", u"Select Folder"},
    {u"FrmDirectorySelect.LblCaption", u"Bitte wählen Sie den Ordner aus:", u"Please select the folder:"},
    {u"FrmDirectorySelect.LblPath", u"O&rdner", u"&Folder"},
    {u"FrmDirectorySelect.ActMakeDir", u"&Neuer Ordner...", u"&New Folder..."},
    {u"FrmDirectorySelect.ActOK", u"&OK", u"&OK"},
    {u"FrmDirectorySelect.BtnCancel", u"Abbrechen", u"Cancel"},
    {u"FrmDirectorySelect.ActUpOneLevel.Hint", u"Aufwärts", u"Up"},
    {u"FrmDirectorySelect.IDS_0", u"Kein Ordner", u"Not a folder"},
    {u"FrmDirectorySelect.IDS_1", u"Der ausgewählte Eintrag ist kein Ordner.", u"The selected entry is not a folder."},
    {u"FrmDirectorySelect.IDS_2",
     u"Bitte wählen Sie den Ordner aus, in dem der neue Ordner angelegt werden soll.",
     u"Please select the folder where the new folder is to be created."},
    {u"FrmDirectorySelect.IDS_3", u"Name des neuen Ordners", u"New folder's name"},
    {u"FrmDirectorySelect.IDS_4", u"Der neue Ordner kann nicht angelegt werden.", u"The new folder cannot be created."},
    {u"FrmDirectorySelect.IDS_5", u"Bitte prüfen Sie, ob Sie einen korrekten Namen angegeben haben.",
     u"Please check if you have specified a correct name."},
    {u"FrmDirectorySelect.IDS_6", u"Ordner nicht gefunden", u"Folder not found"},
    {u"FrmDirectorySelect.IDS_7", u"Der Ordner \"((1))\" wurde nicht gefunden.", u"The folder \"((1))\" does not exist."},
    {u"FrmDirectorySelect.IDS_8", u"Bitte prüfen Sie Ihre Angabe und wiederholen Sie den Vorgang.",
     u"Please check the name and repeat."},
    {u"FrmDirectorySelect.IDS_10", u"Bitte wählen Sie einen Ordner aus.", u"Please select a folder."},
    {u"FrmDirectorySelect.ColName", u"Name", u"Name"},
    {u"FrmDirectorySelect.ColSize", u"Größe", u"Size"},
    {u"FrmDirectorySelect.ColType", u"Typ", u"Type"},
    {u"FrmDirectorySelect.ColModified", u"Geändert", u"Date Modified"},
    // Value query dialog
    {u"FrmQueryValue.Caption", u"Abfrage", u"Prompt"},
    {u"FrmQueryValue.BtnOK", u"&OK", u"&OK"},
    {u"FrmQueryValue.BtnCancel", u"Abbrechen", u"Cancel"},
};

const QHash<QString, const TTextRow *> &TextTable()
{
    // The hash is built on first use and then shared. It stores pointers into TextRows, which
    // lives for the whole run, and a duplicate key keeps the row inserted last.
    static const QHash<QString, const TTextRow *> Table = [] {
        QHash<QString, const TTextRow *> t;
        for (const TTextRow &Row : TextRows)
            t.insert(QString::fromUtf16(Row.Key), &Row);
        return t;
    }();
    return Table;
}

// Each entry ends with the Windows primary and sub language ids that LocaleLanguage compares
// against.
const TLanguage Languages[TDmLangKtx::LanguageCount] = {
    {u"Deutsch"_s, u"German"_s, u"Deutsch"_s, u"de-DE"_s, 7, 1},
    {u"Englisch"_s, u"English"_s, u"English"_s, u"en-US"_s, 9, 1},
};

// A 1-based index into Languages; 1 is the German entry.
int FActiveLanguage = 1;

QString BaseLanguage(const QString &Tag)
{
    // Returns the part before the first hyphen, trimmed and lower-cased: "en-GB" gives "en".
    return Tag.section(u'-', 0, 0).trimmed().toLower();
}

} // namespace

QString StrFileMissing = u"Datei fehlt"_s;
QString StrFileDoesNotExist = u"Die Datei \"((1))\" existiert nicht."_s;
QString StrDirMissing = u"Ordner fehlt"_s;
QString StrDirDoesNotExist = u"Der Ordner \"((1))\" existiert nicht."_s;

const TLanguage &TDmLangKtx::Language(int Index)
{
    // Clamps Index into 1..LanguageCount, so an out-of-range index returns the first or the last
    // entry.
    return Languages[qBound(1, Index, LanguageCount) - 1];
}

int TDmLangKtx::LanguageIndex(const QString &LangTag)
{
    // An exact tag match wins first, then a match on the base language. For example, "en-GB" finds
    // "en-US" through "en" and returns 2, and an unknown tag such as "fr-FR" also ends at the
    // fallback 2.
    for (int i = 0; i < LanguageCount; ++i)
        if (Languages[i].RfcCode.compare(LangTag, Qt::CaseInsensitive) == 0)
            return i + 1;
    const QString Base = BaseLanguage(LangTag);
    for (int i = 0; i < LanguageCount; ++i)
        if (BaseLanguage(Languages[i].RfcCode).compare(Base, Qt::CaseInsensitive) == 0)
            return i + 1;
    return 2;
}

int TDmLangKtx::LocaleLanguage()
{
    // Windows language ids of the locale: only the two rows' values matter here.
    const QLocale Locale = QLocale::system();
    // German in Austria gives 7 and 0, which no row matches exactly, so the second loop matches on
    // 7 alone and returns 1. Any language other than German or English keeps 0 and 0 and ends at
    // the fallback 2.
    int Primary = 0, Sub = 0;
    if (Locale.language() == QLocale::German) {
        Primary = 7;
        Sub = Locale.territory() == QLocale::Germany ? 1 : 0;
    } else if (Locale.language() == QLocale::English) {
        Primary = 9;
        Sub = Locale.territory() == QLocale::UnitedStates ? 1 : 0;
    }
    for (int i = 0; i < LanguageCount; ++i)
        if (Languages[i].LangIdPrimary == Primary && Languages[i].LangIdSub == Sub)
            return i + 1;
    for (int i = 0; i < LanguageCount; ++i)
        if (Languages[i].LangIdPrimary == Primary)
            return i + 1;
    return 2;
}

int TDmLangKtx::ActiveLanguage()
{
    return FActiveLanguage;
}

void TDmLangKtx::SetActiveLanguage(int Index)
{
    // Stores Index without a check. For an index outside the list, CurLanguageTag returns an empty
    // tag and LangText uses the German column.
    FActiveLanguage = Index;
    UpdateStrings();
}

QString TDmLangKtx::CurLanguageTag()
{
    if (FActiveLanguage < 1 || FActiveLanguage > LanguageCount)
        return {};
    return Languages[FActiveLanguage - 1].RfcCode;
}

void TDmLangKtx::UpdateStrings()
{
    StrFileMissing = LangText(u"StrFileMissing"_s);
    StrFileDoesNotExist = LangText(u"StrFileDoesNotExist"_s);
    StrDirMissing = LangText(u"StrDirMissing"_s);
    StrDirDoesNotExist = LangText(u"StrDirDoesNotExist"_s);
}

QString LangText(const QString &Key, int Index)
{
    const TTextRow *Row = TextTable().value(Key);
    if (!Row)
        return {};
    // An unknown key gives an empty string, which the one-argument overload treats as missing.
    return QString::fromUtf16(Index == 2 ? Row->English : Row->German);
}

QString LangText(const QString &Key)
{
    // An empty text in the active language falls back to the German column, index 1.
    const QString Text = LangText(Key, FActiveLanguage);
    return Text.isEmpty() ? LangText(Key, 1) : Text;
}
