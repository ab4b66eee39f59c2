// The servant as the gateway's link: Ice set-up, registration, the
// keep-alive and reconnect thread, and release.
#include "quillgate/session/rpc_quillgate.h"

#include <cstdarg>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

#include "quillgate/session/connect_mgr.h"
#include "quillgate/session/corvane_quillgate.h"
#include "quillgate/session/rpc_utf8.h"
#include "util/cv_ioutils.h"
#include "util/timer_clock.h"
#include "util/win32_shims.h"

typedef rpcCorvane::rpcCorvaneWebRtcGwPrx GwPrx;

const char* const rpcCorvaneQuillgate::kAdapterName = "CorvaneWebRtc.Quillgate";
const char* const rpcCorvaneQuillgate::kServantIdentity = "CorvaneWebRtcQuillgate";
const char* const rpcCorvaneQuillgate::kGatewayIdentity = "CorvaneWebRtcGWServer";

namespace {

const char* const kProxyProperty = "CorvaneWebRtc.Quillgate.Proxy";
const char* const kPingConnectionId = "keepalive";
// The stop waits for the logout reply at most this long after it was sent:
// the rest of the stop (a forced close, the communicator's end) then fits
// within the reply's own time-out.
const uint32_t kLogoutWaitMs = rpcCorvaneQuillgate::kGatewayTimeoutMs - 1000;
const char* const kEndpointsProperty = "CorvaneWebRtc.Quillgate.Endpoints";
const char kThreadName[] = "qg-keepalive";

}  // namespace

rpcCorvaneQuillgate::rpcCorvaneQuillgate(const std::string& sessionId, uint64_t sendLimit, CSendBudget::TickFn tick)
    : m_thread(), m_threadStarted(false), m_stop(0), m_gatewayIp(0), m_gatewayPort(0), m_connected(0),
      m_sessionId(sessionId), m_sendBudget(std::make_shared<CSendBudget>(sendLimit, tick)),
      m_failedCalls(std::make_shared<CFailedCallLines>(tick)), m_callDone(NewCallDone(m_failedCalls))
{}

rpcCorvaneQuillgate::~rpcCorvaneQuillgate()
{
    m_ownProxy = 0;
    m_gateway = 0;
    m_adapter = 0;
    m_communicator = 0;
}

std::string rpcCorvaneQuillgate::GatewayProxyText(uint32_t gatewayIp, int gatewayPort)
{
    char ip[100] = {0};
    char port[100] = {0};
    CV_IOUtils::IPNum2String(gatewayIp, ip, sizeof(ip));
    snprintf(port, sizeof(port), " -p %d", gatewayPort);
    return std::string(kGatewayIdentity) + ":default -h " + ip + port;
}

int rpcCorvaneQuillgate::Init(uint32_t gatewayIp, int gatewayPort, const std::string& relayHost, int relayPort)
{
    try {
        CConnectMgr& mgr = CConnectMgr::GetInstance();
        mgr.SetServant(this);
        mgr.SetSessionId(m_sessionId);
        mgr.SetStunServer(relayHost, relayPort);

        m_gatewayIp = gatewayIp;
        m_gatewayPort = static_cast<uint32_t>(gatewayPort);
        const std::string proxyText = GatewayProxyText(gatewayIp, gatewayPort);
        CConnectMgr::Log(4, "rpc init proxy endpoints(%s), sessionid:%s", proxyText.c_str(), m_sessionId.c_str());

        Ice::InitializationData initData;
        initData.properties = Ice::createProperties();
        initData.properties->setProperty(kProxyProperty, proxyText);
        initData.properties->setProperty(kEndpointsProperty, "default -h 127.0.0.1");
        initData.properties->setProperty("BuildId", "Ice " ICE_STRING_VERSION);
        initData.properties->setProperty("Ice.IPv6", "0");
        initData.properties->setProperty("Ice.ACM.Client.Timeout", "0");
        initData.properties->setProperty("Ice.ThreadPool.Client.Size", "2");
        initData.properties->setProperty("Ice.ThreadPool.Client.SizeMax", "10");
        // The gateway proxy lives under the adapter's prefix, where Ice knows no
        // "Proxy" property and would warn about it at every start.
        initData.properties->setProperty("Ice.Warn.UnknownProperties", "0");
        InstallUtf8Strings();
        m_communicator = Ice::initialize(initData);

        m_adapter = m_communicator->createObjectAdapter(kAdapterName);
        m_adapter->add(this, Ice::stringToIdentity(kServantIdentity));
        m_adapter->activate();

        if (Connect() == 2) {
            CConnectMgr::Log(4, "session is not exist! will exit...");
            return -1;
        }
        if (pthread_create(&m_thread, nullptr, &rpcCorvaneQuillgate::ThreadLoop, this) != 0) {
            // Without the keep-alive thread nothing would ever reconnect or end the session.
            CConnectMgr::Log(16, "rpc init fail: %s", "cannot start the keep-alive thread");
            return -1;
        }
        m_threadStarted = true;
        return 0;
    } catch (const IceUtil::Exception& e) {
        CConnectMgr::Log(16, "rpc init fail: %s", e.what());
        return -1;
    }
}

