// The connection pool on its own, with clients that fail on cue: what a real
// server does only by chance (refuse the third login, drop a connection in the
// middle of a job) happens here every time.

#include "ConnectionPool.h"

#include "JobOutcome.h"
#include "KnownCertificates.h"
#include "KtxFtpClient.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// What the fake clients share, like one server: how many logins it takes,
// and which logins it refuses.
struct TFakeServer {
    std::atomic<int> Logins{0};
    std::atomic<int> Accept{1000};        // logins accepted in all
    std::atomic<int> RefuseLoginsAfter{1000}; // logins after this many are refused
};

class TFakeClient : public TCustomFtpClient {
public:
    TFakeClient(TFakeServer &Server, TLogger *Logger) : TCustomFtpClient(Logger), FServer(Server) {}

    bool Connect(const QString &, const QString &, const QString &) override
    {
        const int N = ++FServer.Logins;
        FUp = N <= FServer.Accept && N <= FServer.RefuseLoginsAfter;
        return FUp;
    }
    bool ConnectKeyFile(const QString &, const QString &, const QString &, const QString &) override { return false; }
    void Disconnect() override { FUp = false; }
    bool Connected() const override { return FUp; }
    qint64 FileSize(const QString &) override { return -1; }
    TDateTime FileDate(const QString &) override { return 0; }
    void DirList(const QString &, TDirList &) override {}
    void MkDir(const QString &) override {}
    // The link goes, as when the server dies under a job.
    void Drop() { FUp = false; }

protected:
    bool DoUpload(QIODevice &, const QString &, QString &) override { return false; }
    bool DoDownload(const QString &, QIODevice &, QString &) override { return false; }
    bool DoDeleteFile(const QString &) override { return false; }
    bool DoRenameFile(const QString &, const QString &) override { return false; }

private:
    TFakeServer &FServer;
    std::atomic<bool> FUp{false};
};

class TLines : public TLogger {
public:
    void WriteLine(const QString &Text, TLogType) override
    {
        std::lock_guard Lock(FMutex);
        Lines << Text;
    }
    int Count(const QString &Part) const
    {
        std::lock_guard Lock(FMutex);
        int N = 0;
        for (const QString &L : Lines)
            N += L.contains(Part) ? 1 : 0;
        return N;
    }
    QStringList Lines;

private:
    mutable std::mutex FMutex;
};

class ConnectionPool : public ::testing::Test {
protected:
    std::unique_ptr<TConnectionPool> MakePool(int Count, bool Reconnect)
    {
        First.Connect(QString(), QString(), QString());
        return std::make_unique<TConnectionPool>(
            First, FirstRelay, &Log, Count,
            [this](TLogger *Logger) { return std::make_unique<TFakeClient>(Server, Logger); },
            [](TCustomFtpClient &Client) { return Client.Connect(QString(), QString(), QString()); },
            [this] { return Cancel.load(); }, Reconnect);
    }

    TFakeServer Server;
    TLines Log;
    TRelayLogger FirstRelay{&Log};
    TFakeClient First{Server, &FirstRelay};
    std::atomic<bool> Cancel{false};
};

TEST_F(ConnectionPool, ARefusedExtraConnectionLeavesTheWorkToTheOthers)
{
    Server.Accept = 2;
    auto Pool = MakePool(4, false);
    int Done = 0;
    for (int I = 0; I < 40; ++I)
        Pool->Post([](TCustomFtpClient &) {}, [&Done] { ++Done; });
    Pool->WaitUntil([] { return false; }, {});
    Pool->Stop({});
    EXPECT_EQ(Done, 40);
    EXPECT_EQ(Log.Count(u"Der Server nimmt nur 2 Verbindungen an"_s), 1) << Log.Lines.join(u'\n').toStdString();
}

