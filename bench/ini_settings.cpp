// Loads 500 profiles of 15 keys each from one INI file through the settings
// readers with write-back on, the way the profile list and the profile loader
// use it, and prints the time. Nothing may be rewritten, since every key is
// stored already.

#include "KtxSettingsStores.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Returns the process's CPU time in ms; tv_sec 2 with tv_nsec 500000000 gives 2500.
double CpuMs()
{
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return double(T.tv_sec) * 1e3 + double(T.tv_nsec) / 1e6;
}

// Must match the sections MakeFile writes, since main fails unless exactly this many profiles
// load.
const int Profiles = 500;

// Builds CRLF text: one global section, then Profiles sections named "Profil 0" to "Profil 499",
// each holding the 15 keys LoadProfile reads.
QByteArray MakeFile()
{
    QByteArray Text = "[*Global*]\r\nLast Profile=Profil 250\r\nFile Log=0\r\n";
    for (int P = 0; P < Profiles; ++P) {
        const QByteArray N = QByteArray::number(P);
        Text += "[*Profile* Profil " + N + "]\r\n"
                "FTP Server=ftp" + N + ".example.org\r\n"
                "User Name=user" + N + "\r\n"
                "Password=616263646566\r\n"
                "FTP Security=SFTP\r\n"
                "Local Root=/home/user/sites/site" + N + "/\r\n"
                "Remote Root=/var/www/site" + N + "\r\n"
                "Delete Remote=0\r\n"
                "Lowercase=1\r\n"
                "Ignore Folders=/cache/;/tmp/;/logs/\r\n"
                "Ignore Extensions=.bak,.tmp,\"~x y\"\r\n"
                "Ignore Hidden Dirs=1\r\n"
                "Ignore Dir Start=_\r\n"
                "Test Filename=zeitsync.tmp\r\n"
                "List Test File Only=0\r\n"
                "Port=22\r\n";
    }
    return Text;
}

// Reads one profile's 15 keys as the profile loader does.
qint64 LoadProfile(TSettings &S, const QString &Section)
{
    // Each key is the section name, a carriage return and the key name; some keys carry a further
    // carriage return and a value, as the profile loader passes them.
    const QString E = Section + u'\r';
    // The sum of lengths and values is printed as a checksum, so every read's result is used.
    qint64 Sum = 0;
    Sum += S.RdString(E + u"FTP Server"_s).size();
    Sum += S.RdString(E + u"User Name"_s).size();
    Sum += S.RdPassword(E + u"Password"_s, QString(), etHex).size();
    Sum += S.RdString(E + u"FTP Security\rFTP"_s).size();
    Sum += S.RdString(E + u"Local Root"_s).size();
    Sum += S.RdString(E + u"Remote Root"_s).size();
    Sum += S.RdBoolean(E + u"Delete Remote\r0"_s);
    Sum += S.RdBoolean(E + u"Lowercase\r1"_s);
    Sum += S.RdString(E + u"Ignore Folders"_s).size();
    Sum += S.RdString(E + u"Ignore Extensions"_s).size();
    Sum += S.RdBoolean(E + u"Ignore Hidden Dirs\r1"_s);
    Sum += S.RdString(E + u"Ignore Dir Start\r_"_s).size();
    Sum += S.RdString(E + u"Test Filename\rzeitsync.tmp"_s).size();
    Sum += S.RdBoolean(E + u"List Test File Only\r0"_s);
    Sum += S.RdInteger(E + u"Port\r22"_s);
    return Sum;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(u"Veldrun.ini"_s);
    {
        QFile F(Path);
        if (!F.open(QIODevice::WriteOnly) || F.write(MakeFile()) < 0)
            return 1;
    }
    // The stamp is taken before the settings object opens the file, so any rewrite during the load
    // shows as a difference.
    const TFileStamp Before = TFileStamp::Of(Path);

    QElapsedTimer Timer;
    const double Cpu0 = CpuMs();
    Timer.start();
    // true turns write-back on; since every key read is already stored, the load must leave the
    // file unchanged.
    TIniSettings Ini(Path, true);
    QStringList Sections;
    // An empty parent lists the top-level section names; ListMs covers both opening and parsing
    // the file and this listing.
    Ini.GetSubEntries(QString(), Sections);
    const double ListMs = double(Timer.nsecsElapsed()) / 1e6;
    int Loaded = 0;
    qint64 Check = 0;
    for (const QString &Section : Sections)
        if (Section.left(9).compare(u"*Profile*"_s, Qt::CaseInsensitive) == 0) {
            Check += LoadProfile(Ini, Section);
            ++Loaded;
        }
    const double ListAndLoadMs = double(Timer.nsecsElapsed()) / 1e6;
    const double ListAndLoadCpuMs = CpuMs() - Cpu0;
    // Computed before the write below, which is meant to change the file.
    const bool Rewritten = !(Before == TFileStamp::Of(Path));

    // For comparison: one write that changes the file (parse-free, one atomic replacement).
    Timer.restart();
    // Changes Last Profile from "Profil 250" to "Profil 1", so this write really alters the file.
    Ini.WrString(u"*Global*\rLast Profile"_s, u"Profil 1"_s);
    const double OneWriteMs = double(Timer.nsecsElapsed()) / 1e6;

    std::printf("ini_settings: %d profiles x 15 keys (file %lld bytes)\n", Loaded, qlonglong(Before.Size));
    std::printf("  list section names + load every profile, write-back on: %.1f ms wall, %.1f ms CPU (target < 100 ms)\n",
                ListAndLoadMs, ListAndLoadCpuMs);
    std::printf("  of which reading the file and listing the sections: %.1f ms wall\n", ListMs);
    std::printf("  file rewritten during the load: %s\n", Rewritten ? "yes" : "no");
    std::printf("  one changing write of the same file: %.1f ms\n", OneWriteMs);
    std::printf("  (checksum %lld)\n", qlonglong(Check));
    // Exits 0 only when all profiles loaded and the file kept its stamp.
    return Loaded == Profiles && !Rewritten ? 0 : 1;
}
