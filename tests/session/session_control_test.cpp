// Session control pieces: address parsing, the heartbeat rule, the log
// road into the SDK, and the gateway client over real Ice on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "quillgate/session/connect_mgr.h"
#include "quillgate/session/corvane_quillgate.h"
#include "quillgate/session/rpc_quillgate.h"
#include "tests/support/gateway_run.h"
#include "tests/support/case_names.h"
#include "util/cv_ioutils.h"

using qgtest::GatewayRun;
using qgtest::ReadLines;
using qgtest::TempDir;

// ---- host:port parsing ----

struct HostPortCase {
    const char* name;
    const char* text;
    int ret;
    const char* host;  // expected host when ret is 0
    uint32_t port;
};
QG_PRINT_CASE_BY_NAME(HostPortCase)

class HostPort : public ::testing::TestWithParam<HostPortCase>
{};

TEST_P(HostPort, SplitsOrLeavesUntouched)
{
    const HostPortCase& c = GetParam();
    char host[64];
    memset(host, 'z', sizeof(host));
    host[sizeof(host) - 1] = '\0';
    uint32_t port = 77;
    ASSERT_EQ(CCorvaneQuillgate::ParseHostPort(c.text, host, sizeof(host), &port), c.ret) << c.text;
    if (c.ret == 0) {
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
    } else {
        EXPECT_EQ(host[0], 'z');
        EXPECT_EQ(port, 77u);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, HostPort,
                         ::testing::Values(HostPortCase{"host and port", "10.0.0.5:9000", 0, "10.0.0.5", 9000},
                                           HostPortCase{"no colon", "10.0.0.5", -1, nullptr, 0},
                                           HostPortCase{"empty", "", -1, nullptr, 0},
                                           HostPortCase{"no host", ":9000", -1, nullptr, 0},
                                           HostPortCase{"port not a number", "abc:xyz", 0, "abc", 0},
                                           HostPortCase{"leading and repeated colons", "::a::1", 0, "a", 1},
                                           HostPortCase{"second port ignored", "h:1:2", 0, "h", 1}),
                         qgtest::ByName());

TEST(HostPortLimits, ReadsAtMost99CharactersAndCutsTheHostToItsBuffer)
{
    // The colon at position 99 lies beyond what is read: no port.
    const std::string longHost(99, 'h');
    char host[16] = {0};
    uint32_t port = 0;
    EXPECT_EQ(CCorvaneQuillgate::ParseHostPort((longHost + ":5").c_str(), host, sizeof(host), &port), -1);

    const std::string host98(98, 'h');
    ASSERT_EQ(CCorvaneQuillgate::ParseHostPort((host98 + ":5").c_str(), host, sizeof(host), &port), -1);
    const std::string host97(97, 'h');
    ASSERT_EQ(CCorvaneQuillgate::ParseHostPort((host97 + ":5").c_str(), host, sizeof(host), &port), 0);
    EXPECT_EQ(std::string(host), std::string(15, 'h'));
    EXPECT_EQ(port, 5u);
}

TEST(HostPortLimits, GatewayAddressIsHostOrderFirstOctetHigh)
{
    uint32_t ip = 0;
    uint32_t port = 0;
    ASSERT_EQ(CCorvaneQuillgate::ParseIpPort("10.0.0.5:9000", &ip, &port), 0);
    EXPECT_EQ(ip, 0x0A000005u);
    EXPECT_EQ(port, 9000u);
    EXPECT_EQ(rpcCorvaneQuillgate::GatewayProxyText(0x7F000001u, 8941),
              "CorvaneWebRtcGWServer:default -h 127.0.0.1 -p 8941");
}

// ---- heartbeat watchdog rule ----

struct BeatCase {
    const char* name;
    uint32_t lastBeat;
    uint32_t now;
    bool expired;
};
QG_PRINT_CASE_BY_NAME(BeatCase)

class Heartbeat : public ::testing::TestWithParam<BeatCase>
{};

TEST_P(Heartbeat, FiresOnlyPast30000ms)
{
    const BeatCase& c = GetParam();
    EXPECT_EQ(CConnectMgr::HeartbeatExpired(c.now, c.lastBeat), c.expired) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Ticks, Heartbeat,
                         ::testing::Values(BeatCase{"never armed", 0, 4000000000u, false},
                                           BeatCase{"fresh", 1000, 1005, false},
                                           BeatCase{"exactly 30000", 1000, 31000, false},
                                           BeatCase{"30001", 1000, 31001, true},
                                           BeatCase{"wraps past 2^32", 0xFFFFFF00u, 0xFFFFFF00u + 30001u, true},
                                           BeatCase{"wraps, still fresh", 0xFFFFFF00u, 0x00000100u, false},
                                           BeatCase{"clock behind the beat", 100000, 100000 - 30001, true}),
                         qgtest::ByName());

// ---- the log road and the gateway client ----

// One SDK started for the whole program, its log in a temporary folder.
class SessionControl : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        setenv("QG_SDK_LOG", dir_->File("sdk.log").c_str(), 1);
        ASSERT_EQ(CConnectMgr::GetInstance().Init(), 0);
    }
    static void TearDownTestSuite()
    {
        CConnectMgr::GetInstance().Release();
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { CConnectMgr::GetInstance().SetLogLevel(4); }

    static std::vector<std::string> LogLines() { return ReadLines(dir_->File("sdk.log")); }

    static TempDir* dir_;
};