TEST_F(ConnectionPool, ALostConnectionIsMadeOnceMoreAndTheSecondLossEndsTheWorker)
{
    const struct {
        bool Reconnect;
        int RefuseLoginsAfter; // the first client's own login is the first
        int DropsBeforeGone;   // jobs that drop their connection before the worker leaves
    } Cases[] = {
        {true, 1000, 2},  // reconnects once, then leaves at the second loss
        {true, 1, 1},     // the new login is refused: gone at the first loss
        {false, 1000, 1}, // the scan: no second try
    };
    for (const auto &C : Cases) {
        Server.Logins = 0;
        Server.RefuseLoginsAfter = C.RefuseLoginsAfter;
        auto Pool = MakePool(1, C.Reconnect);
        int Booked = 0;
        for (int I = 0; I < 5; ++I)
            Pool->Post([](TCustomFtpClient &Client) { static_cast<TFakeClient &>(Client).Drop(); },
                       [&Booked] { ++Booked; });
        Pool->WaitUntil([] { return false; }, {});
        EXPECT_EQ(Pool->Alive(), 0);
        // The job that met the loss is booked; the rest never ran.
        EXPECT_EQ(Booked, C.DropsBeforeGone) << C.Reconnect << ' ' << C.RefuseLoginsAfter;
        EXPECT_GT(Pool->Pending(), 0);
        Pool->Stop({});
        EXPECT_EQ(Booked, C.DropsBeforeGone) << "queued jobs are dropped, not booked";
        EXPECT_EQ(Log.Count(u"neuer Verbindungsaufbau"_s), C.Reconnect ? 1 : 0);
        Log.Lines.clear();
    }
}

TEST_F(ConnectionPool, StopBooksTheRunningJobButTheDestructorDoesNot)
{
    for (const bool Book : {true, false}) {
        std::atomic<bool> Running{false};
        bool Booked = false;
        bool QueuedBooked = false;
        {
            auto Pool = MakePool(1, true);
            // Runs until the pool cancels it, as a transfer does.
            Pool->Post(
                [&](TCustomFtpClient &) {
                    Running = true;
                    while (!Pool->Cancelled())
                        std::this_thread::yield();
                },
                [&Booked] { Booked = true; });
            Pool->Post([](TCustomFtpClient &) {}, [&QueuedBooked] { QueuedBooked = true; });
            while (!Running)
                std::this_thread::yield();
            if (Book)
                Pool->Stop({});
        }
        EXPECT_EQ(Booked, Book);
        EXPECT_FALSE(QueuedBooked);
    }
}

TEST_F(ConnectionPool, AJobThatThrowsIsBookedAndItsOutcomeStaysFailed)
{
    auto Pool = MakePool(2, true);
    auto Outcome = std::make_shared<TJobOutcome>();
    bool Booked = false;
    Pool->Post(
        [Outcome](TCustomFtpClient &) {
            throw 42; // not even a std::exception
        },
        [&Booked] { Booked = true; });
    Pool->WaitUntil([] { return false; }, {});
    Pool->Stop({});
    EXPECT_TRUE(Booked);
    // A listing job that ended without a result is no empty folder.
    EXPECT_FALSE(Outcome->Ok());
    EXPECT_TRUE(Outcome->IsError());
}

TEST_F(ConnectionPool, AfterACancelNoQueuedJobStarts)
{
    auto Pool = MakePool(1, true);
    std::atomic<int> Started{0};
    for (int I = 0; I < 6; ++I)
        Pool->Post(
            [&](TCustomFtpClient &) {
                ++Started;
                Cancel = true;
                // Holds the worker until the engine side has seen the cancel.
                while (!Pool->Cancelled())
                    std::this_thread::yield();
            },
            {});
    Pool->WaitUntil([] { return false; }, {});
    Pool->Stop({});
    EXPECT_EQ(Started, 1);
}

TEST_F(ConnectionPool, TheFirstClientGetsItsCancelCheckAndCertificateQuestionBack)
{
    bool Asked = false;
    First.SetCancelCheck([] { return false; });
    First.SetCertificateQuestion([&Asked](const TCertificateInfo &) { return Asked = true; });
    {
        auto Pool = MakePool(2, true);
        // No worker may ask the user anything.
        EXPECT_FALSE(First.CertificateQuestion());
        Pool->Stop({});
    }
    ASSERT_TRUE(First.CertificateQuestion());
    ASSERT_TRUE(First.CancelCheck());
    EXPECT_TRUE(First.CertificateQuestion()(TCertificateInfo()));
    EXPECT_TRUE(Asked);
}

} // namespace
