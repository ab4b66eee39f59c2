// The least a process needs to be the gateway's delegate: a communicator
// with quillgate's properties, its adapter and servant identity, and the
// same registration (checked cast, then initiateQiullgateDelegate). It
// answers getSDKOptionInt with the same later reply call quillgate makes
// (asynchronous, without a callback), heartBeat with 0, and logout with
// its reply before it ends. With -p it also pings the gateway every MS ms,
// as a delegate's keep-alive must. The benchmarks hold quillgate against it.
//
//   bench_minimal_delegate -g <session id> -h <gateway ip>:<port> [-p MS]
#include <Ice/Ice.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/support/recording_servants.h"

namespace {

const char* const kAdapterName = "CorvaneWebRtc.Quillgate";
const char* const kServantIdentity = "CorvaneWebRtcQuillgate";
const char* const kProxyProperty = "CorvaneWebRtc.Quillgate.Proxy";
// Used for both the connection timeout and the invocation timeout of the gateway proxy, so a dead
// gateway fails a call after 6 s rather than hanging.
const int kGatewayTimeoutMs = 6000;

// Every operation is recorded and answered 0 (the recording servant); the
// ones the benchmarks time answer as quillgate does, without recording.
class MinimalDelegate : public RecordingQuillgate
{
public:
    // session_ is the id every reply to the gateway carries; ice_ is kept so logout can shut the
    // communicator down.
    MinimalDelegate(const std::string& sessionId, const Ice::CommunicatorPtr& ice) : session_(sessionId), ice_(ice) {}

    // Called only after the checked cast succeeds. Until then getSDKOptionInt answers -1 and
    // logout sends no reply.
    void SetGateway(const rpcCorvane::rpcCorvaneWebRtcGwPrx& gateway)
    {
        std::lock_guard<std::mutex> lock(mu_);
        gateway_ = gateway;
    }

    Ice::Int heartBeat(const Ice::Current&) override { return 0; }

    // A later set of the same name overwrites the earlier value, which the next getSDKOptionInt
    // reports.
    Ice::Int setSDKOptionInt(Ice::Int, Ice::Int optName, Ice::Int optVal, const Ice::Current&) override
    {
        std::lock_guard<std::mutex> lock(mu_);
        options_[optName] = optVal;
        return 0;
    }

    // The proxy and value are copied under the lock and the call is made outside it. A name never
    // set reads as 0 (the map inserts it): set 7 to 3, then get 7, replies value 3; get 9 replies
    // 0. The reply is only started, so 0 is returned before the gateway has it; -1 comes only from
    // an exception raised while starting it.
    Ice::Int getSDKOptionInt(Ice::Int reqid, Ice::Int optName, const Ice::Current&) override
    {
        rpcCorvane::rpcCorvaneWebRtcGwPrx gateway;
        int value = 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            gateway = gateway_;
            value = options_[optName];
        }
        if (!gateway)
            return -1;
        try {
            gateway->begin_replyGetSDKOptionInt(session_, reqid, 0, optName, value);
        } catch (const Ice::Exception&) {
            return -1;
        }
        return 0;
    }

