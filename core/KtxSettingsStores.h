#pragma once

// The two settings stores: TIniSettings over an INI file, TRegistrySettings
// over the per-user registry file. Both interpret the entry string (field 1
// section or key path, field 2 name, field 3 default) and write a read's
// default back when WriteBack is set, so every setting read once is present
// in the store.

#include "KtxIniFile.h"
#include "KtxSettings.h"

#include <memory>

class TIniSettings : public TSettings {
public:
    // The file need not exist; the first write creates it.
    explicit TIniSettings(const QString &FileName, bool DoWriteBack = true);

    const QString &Filename() const { return FFilename; }
    TIniFile &IniFile() { return *FIniFile; }

    using TSettings::RdStrings;
    using TSettings::WrStrings;

    void Flush() override;
    QString RdString(const QString &Entry) override;
    // The list operations take a bare section name (field 1 of an entry).
    void RdStrings(const QString &Section, QStringList &Strings, const QString &Default) override;
    void WrString(const QString &Entry, const QString &Value) override;
    void WrStrings(const QString &Section, const QStringList &Strings, TTrimStringsOptions Tso) override;
    void GetSubEntries(const QString &Entry, QStringList &Names) override;
    void DelSection(const QString &Section) override;
    void DelEntry(const QString &Entry) override;
    qint32 RdInteger(const QString &Entry) override;
    void WrInteger(const QString &Entry, qint32 Value) override;
    QString SettingsDisplayStr(const QString &Entry) override;
    TSettingsList FillSettingsList(const QString &Entry) override;

private:
    QString FFilename;
    std::unique_ptr<TIniFile> FIniFile;

    void WriteBackString(const QString &Entry, const QString &Value);
};
