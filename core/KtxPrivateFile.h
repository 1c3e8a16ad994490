#pragma once

// Files only their owner may read: settings, the protocol log, the sync
// record, pins and host keys name servers, users and files. One place
// creates them all, so none is ever readable by others, not even briefly,
// whatever the umask.

#include <QByteArray>
#include <QString>

// Writes Data to Path through a temporary file beside it (mode 0600 from
// its first byte), synced and renamed over Path, so a crash leaves either the
// old or the new file. Creates missing folders. False with ErrorText set when
// something failed; Path is then unchanged.
bool WritePrivateFile(const QString &Path, const QByteArray &Data, QString *ErrorText = nullptr);

// Opens Path with Flags (O_WRONLY, O_APPEND, O_TRUNC, O_RDWR ...) plus
// O_CREAT: a new file gets mode 0600, an existing regular one is tightened
// to 0600 (a device such as /dev/null stays as it is). A symbolic link is
// refused (ELOOP), so a planted link cannot redirect the write. Returns the
// descriptor, or -1 with errno set.
int OpenPrivateFile(const QString &Path, int Flags);