    // The reply is awaited before shutdown so it leaves before the communicator stops. Any failure
    // is swallowed so shutdown always runs, which releases waitForShutdown in main.
    Ice::Int logout(Ice::Int reqid, const Ice::Current&) override
    {
        rpcCorvane::rpcCorvaneWebRtcGwPrx gateway;
        {
            std::lock_guard<std::mutex> lock(mu_);
            gateway = gateway_;
        }
        try {
            if (gateway)
                gateway->begin_replyLogout(session_, reqid, 0)->waitForCompleted();
        } catch (const Ice::Exception&) {
        }
        ice_->shutdown();
        return 0;
    }

private:
    const std::string session_;
    Ice::CommunicatorPtr ice_;
    std::mutex mu_;
    rpcCorvane::rpcCorvaneWebRtcGwPrx gateway_;
    std::map<int, int> options_;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string session, host;
    int pingMs = 0;
    int opt;
    // An unknown option ends with 2. A non-numeric -p reads as 0, which starts no pinger.
    while ((opt = getopt(argc, argv, "g:h:p:")) != -1) {
        if (opt == 'g')
            session = optarg;
        else if (opt == 'h')
            host = optarg;
        else if (opt == 'p')
            pingMs = atoi(optarg);
        else
            return 2;
    }
    const size_t colon = host.rfind(':');
    if (session.empty() || colon == std::string::npos) {
        fprintf(stderr, "usage: %s -g <session id> -h <gateway ip>:<port>\n", argv[0]);
        return 2;
    }
    const std::string proxyText =
        "CorvaneWebRtcGWServer:default -h " + host.substr(0, colon) + " -p " + host.substr(colon + 1);

    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty(kProxyProperty, proxyText);
    init.properties->setProperty("CorvaneWebRtc.Quillgate.Endpoints", "default -h 127.0.0.1");
    init.properties->setProperty("BuildId", "Ice " ICE_STRING_VERSION);
    init.properties->setProperty("Ice.IPv6", "0");
    init.properties->setProperty("Ice.ACM.Client.Timeout", "0");
    init.properties->setProperty("Ice.ThreadPool.Client.Size", "2");
    init.properties->setProperty("Ice.ThreadPool.Client.SizeMax", "10");
    init.properties->setProperty("Ice.Warn.UnknownProperties", "0");
    int status = 1;
    try {
        Ice::CommunicatorPtr ice = Ice::initialize(init);
        IceUtil::Handle<MinimalDelegate> servant = new MinimalDelegate(session, ice);
        // Ice reads this adapter's endpoints from the property named after it, set above to
        // loopback.
        Ice::ObjectAdapterPtr adapter = ice->createObjectAdapter(kAdapterName);
        adapter->add(servant, Ice::stringToIdentity(kServantIdentity));
        adapter->activate();

        Ice::ObjectPrx base = ice->propertyToProxy(kProxyProperty)
                                  ->ice_twoway()
                                  ->ice_timeout(kGatewayTimeoutMs)
                                  ->ice_invocationTimeout(kGatewayTimeoutMs)
                                  ->ice_secure(false);
        // Asks the gateway whether it has this type. Null means it does not, and status stays 1;
        // an unreachable gateway throws into the catch below.
        rpcCorvane::rpcCorvaneWebRtcGwPrx gateway = rpcCorvane::rpcCorvaneWebRtcGwPrx::checkedCast(base);
        if (gateway) {
            servant->SetGateway(gateway);
            const rpcCorvane::rpcCorvaneWebRtcQuillgatePrx own =
                rpcCorvane::rpcCorvaneWebRtcQuillgatePrx::uncheckedCast(
                    adapter->createProxy(Ice::stringToIdentity(kServantIdentity)));
            // Any nonzero answer skips the wait, leaving status 1.
            if (gateway->initiateQiullgateDelegate(session, static_cast<int>(getpid()), own) == 0) {
                std::mutex mu;
                std::condition_variable cv;
                bool done = false;
                std::thread pinger;
                if (pingMs > 0)
                    pinger = std::thread([&] {
                        std::unique_lock<std::mutex> lock(mu);
                        while (!cv.wait_for(lock, std::chrono::milliseconds(pingMs), [&] { return done; })) {
                            lock.unlock();
                            try {
                                gateway->ice_ping();
                            } catch (const Ice::Exception&) {
                            }
                            lock.lock();
                        }
                    });
                // Blocks until logout calls shutdown.
                ice->waitForShutdown();
                {
                    // done is set under the lock so the pinger cannot check the predicate between
                    // the store and the notify and miss it.
                    std::lock_guard<std::mutex> lock(mu);
                    done = true;
                }
                cv.notify_all();
                if (pinger.joinable())
                    pinger.join();
                // 0 only for a process that registered and was then shut down.
                status = 0;
            }
        }
        // Reached whether or not registration succeeded.
        ice->destroy();
    } catch (const Ice::Exception& e) {
        fprintf(stderr, "%s\n", e.what());
    }
    return status;
}
