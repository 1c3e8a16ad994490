#pragma once

// The two settings stores: TIniSettings over an INI file, TRegistrySettings
// over the per-user registry file. Both interpret the entry string (field 1
// section or key path, field 2 name, field 3 default) and write a read's
// default back when WriteBack is set, so every setting read once is present
// in the store.

#include "KtxIniFile.h"
#include "KtxRegistry.h"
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

// Which registry view reads use. There is no second view on Linux: the store
// always reports rr6432.
enum TRegistryWin32Root { rr6432, rr6464 };

class TRegistrySettings : public TSettings {
public:
    // KeyPrefix is normalised to begin and end with a backslash ("Software/
    // Orvelle/Veldrun" -> "\Software\Orvelle\Veldrun\"). An empty
    // FileName means the default registry file.
    explicit TRegistrySettings(const QString &KeyPrefix, TRegistryHKey Root = hkCurrentUser,
                               TRegistryWin32Root Win32Root = rr6432, const QString &FileName = QString());

    TRegistryFile &Registry() { return *FRegistry; }
    const QString &KeyPrefix() const { return FKeyPrefix; }
    TRegistryHKey Root() const { return FRoot; }
    TRegistryWin32Root Win32Root() const { return FWin32Root; }
    // Every write reaches the disk at once; the switch is kept for callers.
    void SetAutoFlush(bool Value) override { FAutoFlush = Value; }

    using TSettings::RdStrings;
    using TSettings::WrStrings;

    void Flush() override {}
    QString RdString(const QString &Entry) override;
    void RdStrings(const QString &Entry, QStringList &Strings, const QString &Default) override;
    void WrString(const QString &Entry, const QString &Value) override;
    void WrStrings(const QString &Entry, const QStringList &Strings, TTrimStringsOptions Tso) override;
    void GetSubEntries(const QString &Entry, QStringList &Names) override;
    void DelSection(const QString &Section) override;
    void DelEntry(const QString &Entry) override;
    qint32 RdInteger(const QString &Entry) override;
    void RdBlob(const QString &Entry, QIODevice &Stream) override;
    void WrInteger(const QString &Entry, qint32 Value) override;
    void WrBlob(const QString &Entry, QIODevice &Stream) override;
    QString SettingsDisplayStr(const QString &Entry) override;
    TSettingsList FillSettingsList(const QString &Entry) override;

    QByteArray RdBinary(const QString &Entry);
    // Whether Key exists below Root in the default registry file.
    static bool KeyExists(const QString &Key, TRegistryHKey Root = hkCurrentUser);

private:
    std::unique_ptr<TRegistryFile> FRegistry;
    QString FKeyPrefix;
    TRegistryHKey FRoot;
    TRegistryWin32Root FWin32Root = rr6432;

    QString KeyPath(const QString &Entry) const;
    std::optional<TRegValue> Read(const QString &Entry);
    template <typename TWrite>
    void WriteBack(TWrite Write);
};