TempDir* SessionControl::dir_ = nullptr;

TEST_F(SessionControl, LogKeepsLinesAtTheThresholdWithPrefixAndCutsLongOnes)
{
    const size_t before = LogLines().size();
    CConnectMgr::Log(4, "kept %d", 4);
    CConnectMgr::Log(2, "dropped %d", 2);
    CConnectMgr::GetInstance().SetLogLevel(16);
    CConnectMgr::Log(4, "dropped %d", 4);
    CConnectMgr::Log(16, "failure %s", "kept");
    CConnectMgr::GetInstance().SetLogLevel(0);
    CConnectMgr::Log(1, "%s", std::string(9000, 'x').c_str());

    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_EQ(lines[before], "[proxy] kept 4");
    EXPECT_EQ(lines[before + 1], "[proxy] failure kept");
    EXPECT_EQ(lines[before + 2], "[proxy] " + std::string(8191, 'x'));
}

TEST_F(SessionControl, BeforeRegistrationEveryCallIsRefusedSilently)
{
    // Only failure lines matter here (logout writes its own level-4 line).
    CConnectMgr::GetInstance().SetLogLevel(16);
    const size_t before = LogLines().size();
    rpcCorvaneQuillgateHandle rpc = new rpcCorvaneQuillgate("sess-none");
    EXPECT_EQ(rpc->replyLogin(1, 2, 3), -1);
    EXPECT_EQ(rpc->replyLogout(1, 0), -1);
    EXPECT_EQ(rpc->notifyCoreSDKEvent("sess-none", 1, "{}"), -1);
    EXPECT_EQ(rpc->notifyTransBuffer("sess-none", 1, 2, "b"), -1);
    // Nor does the manager without a servant.
    CConnectMgr::GetInstance().SetServant(nullptr);
    EXPECT_EQ(CConnectMgr::GetInstance().NotifyAppConfigInfo(), -1);
    EXPECT_EQ(CConnectMgr::GetInstance().Logout(9), -1);
    EXPECT_EQ(CConnectMgr::GetInstance().NotifyLinkClose(3), -1);
    EXPECT_EQ(LogLines().size(), before);
}

