// The keep-alive on a fake timer clock, against a gateway over real Ice on
// loopback: the first ping more than 3000 ms after the thread starts, then
// one every 3000 ms; a failed ping registers again in the next pass, 600 ms
// pass after a registration, 1000 ms between failed ones, and the 21st
// failure in a row ends the session; the stop ends a sleep at once.
#include <gtest/gtest.h>

#include <Ice/Ice.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quillgate/session/rpc_quillgate.h"
#include "tests/session/fake_clock_session.h"
#include "tests/support/recording_servants.h"
#include "util/cv_ioutils.h"

namespace {

const uint32_t kStart = 7000000;

qgtest::FakeTimerClock& Clock()
{
    return qgtest::FakeTimerClock::Get();
}

// Pings and registrations, each at its time on the fake clock from kStart;
// pings fail and registrations are refused while the test says so.
class TimedGateway : public RecordingGateway
{
public:
    std::atomic<bool> failPings{false};
    std::atomic<int> registrationAnswer{0};

    void ice_ping(const Ice::Current&) const override
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            pings_.push_back(Clock().Now() - kStart);
        }
        if (failPings)
            throw Ice::ObjectNotExistException(__FILE__, __LINE__);
    }
    Ice::Int initiateQiullgateDelegate(const std::string&, Ice::Int, const rpcCorvane::rpcCorvaneWebRtcQuillgatePrx&,
                                       const Ice::Current&) override
    {
        std::lock_guard<std::mutex> lock(mu_);
        registrations_.push_back(Clock().Now() - kStart);
        return registrationAnswer;
    }

    std::vector<uint32_t> Pings() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return pings_;
    }
    std::vector<uint32_t> Registrations() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return registrations_;
    }

private:
    mutable std::mutex mu_;
    mutable std::vector<uint32_t> pings_;
    std::vector<uint32_t> registrations_;
};

// The servant registered at kStart, its keep-alive thread asleep.
class KeepAlive : public FakeClockSession
{
protected:
    void SetUp() override
    {
        SetUpSession(kStart);

        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        ice_ = Ice::initialize(init);
        Ice::ObjectAdapterPtr adapter = ice_->createObjectAdapterWithEndpoints("Gw", "tcp -h 127.0.0.1 -p 0");
        gateway_ = new TimedGateway();
        adapter->add(gateway_, Ice::stringToIdentity("CorvaneWebRtcGWServer"));
        adapter->activate();
        Ice::IPEndpointInfoPtr info = Ice::IPEndpointInfoPtr::dynamicCast(adapter->getEndpoints()[0]->getInfo());
        ASSERT_TRUE(info);

        rpc_ = new rpcCorvaneQuillgate("sess-keepalive");
        ASSERT_EQ(rpc_->Init(CV_IOUtils::IPString2Num("127.0.0.1"), info->port, "127.0.0.1", 3478), 0);
        ASSERT_TRUE(Clock().WaitSleeps(1));
        ASSERT_EQ(gateway_->Registrations(), std::vector<uint32_t>{0});
    }

    void TearDown() override
    {
        if (rpc_)
            rpc_->Release();
        CConnectMgr::GetInstance().SetServant(nullptr);
        rpc_ = nullptr;
        if (ice_)
            ice_->destroy();
        TearDownSession();
    }

    uint32_t SleepNow() const { return Clock().SleepLength(Clock().Sleeps() - 1); }

    Ice::CommunicatorPtr ice_;
    IceUtil::Handle<TimedGateway> gateway_;
    rpcCorvaneQuillgateHandle rpc_;
};

// Each ping once more than 3000 ms have passed since the one before.
TEST_F(KeepAlive, PingsFirstMoreThan3000msAfterItStartsThenOnceEvery3000ms)
{
    EXPECT_EQ(SleepNow(), 3001u);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Clock().RunToNextDeadline());
    EXPECT_EQ(gateway_->Pings(), (std::vector<uint32_t>{3001, 6002, 9003, 12004}));
    EXPECT_EQ(gateway_->Registrations().size(), 1u);
    EXPECT_TRUE(rpc_->IsConnected());
}

TEST_F(KeepAlive, AFailedPingRegistersAgainInTheNextPassThenPausesAndPingsOnItsCadence)
{
    gateway_->failPings = true;
    ASSERT_TRUE(Clock().RunToNextDeadline());
    EXPECT_EQ(gateway_->Registrations(), (std::vector<uint32_t>{0, 3001}));
    EXPECT_EQ(SleepNow(), 600u);
    gateway_->failPings = false;
    // After the pause the next ping waits for its 3000 ms from the last.
    ASSERT_TRUE(Clock().RunToNextDeadline());
    EXPECT_EQ(gateway_->Pings(), std::vector<uint32_t>{3001});
    ASSERT_TRUE(Clock().RunToNextDeadline());
    EXPECT_EQ(gateway_->Pings(), (std::vector<uint32_t>{3001, 6002}));
    EXPECT_EQ(gateway_->Registrations().size(), 2u);
}

TEST_F(KeepAlive, FailedRegistrationsAre1000msApartAndThe21stInARowEndsTheSession)
{
    gateway_->failPings = true;
    gateway_->registrationAnswer = 2;
    // The failed ping's pass registers at once, refused: failure 1.
    ASSERT_TRUE(Clock().RunToNextDeadline());
    for (int failure = 2; failure <= 20; ++failure) {
        EXPECT_EQ(SleepNow(), 1000u);
        ASSERT_TRUE(Clock().RunToNextDeadline());
    }
    EXPECT_TRUE(Logged("connect gw server fail!").empty());
    EXPECT_FALSE(service_->ExitRequested());

    // The 21st: no more sleeps, the exit asked for.
    Clock().Advance(SleepNow());
    for (int i = 0; i < 1000 && !service_->ExitRequested(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(service_->ExitRequested());
    std::vector<uint32_t> expected = {0};
    for (uint32_t at = 3001; at <= 3001 + 20 * 1000; at += 1000)
        expected.push_back(at);
    EXPECT_EQ(gateway_->Registrations(), expected);
    rpc_->Release();
    EXPECT_EQ(Logged("connect gw server fail! count:21, will exit...").size(), 1u);
    EXPECT_EQ(Logged("connect gw server fail!").size(), 1u);
}

TEST_F(KeepAlive, ReleaseEndsItsSleepAtOnce)
{
    rpc_->Release();
    EXPECT_EQ(Clock().Now(), kStart);
    EXPECT_TRUE(gateway_->Pings().empty());
    EXPECT_EQ(Logged("rpc thread terminate.").size(), 1u);
}

}  // namespace
