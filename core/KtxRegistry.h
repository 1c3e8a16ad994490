#pragma once

// The registry layer: a per-user tree of keys holding typed values (string,
// 32-bit integer, binary), kept in one file, by default
// $XDG_CONFIG_HOME/Veldrun/registry.ini.
//
// File format: one section per key that holds values or was created empty,
// named by its full path ("[HKEY_CURRENT_USER\Software\Orvelle\Veldrun\Forms]");
// a key exists when its section or a section below it exists. Each value is a
// line  name=type:data  with the types "sz" (text), "dword" (decimal) and
// "hex" (bytes as hexadecimal digits); the empty value name is written "@".
// "%", "=", "[", "]", ";", control characters and blanks at either end of a
// name or text are written as %XX.
//
// Names of keys and values match without regard to case. Every change
// replaces the file atomically (see KtxIniFile.h) and a change by another
// process is seen by the next access. A file that cannot be parsed reads as
// empty and stays untouched until the first write, which first keeps a copy
// of it beside it (".corrupt") and then replaces it.

#include "KtxIniFile.h"
#include "KtxTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

enum TRegistryHKey { hkClassesRoot, hkCurrentUser, hkLocalMachine, hkUsers, hkPerformanceData, hrCurrentConfig, hkDynData };

// "HKEY_CURRENT_USER" and so on.
QString RegistryRootName(TRegistryHKey Root);
// The predefined key handle value, 0x80000000 + the enumeration value.
quint32 RegistryRootHandle(TRegistryHKey Root);

// $XDG_CONFIG_HOME/Veldrun/registry.ini (default ~/.config/Veldrun/registry.ini).
QString DefaultRegistryFileName();

// Raised when a value cannot be written to the registry file.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

enum TRegDataType { rdString, rdInteger, rdBinary };

struct TRegValue {
    TRegDataType Type = rdString;
    QString Text;
    qint32 Integer = 0;
    QByteArray Data;

    static TRegValue String(const QString &Text) { return {rdString, Text, 0, {}}; }
    static TRegValue Int(qint32 Value) { return {rdInteger, {}, Value, {}}; }
    static TRegValue Binary(const QByteArray &Data) { return {rdBinary, {}, 0, Data}; }
    bool operator==(const TRegValue &) const = default;
};

// Key paths are relative to the root and separated by backslashes; empty
// components are ignored ("Software\\Orvelle\\" = "Software\\Orvelle").
class TRegistryFile {
public:
    // An empty FileName means DefaultRegistryFileName(), evaluated now.
    explicit TRegistryFile(const QString &FileName = QString());
    TRegistryFile(const TRegistryFile &) = delete;
    TRegistryFile &operator=(const TRegistryFile &) = delete;

    const QString &FileName() const { return FFileName; }
    // True while the file on disk could not be parsed (it then reads as empty).
    bool IsCorrupt();

    bool KeyExists(TRegistryHKey Root, const QString &Key);
    std::optional<TRegValue> ReadValue(TRegistryHKey Root, const QString &Key, const QString &Name);
    QStringList SubKeyNames(TRegistryHKey Root, const QString &Key);
    QStringList ValueNames(TRegistryHKey Root, const QString &Key);

    // Writers raise ERegistryException when the file cannot be written.
    void CreateKey(TRegistryHKey Root, const QString &Key);
    void WriteValue(TRegistryHKey Root, const QString &Key, const QString &Name, const TRegValue &Value);
    bool DeleteValue(TRegistryHKey Root, const QString &Key, const QString &Name);
    // Deletes the key with all its subkeys and values.
    void DeleteKey(TRegistryHKey Root, const QString &Key);

private:
    QString FFileName;
    TIniDocument FDoc;
    TFileStamp FStamp;
    bool FLoaded = false;
    bool FCorrupt = false;
    bool FUnreadable = false;

    void Refresh();
    void Save();
    static QString Path(TRegistryHKey Root, const QString &Key);
};