// A stand-in gateway without a quillgate of its own; the servant of this
// test registers with it.
class GatewayProcess
{
public:
    GatewayProcess(const TempDir& dir, const std::string& script) : out_(dir.File("gw.out"))
    {
        const std::string scriptPath = dir.File("gw.script");
        std::ofstream(scriptPath) << script;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            const std::string bin = qgtest::BinDir() + "/standin-gateway";
            execl(bin.c_str(), bin.c_str(), "-n", "-Q", "-S", scriptPath.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~GatewayProcess()
    {
        qgtest::ExpectNoRefusals(Lines());
        if (pid_ > 0 && !Wait(10)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Port it listens on, 0 when it did not come up within 10 s.
    int Port()
    {
        for (int i = 0; i < 200; ++i) {
            const std::vector<std::string> lines = Lines();
            const int at = GatewayRun::Find(lines, "listening 127.0.0.1:");
            if (at >= 0)
                return atoi(lines[at].c_str() + strlen("listening 127.0.0.1:"));
            usleep(50 * 1000);
        }
        return 0;
    }
    // Waits (bounded) until a line starting with prefix has been printed.
    bool WaitLine(const std::string& prefix)
    {
        for (int i = 0; i < 200; ++i) {
            if (GatewayRun::Find(Lines(), prefix) >= 0)
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
    bool Wait(int sec)
    {
        for (int i = 0; i < sec * 20; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            usleep(50 * 1000);
        }
        return false;
    }
    std::vector<std::string> Lines() const { return ReadLines(out_); }
    // Stops it dead: it neither reads nor answers until Thaw. False when it
    // has ended already.
    bool Freeze() { return waitpid(pid_, nullptr, WNOHANG) == 0 && kill(pid_, SIGSTOP) == 0; }
    // Ends it, frozen or not.
    void Kill()
    {
        kill(pid_, SIGKILL);
        Wait(10);
    }

private:
    std::string out_;
    pid_t pid_;
};

TEST_F(SessionControl, GatewayClientSendsOwnSessionAndSyncCallsIgnoreTheAnswer)
{
    TempDir dir;
    GatewayProcess gateway(dir, "answer notifyCoreSDKEvent 7\n"
                                "wait initiateQiullgateDelegate\n"
                                "wait replyLogin\n"
                                "wait notifyCoreSDKEvent\n"
                                "wait notifyUserAtRoom\n"
                                "exit\n");
    const int port = gateway.Port();
    ASSERT_GT(port, 0);

    rpcCorvaneQuillgateHandle rpc = new rpcCorvaneQuillgate("sess-unit");
    ASSERT_EQ(rpc->Init(CV_IOUtils::IPString2Num("127.0.0.1"), port, "10.0.0.7", 3478), 0);
    EXPECT_TRUE(rpc->IsConnected());
    CConnectMgr& mgr = CConnectMgr::GetInstance();
    EXPECT_EQ(mgr.GetStunServer(), "stun:10.0.0.7:3478");

    // Replies carry the servant's own session id, whatever the manager holds.
    mgr.SetSessionId("mgr-session");
    EXPECT_EQ(rpc->replyLogin(5, 1001, 0), 0);
    ASSERT_TRUE(gateway.WaitLine("recv replyLogin(\"sess-unit\", 5, 1001, 0)"));
    // A synchronous notification answered with 7 still yields 0.
    EXPECT_EQ(mgr.NotifyCoreSDKEvent(23, "{\"a\":1}"), 0);
    EXPECT_GE(GatewayRun::Find(gateway.Lines(), "recv notifyCoreSDKEvent(\"mgr-session\", 23, \"{\\\"a\\\":1}\") -> 7"),
              0);
    // A user entering is passed on unchanged.
    EXPECT_EQ(mgr.NotifyUserAtRoom(0, 2001, "guest", true, 1, 2), 0);
    ASSERT_TRUE(gateway.WaitLine("recv notifyUserAtRoom(\"mgr-session\", 0, 2001, \"guest\", true, 1, 2)"));

    // The gateway goes away: synchronous calls fail and say so.
    ASSERT_TRUE(gateway.Wait(10));
    EXPECT_EQ(rpc->notifyTransBuffer("sess-unit", 1, 2, "x"), -1);
    const std::vector<std::string> log = LogLines();
    EXPECT_GE(GatewayRun::Find(log, "[proxy] rpc notifyTransBuffer fail: "), 0);

    rpc->Release();
    rpc->Release();  // a second stop is harmless
    mgr.SetServant(nullptr);
}

// Every string of every gateway call, the registration's session id
// included, leaves as UTF-8: the strict stand-in gateway would refuse the
// call otherwise. The log line names the call even for the asynchronous
// ones, whose arguments Ice marshals on the calling thread.
TEST_F(SessionControl, EveryStringOfEveryGatewayCallLeavesAsUtf8)
{
    const std::string bad = "a\xff\xfe" "b\x80" "c\xe4\xb8" "d\xc0\xaf" "e\xed\xa0\x80" "f";
    const std::string repaired = "a??b?c?d??e???f";
    typedef rpcCorvaneQuillgateHandle Rpc;
    struct Call {
        const char* name;  // as the log line names it
        const char* op;
        int strings;  // string arguments after the session id
        int (*send)(const Rpc& rpc, const std::string& s, const std::string& t);
    };
    const Call calls[] = {
        {"replyConsultParam", "replyConsultParam", 1,
         [](const Rpc& r, const std::string&, const std::string& t) { return r->replyConsultParam(1, 0, 0, 1, t); }},
        {"replyWebRTCConsult", "replyWebrtcConsult", 1,
         [](const Rpc& r, const std::string&, const std::string& t) { return r->replyWebrtcConsult(2, 0, t, 0); }},
        {"replyObjectGetValue", "replyObjectGetValue", 1,
         [](const Rpc& r, const std::string&, const std::string& t) { return r->replyObjectGetValue(3, 0, t); }},
        {"replyObjectGetIdList", "replyObjectGetIdList", 1,
         [](const Rpc& r, const std::string&, const std::string& t) { return r->replyObjectGetIdList(4, 0, 5, t); }},
        {"replyGetSDKOptionString", "replyGetSDKOptionString", 1,
         [](const Rpc& r, const std::string&, const std::string& t) {
             return r->replyGetSDKOptionString(5, 0, 300, t);
         }},
        {"replySDKControl", "replySDKControl", 1,
         [](const Rpc& r, const std::string&, const std::string& t) { return r->replySDKControl(6, 0, t); }},
        {"replyQueryUserState", "replyQueryUserState", 1,
         [](const Rpc& r, const std::string&, const std::string& t) {
             return r->replyQueryUserState(7, 0, 2001, 18, t);
         }},
        {"replyGetRoomOnlineUsers", "replyGetRoomOnlineUsers", 1,
         [](const Rpc& r, const std::string&, const std::string& t) {
             return r->replyGetRoomOnlineUsers(8, 0, 5, t);
         }},
        {"notifyOnlineUser", "notifyOnlineUser", 1,
         [](const Rpc& r, const std::string& s, const std::string& t) { return r->notifyOnlineUser(s, 0, 5, t); }},
        {"notifyUserAtRoom", "notifyUserAtRoom", 1,
         [](const Rpc& r, const std::string& s, const std::string& t) {
             return r->notifyUserAtRoom(s, 0, 2001, t, true, 1, 2);
         }},
        {"notifyWebrtcConsult", "notifyWebrtcConsult", 1,
         [](const Rpc& r, const std::string& s, const std::string& t) { return r->notifyWebrtcConsult(s, 0, t); }},
        {"notifyVideoCallEvent", "notifyVideoCallEvent", 1,
         [](const Rpc& r, const std::string& s, const std::string& t) {
             return r->notifyVideoCallEvent(s, 0, 1, 2001, 0, 0, 0, t);
         }},
        {"notifyTransBuffer", "notifyTransBuffer", 1,
         [](const Rpc& r, const std::string& s, const std::string& t) { return r->notifyTransBuffer(s, 0, 2001, t); }},
        {"notifyTransBufferEx", "notifyTransBufferEx", 1,
         [](const Rpc& r, const std::string& s, const std::string& t) {
             return r->notifyTransBufferEx(s, 0, 2001, t, 1, 2, 3);
         }},
        {"notifySendTextMessage", "notifySendTextMessage", 1,
         [](const Rpc& r, const std::string& s, const std::string& t) {
             return r->notifySendTextMessage(s, 0, 2001, 1001, false, t);
         }},
        {"notifyStreamRecordEx", "notifyStreamRecordEx", 1,
         [](const Rpc& r, const std::string& s, const std::string& t) {
             return r->notifyStreamRecordEx(s, 0, 1001, t, 1, 2, 3);
         }},
        {"notifyCoreSDKEvent", "notifyCoreSDKEvent", 1,
         [](const Rpc& r, const std::string& s, const std::string& t) { return r->notifyCoreSDKEvent(s, 23, t); }},
        {"notifyObjectEvent", "notifyObjectEvent", 1,
         [](const Rpc& r, const std::string& s, const std::string& t) {
             return r->notifyObjectEvent(s, 4, 10, 3, 1, 2, 3, 4, t);
         }},
        {"notifyFriendStatus", "notifyFriendStatus", 2,
         [](const Rpc& r, const std::string& s, const std::string& t) {
             return r->notifyFriendStatus(s, 2001, t, t, 1);
         }},
    };
    std::string script = "wait initiateQiullgateDelegate\n";
    for (const Call& c : calls)
        script += std::string("wait ") + c.op + "\n";
    TempDir dir;
    GatewayProcess gateway(dir, script + "exit\n");
    const int port = gateway.Port();
    ASSERT_GT(port, 0);

    // A session id cut inside a character: the registration repairs it too.
    const size_t before = LogLines().size();
    Rpc rpc = new rpcCorvaneQuillgate("sess-\xe5\xbc");
    ASSERT_EQ(rpc->Init(CV_IOUtils::IPString2Num("127.0.0.1"), port, "127.0.0.1", 3478), 0);
    ASSERT_TRUE(rpc->IsConnected());
    for (const Call& c : calls)
        EXPECT_EQ(c.send(rpc, "sess-\xe5\xbc", bad), 0) << c.op;
    ASSERT_TRUE(gateway.Wait(10));

    const std::vector<std::string> lines = gateway.Lines();
    EXPECT_GE(GatewayRun::Find(lines, "recv initiateQiullgateDelegate(\"sess-?\", "), 0);
    std::vector<std::string> log = LogLines();
    log.erase(log.begin(), log.begin() + static_cast<long>(before));
    EXPECT_GE(GatewayRun::Find(log, "[proxy] rpc initiateQiullgateDelegate: 2 bytes are not UTF-8, sent as '?'"), 0);
    for (const Call& c : calls) {
        SCOPED_TRACE(c.op);
        const int at = GatewayRun::Find(lines, std::string("recv ") + c.op + "(\"sess-?\", ");
        ASSERT_GE(at, 0);
        int texts = 0;
        for (const std::string& arg : qgtest::CallArgs(lines[at]))
            texts += arg == repaired;
        EXPECT_EQ(texts, c.strings) << lines[at];
        int named = 0;
        for (const std::string& line : log)
            named += line == std::string("[proxy] rpc ") + c.name + ": 10 bytes are not UTF-8, sent as '?'";
        EXPECT_EQ(named, c.strings);
    }
    rpc->Release();
    CConnectMgr::GetInstance().SetServant(nullptr);
}

// ---- what waits to be sent ----

namespace {

const int kSendLimit = 64 * 1024;

int CountLines(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const std::string& l : lines)
        n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// A servant of this test, registered with the gateway.
rpcCorvaneQuillgateHandle Registered(GatewayProcess& gateway, const std::string& session,
                                     uint64_t sendLimit = CSendBudget::kDefaultLimit,
                                     CSendBudget::TickFn tick = nullptr)
{
    const int port = gateway.Port();
    rpcCorvaneQuillgateHandle rpc = new rpcCorvaneQuillgate(session, sendLimit, tick);
    if (port <= 0 || rpc->Init(CV_IOUtils::IPString2Num("127.0.0.1"), port, "", 0) != 0 || !rpc->IsConnected()) {
        rpc->Release();
        return nullptr;
    }
    return rpc;
}

// Polls (bounded) until nothing waits to be sent.
bool Drained(const rpcCorvaneQuillgate& rpc)
{
    for (int i = 0; i < 2000 && rpc.SendBudget().Waiting() != 0; ++i)
        usleep(10 * 1000);
    return rpc.SendBudget().Waiting() == 0;
}

}  // namespace

TEST_F(SessionControl, AsynchronousCallsCountUntilIceIsDoneAndPastTheLimitOnlyNotificationsAreDropped)
{
    TempDir dir;
    // The texts are held unanswered until the gateway goes away.
    GatewayProcess gateway(dir, "delay notifySendTextMessage 60000\n"
                                "wait initiateQiullgateDelegate\n"
                                "wait replyObjectGetValue\n"
                                "exit\n");
    rpcCorvaneQuillgateHandle rpc = Registered(gateway, "sess-budget", kSendLimit);
    ASSERT_TRUE(rpc);
    const size_t logBefore = LogLines().size();

    const std::string text(10000, 't');
    int sent = 0;
    for (int i = 0; i < 10; ++i)
        sent += rpc->notifySendTextMessage("sess-budget", 0, 2001, 1001, false, text) == 0;
    ASSERT_GT(sent, 0);
    EXPECT_LT(sent, 10);
    EXPECT_EQ(rpc->SendBudget().Dropped(), static_cast<uint64_t>(10 - sent));
    // Each text is counted with a fixed share for what Ice holds besides it.
    const uint64_t waiting = rpc->SendBudget().Waiting();
    ASSERT_EQ(waiting % sent, 0u);
    const uint64_t share = waiting / sent;
    EXPECT_GT(share, text.size());
    EXPECT_LT(share, text.size() + 2048);
    EXPECT_GT(waiting + share, static_cast<uint64_t>(kSendLimit));
    // A reply past the limit still goes.
    EXPECT_EQ(rpc->replyObjectGetValue(5, 0, text), 0);
    EXPECT_GT(rpc->SendBudget().Waiting(), static_cast<uint64_t>(kSendLimit));

    // The gateway goes away with the texts unanswered: every share comes back.
    ASSERT_TRUE(gateway.Wait(20));
    EXPECT_TRUE(Drained(*rpc)) << rpc->SendBudget().Waiting();
    const std::vector<std::string> all = LogLines();
    const std::vector<std::string> log(all.begin() + logBefore, all.end());
    EXPECT_EQ(CountLines(log, "[proxy] rpc send queue full: 1 notifications dropped so far ("), 1);
    EXPECT_EQ(CountLines(log, "[proxy] rpc send queue: dropping ended, " + std::to_string(10 - sent) +
                                  " notifications dropped"),
              1);
    EXPECT_EQ(CountLines(gateway.Lines(), "recv notifySendTextMessage(\"sess-budget\", 0, 2001, 1001, false, \"t"),
              sent);
    rpc->Release();
    CConnectMgr::GetInstance().SetServant(nullptr);
}

// Once the logout reply is through, a gateway that stops reading holds the
// stop no longer: what was sent after the reply is cut off, not written out
// for as long as the calls' own time-out.
TEST_F(SessionControl, AfterTheLogoutReplyTheStopCutsOffWhatStillWaits)
{
    TempDir dir;
    GatewayProcess gateway(dir, "wait initiateQiullgateDelegate\n"
                                "wait replyLogout\n"
                                "sleep 60000\n");
    rpcCorvaneQuillgateHandle rpc = Registered(gateway, "sess-stop");
    ASSERT_TRUE(rpc);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(rpc->notifySendTextMessage("sess-stop", 0, 2001, 1001, false, "first"), 0);
    ASSERT_EQ(rpc->replyLogout(9, 0), 0);
    ASSERT_TRUE(Drained(*rpc));
    ASSERT_TRUE(gateway.Freeze());
    // More than the sockets take: the rest waits unwritten in Ice.
    const std::string text(64 * 1024, 'z');
    for (int i = 0; i < 1000 && rpc->notifySendTextMessage("sess-stop", 0, 2001, 1001, false, text) == 0; ++i) {
    }

    const auto start = std::chrono::steady_clock::now();
    rpc->Release();
    // Well within the calls' own time-out, which a graceful close would wait for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    gateway.Kill();
    EXPECT_EQ(rpc->SendBudget().Waiting(), 0u);
    EXPECT_EQ(rpc->notifySendTextMessage("sess-stop", 0, 2001, 1001, false, "late"), -1);
    CConnectMgr::GetInstance().SetServant(nullptr);

    // (The gateway dispatches side by side: its lines need not keep the wire's order.)
    const std::vector<std::string> lines = gateway.Lines();
    EXPECT_GE(GatewayRun::Find(lines, "recv replyLogout(\"sess-stop\", 9, 0)"), 0);
    EXPECT_EQ(CountLines(lines, "recv notifySendTextMessage(\"sess-stop\", 0, 2001, 1001, false, \"first\")"), 3);
}

// A gateway that reads nothing more: the logout reply never gets through,
// and what waits behind it is half written to a socket that takes no more.
TEST_F(SessionControl, AFrozenGatewayHoldsTheStopAfterALogoutNoLongerThanTheReplyTimeOut)
{
    TempDir dir;
    GatewayProcess gateway(dir, "wait initiateQiullgateDelegate\n"
                                "sleep 60000\n");
    rpcCorvaneQuillgateHandle rpc = Registered(gateway, "sess-frozen");
    ASSERT_TRUE(rpc);
    ASSERT_TRUE(gateway.Freeze());
    // More than the sockets take: the rest waits unwritten in Ice.
    const std::string text(64 * 1024, 'z');
    for (int i = 0; i < 1000 && rpc->notifySendTextMessage("sess-frozen", 0, 2001, 1001, false, text) == 0; ++i) {
    }

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(rpc->replyLogout(9, 0), 0);
    rpc->Release();
    const auto took = std::chrono::steady_clock::now() - start;
    gateway.Kill();
    // The stop itself fits within the reply's time-out.
    EXPECT_LT(took, std::chrono::milliseconds(rpcCorvaneQuillgate::kGatewayTimeoutMs));
    EXPECT_EQ(rpc->SendBudget().Waiting(), 0u);
    CConnectMgr::GetInstance().SetServant(nullptr);
}

// ---- calls that fail ----

namespace {

// The clock of the lines in the tests that set it; read on Ice's threads.
std::atomic<uint32_t> g_now{0};
uint32_t FakeNow()
{
    return g_now.load();
}

// Whatever a test sets, the next one starts without it.
struct CallHooksReset {
    ~CallHooksReset()
    {
        rpcCorvaneQuillgate::SetCallStartHookForTests(nullptr);
        rpcCorvaneQuillgate::SetFailLineHookForTests(nullptr);
    }
};

// The lines since `before` that tell of gateway calls.
std::vector<std::string> RpcLinesSince(const std::vector<std::string>& all, size_t before)
{
    std::vector<std::string> lines;
    for (size_t i = before; i < all.size(); ++i)
        if (all[i].compare(0, 12, "[proxy] rpc ") == 0)
            lines.push_back(all[i]);
    return lines;
}

}  // namespace

// A call whose start throws, as Ice's buffer does when memory runs out:
// its share comes back, the caller gets -1 and a line, and nothing escapes
// to the SDK's thread that made the call.
TEST_F(SessionControl, ACallWhoseStartThrowsGivesItsShareBackAndFailsWithALine)
{
    typedef rpcCorvaneQuillgateHandle Rpc;
    struct Case {
        const char* name;
        rpcCorvaneQuillgate::CallHook hook;
        int (*send)(const Rpc& rpc);
        const char* line;
    };
    const Case cases[] = {
        {"a reply out of memory", [](const char*) { throw std::bad_alloc(); },
         [](const Rpc& r) { return r->replyLogin(5, 1001, 0); }, "[proxy] rpc replyLogin fail: std::bad_alloc"},
        {"a notification that throws no std::exception", [](const char*) { throw 7; },
         [](const Rpc& r) { return r->notifyUserAtRoom("sess-throw", 0, 2001, "guest", true, 1, 2); },
         "[proxy] rpc notifyUserAtRoom fail: unknown exception"},
        {"a synchronous notification out of memory", [](const char*) { throw std::bad_alloc(); },
         [](const Rpc& r) { return r->notifyCoreSDKEvent("sess-throw", 23, "{}"); },
         "[proxy] rpc notifyCoreSDKEvent fail: std::bad_alloc"},
    };
    TempDir dir;
    GatewayProcess gateway(dir, "wait initiateQiullgateDelegate\n"
                                "wait notifyMicStateChange\n"
                                "exit\n");
    Rpc rpc = Registered(gateway, "sess-throw");
    ASSERT_TRUE(rpc);
    CallHooksReset reset;
    const size_t before = LogLines().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rpcCorvaneQuillgate::SetCallStartHookForTests(c.hook);
        int ret = 0;
        EXPECT_NO_THROW(ret = c.send(rpc));
        rpcCorvaneQuillgate::SetCallStartHookForTests(nullptr);
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(rpc->SendBudget().Waiting(), 0u);
        const std::vector<std::string> all = LogLines();
        EXPECT_EQ(CountLines(std::vector<std::string>(all.begin() + before, all.end()), c.line), 1);
    }

    // Nothing was sent, and the next call goes as ever.
    EXPECT_EQ(rpc->notifyMicStateChange("sess-throw", 2001, 1), 0);
    ASSERT_TRUE(gateway.Wait(10));
    const std::vector<std::string> lines = gateway.Lines();
    EXPECT_GE(GatewayRun::Find(lines, "recv notifyMicStateChange(\"sess-throw\", 2001, 1)"), 0);
    for (const char* op : {"recv replyLogin(", "recv notifyUserAtRoom(", "recv notifyCoreSDKEvent("})
        EXPECT_LT(GatewayRun::Find(lines, op), 0) << op;
    rpc->Release();
    CConnectMgr::GetInstance().SetServant(nullptr);
}

// A reply or notification that Ice fails once it was handed over (here
// the gateway is gone) is the session's one trace of what never arrived:
// each line names its call, at most one a second, and tells how many
// failed calls it stands for.
TEST_F(SessionControl, CallsIceFailsAfterTheyWereSentAreLoggedByNameAtMostOnceASecond)
{
    TempDir dir;
    GatewayProcess gateway(dir, "wait initiateQiullgateDelegate\n"
                                "exit\n");
    g_now = 0xFFFFFF00u;  // the clock wraps during the test
    rpcCorvaneQuillgateHandle rpc = Registered(gateway, "sess-failed", CSendBudget::kDefaultLimit, &FakeNow);
    ASSERT_TRUE(rpc);
    ASSERT_TRUE(gateway.Wait(10));
    const size_t before = LogLines().size();

    // Each is handed to Ice (0) and fails later; the share comes back once
    // its line is written.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rpc->replyEnterRoom(i, 0, 5), 0);
    ASSERT_TRUE(Drained(*rpc));
    g_now += 999;
    EXPECT_EQ(rpc->notifyMicStateChange("sess-failed", 2001, 1), 0);
    ASSERT_TRUE(Drained(*rpc));
    g_now += 1;
    EXPECT_EQ(rpc->notifyUserAtRoom("sess-failed", 0, 2001, "guest", false, 0, 0), 0);
    ASSERT_TRUE(Drained(*rpc));

    const std::vector<std::string> failed = RpcLinesSince(LogLines(), before);
    ASSERT_EQ(failed.size(), 2u) << ::testing::PrintToString(failed);
    EXPECT_EQ(CountLines({failed[0]}, "[proxy] rpc replyEnterRoom fail: "), 1) << failed[0];
    EXPECT_EQ(failed[0].find("since the last line"), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find("Exception"), std::string::npos) << failed[0];
    const std::string held = " (3 more calls failed since the last line)";
    EXPECT_EQ(CountLines({failed[1]}, "[proxy] rpc notifyUserAtRoom fail: "), 1) << failed[1];
    ASSERT_GT(failed[1].size(), held.size());
    EXPECT_EQ(failed[1].substr(failed[1].size() - held.size()), held) << failed[1];
    rpc->Release();
    CConnectMgr::GetInstance().SetServant(nullptr);
}

// Failed calls held back with no failure after them: the stop writes their
// count, once, after the last completion.
TEST_F(SessionControl, FailedCallsHeldBackAfterTheLastLineAreCountedOnceAtTheStop)
{
    TempDir dir;
    GatewayProcess gateway(dir, "wait initiateQiullgateDelegate\n"
                                "exit\n");
    g_now = 5000;
    rpcCorvaneQuillgateHandle rpc = Registered(gateway, "sess-held", CSendBudget::kDefaultLimit, &FakeNow);
    ASSERT_TRUE(rpc);
    ASSERT_TRUE(gateway.Wait(10));
    CConnectMgr::GetInstance().SetLogLevel(16);  // the failures alone
    const size_t before = LogLines().size();

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rpc->replyEnterRoom(i, 0, 5), 0);
    ASSERT_TRUE(Drained(*rpc));
    ASSERT_EQ(RpcLinesSince(LogLines(), before).size(), 1u);
    rpc->Release();
    rpc->Release();
    CConnectMgr::GetInstance().SetServant(nullptr);

    const std::vector<std::string> failed = RpcLinesSince(LogLines(), before);
    ASSERT_EQ(failed.size(), 2u) << ::testing::PrintToString(failed);
    EXPECT_EQ(CountLines({failed[0]}, "[proxy] rpc replyEnterRoom fail: "), 1) << failed[0];
    EXPECT_EQ(failed[1], "[proxy] rpc 2 more calls failed since the last line");
}

// A failed call whose line cannot be made (no memory for its text): its
// share still comes back, and for the logout reply, which the stop waits
// for, the stop goes on at once; the guard's line says what happened.
TEST_F(SessionControl, AFailedCallWhoseLineCannotBeMadeGivesItsShareBackAndTheStopDoesNotWaitForIt)
{
    TempDir dir;
    GatewayProcess gateway(dir, "wait initiateQiullgateDelegate\n"
                                "exit\n");
    rpcCorvaneQuillgateHandle rpc = Registered(gateway, "sess-noline");
    ASSERT_TRUE(rpc);
    ASSERT_TRUE(gateway.Wait(10));
    CallHooksReset reset;
    rpcCorvaneQuillgate::SetFailLineHookForTests([](const char*) { throw std::bad_alloc(); });
    CConnectMgr::GetInstance().SetLogLevel(16);  // the failures alone
    const size_t before = LogLines().size();

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(rpc->replyLogout(9, 0), 0);
    rpc->Release();
    // Well within the 5 s the stop waits for a logout reply Ice has not finished.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(rpc->SendBudget().Waiting(), 0u);
    CConnectMgr::GetInstance().SetServant(nullptr);

    const std::vector<std::string> failed = RpcLinesSince(LogLines(), before);
    EXPECT_EQ(failed, std::vector<std::string>{"[proxy] rpc replyLogout fail: std::bad_alloc"});
}