int rpcCorvaneQuillgate::Connect()
{
    GatewayCallName naming("initiateQiullgateDelegate");
    try {
        Ice::ObjectPrx base = m_communicator->propertyToProxy(kProxyProperty);
        base = base->ice_twoway()
                   ->ice_timeout(kGatewayTimeoutMs)
                   ->ice_invocationTimeout(kGatewayTimeoutMs)
                   ->ice_secure(false);
        // A remote ice_isA: made without the lock so replies never wait on it.
        GwPrx gateway = GwPrx::checkedCast(base);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gateway = gateway;
            m_pinger = gateway ? Ice::ObjectPrx(gateway->ice_connectionId(kPingConnectionId)) : Ice::ObjectPrx();
        }
        if (!gateway) {
            fprintf(stderr, ": invalid proxy\n");
            return -1;
        }

        m_ownProxy = rpcCorvane::rpcCorvaneWebRtcQuillgatePrx::uncheckedCast(
            m_adapter->createProxy(Ice::stringToIdentity(kServantIdentity)));
        const int result = gateway->initiateQiullgateDelegate(m_sessionId, static_cast<int>(getpid()), m_ownProxy);
        if (result != 0)
            return 2;

        CConnectMgr::Log(4, "connect rpcServer Success! result:%d", 0);
        m_connected = 1;
        return 0;
    } catch (const IceUtil::Exception& e) {
        CConnectMgr::Log(2, "rpc connect fail: %s", e.what());
        return -1;
    }
}

bool rpcCorvaneQuillgate::SleepUnlessStopped(uint32_t ms)
{
    if (!m_stop)
        TimerClockWait(m_stopWake, ms);
    return !m_stop;
}

bool rpcCorvaneQuillgate::PingGateway()
{
    // On a connection of its own: its answer never waits behind queued calls.
    const Ice::ObjectPrx pinger = PingProxy();
    if (!pinger)
        return false;
    try {
        pinger->ice_ping();
    } catch (const IceUtil::Exception&) {
        return false;
    }
    return true;
}

void rpcCorvaneQuillgate::KeepAlive()
{
    uint32_t failures = 0;
    // The last ping, or the thread's start: no ping in its first 3000 ms.
    uint32_t pingTick = TimerClockNow();

    while (!m_stop) {
        if (m_connected) {
            const uint32_t now = TimerClockNow();
            const uint32_t wait = MsUntilPast(now, pingTick, kPingPeriodMs);
            if (wait != 0) {
                SleepUnlessStopped(wait);
                continue;
            }
            pingTick = now;
            // A failed ping registers again in the next pass.
            if (!PingGateway())
                m_connected = 0;
            continue;
        }

        int result = Connect();
        while (result != 0) {
            ++failures;
            if (failures > kMaxConnectFailures) {
                CConnectMgr::Log(16, "connect gw server fail! count:%d, will exit...", failures);
                RequestServiceExit();
                return;
            }
            if (!SleepUnlessStopped(kRetryPauseMs))
                return;
            result = Connect();
        }
        failures = 0;
        SleepUnlessStopped(kRegisteredPauseMs);
    }
}

void* rpcCorvaneQuillgate::ThreadLoop(void* arg)
{
    pthread_setname_np(pthread_self(), kThreadName);
    static_cast<rpcCorvaneQuillgate*>(arg)->KeepAlive();
    CConnectMgr::Log(4, "rpc thread terminate.");
    return nullptr;
}

void rpcCorvaneQuillgate::Release()
{
    // Stop first: a Connect in flight then fails on the destroyed
    // communicator and the loop ends instead of retrying; a sleep ends now.
    m_stop = 1;
    m_stopWake.Wake();
    FinishSends();
    if (m_communicator) {
        try {
            m_communicator->destroy();
        } catch (const IceUtil::Exception& e) {
            CConnectMgr::Log(16, "rpc destroy fail: %s", e.what());
        }
    }
    // Every completion has run: no line would follow the calls held back.
    m_failedCalls->WriteHeld();
    if (m_threadStarted) {
        pthread_join(m_thread, nullptr);
        m_threadStarted = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateway = 0;
        m_pinger = 0;
        m_logoutReply = 0;
    }
    m_ownProxy = 0;
    m_adapter = 0;
    m_communicator = 0;
}

void rpcCorvaneQuillgate::FinishSends()
{
    m_sendBudget->Close();
    Ice::AsyncResultPtr logout;
    uint32_t logoutTick = 0;
    Ice::ObjectPrx connections[2];
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        logout = m_logoutReply;
        logoutTick = m_logoutTick;
        connections[0] = m_gateway;
        connections[1] = m_pinger;
    }
    // The logout reply goes after everything sent before it on its
    // connection. Ice ends it at its invocation time-out, unless it is half
    // written to a gateway that reads nothing: then only the connection's
    // time-out would, as long again. The stop waits for it a second less
    // than its own time-out, counted from when it was sent.
    bool replied = true;
    if (logout) {
        uint32_t left = 0;
        while (!logout->isCompleted() && (left = MsUntilPast(GetTickCount(), logoutTick, kLogoutWaitMs)) != 0)
            m_logoutDone.WaitMs(left);
        replied = logout->isCompleted();
        try {
            logout->throwLocalException();
        } catch (const Ice::LocalException&) {
            replied = false;
        }
    } else {
        m_sendBudget->WaitDrained(kGatewayTimeoutMs);
    }
    if (replied && m_sendBudget->Waiting() == 0)
        return;
    // A graceful close would first write out what is left and wait for the
    // gateway's part of the close, however long that takes.
    for (const Ice::ObjectPrx& proxy : connections) {
        try {
            Ice::ConnectionPtr connection = proxy ? proxy->ice_getCachedConnection() : Ice::ConnectionPtr();
            if (connection)
                connection->close(Ice::ConnectionCloseForcefully);
        } catch (const IceUtil::Exception& e) {
            CConnectMgr::Log(16, "rpc close fail: %s", e.what());
        }
    }
}

GwPrx rpcCorvaneQuillgate::GatewayProxy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gateway;
}

Ice::ObjectPrx rpcCorvaneQuillgate::PingProxy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pinger;
}

void rpcCorvaneQuillgate::RequestServiceExit()
{
    CCorvaneQuillgate* service = g_lpCorvaneService;
    if (service)
        service->RequestExit();
}
