#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char **argv)
{
    // Widget tests never need a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Sync records of the engine's tests stay out of the real home.
    QTemporaryDir State;
    qputenv("XDG_STATE_HOME", State.path().toLocal8Bit());
    // So is the home: ~/.ssh/known_hosts is trusted, and test servers add
    // their host keys there.
    QTemporaryDir Home;
    qputenv("HOME", Home.path().toLocal8Bit());
    qputenv("VELDRUN_TEST_HOME", Home.path().toLocal8Bit());
    // No test reaches the user's session bus, and so their keyring: the
    // programs run here keep passwords in the settings file, unless a test
    // starts a Secret Service of its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(Home.path()) + "/no-session-bus");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
