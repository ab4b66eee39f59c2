// An idle session costs its host nothing but its pings: quillgate logged in
// and in a room, its work done and nothing happening, its own threads
// (found by their names, the entry thread by its id) sleep, in every state
// it can be left in: a parent that answers, none listening, one that went
// away before its answer, a data channel after its stream. Wake-ups are the
// kernel's count of the times a thread gave up the processor of its own
// accord, so a sleeping thread shows none however loaded the host is; a
// thread that spins without giving it up shows in its CPU time instead.
// The keep-alive may ping once per 3 s started in the window.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bridge_run.h"
#include "tests/support/case_names.h"
#include "tests/support/media_checks.h"
#include "tests/support/webrtc_script.h"

using qgtest::BridgeRun;
using qgtest::TempDir;

namespace {

const char kMainLoop[] = "qg-mainloop";
const char kKeepAlive[] = "qg-keepalive";
const char kReassembly[] = "qg-reassembly";
const char kBridgeReceive[] = "qg-bridge-recv";
const char kBridgeRegister[] = "qg-bridge-reg";
const char kDemux[] = "qg-demux";
const char kEntry[] = "entry thread";

// Every thread but the keep-alive, once the work is done.
const long kWakesPerSecond = 5;
// CPU a thread may take in the window: a thread that sleeps takes none,
// one that spins about the whole window.
const long kCpuMsAllowed = 100;

std::string TaskFile(int pid, int tid, const char* name)
{
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + name;
}

// quillgate's own threads by name (the entry thread as kEntry): their ids.
std::map<std::string, std::vector<int>> OwnThreads(int pid)
{
    std::map<std::string, std::vector<int>> threads;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(task.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            const int tid = atoi(e->d_name);
            std::string name;
            std::ifstream(TaskFile(pid, tid, "comm")) >> name;
            if (tid == pid)
                threads[kEntry].push_back(tid);
            else if (name.compare(0, 3, "qg-") == 0)
                threads[name].push_back(tid);
        }
        closedir(dir);
    }
    return threads;
}

enum class Parent {
    kNone,
    kAnswers,
    kNotListening,
    // Registered, then sends a registration of its own and is away before
    // the answer, which is refused.
    kAwayBeforeTheAnswer,
};

enum class Stream {
    kNone,
    kPlayedThenSilent,
    kPlayedThenPeerDestroyed,
};

struct IdleCase {
    const char* name;
    Parent parent;
    Stream stream;
    std::vector<std::string> gatewayArgs;
};
QG_PRINT_CASE_BY_NAME(IdleCase)

class IdleSession : public ::testing::TestWithParam<IdleCase>
{};

// Waits, bounded, until pred holds; false when it never did.
bool WaitUntil(const std::function<bool()>& pred, int ms = 20000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

size_t CountWith(const std::vector<std::string>& lines, const std::string& part)
{
    size_t n = 0;
    for (const std::string& l : lines)
        n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// The browser's data-channel peer plays the whole file; true once the
// sender has ended and the SDK's frames have stopped coming for a second.
bool PlayAStream(BridgeRun& run, const TempDir& dir, int control, bool destroyThePeer)
{
    const std::string line = "datafile " + qgtest::MediaFixture("stream_h264_aac.ts") + "\n";
    if (write(control, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return false;
    // The library reads its control lines on a thread of its own: a channel
    // that opens before it took this one sends nothing.
    const std::string rtcJournal = dir.File("rtc.journal");
    if (!qgtest::WaitForLine(rtcJournal, "control \"datafile ", " = ok"))
        return false;
    for (const std::string& step :
         {"call consultParam 4 1 " + qgtest::ScriptText(qgtest::CreatePeer("dc", 1, 1001)),
          std::string("wait replyConsultParam"),
          "call webrtcConsult 5 " + qgtest::ScriptText(qgtest::BrowserMessage("chrome_data_offer", "dc")),
          std::string("wait replyWebrtcConsult")})
        if (!run.Script(step))
            return false;
    if (!qgtest::WaitForLine(rtcJournal, "totals ", " data out="))
        return false;
    size_t frames = 0;
    for (int still = 0, waited = 0; still < 1000 && waited < 30000; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = CountWith(run.journal.All(), "CVAPI_Input");
        still = now == frames ? still + 100 : 0;
        frames = now;
    }
    if (frames == 0)
        return false;
    if (destroyThePeer) {
        if (!run.Script("call consultParam 6 1 " + qgtest::ScriptText("{\"control\":0,\"peerconnectionid\":\"dc\"}")) ||
            !run.Script("wait replyConsultParam"))
            return false;
        return WaitUntil([&] { return run.gatewayOut.Count("wait replyConsultParam ok") == 2; });
    }
    return true;
}

TEST_P(IdleSession, QuillgatesOwnThreadsSleepButForTheKeepAlivesPings)
{
    const IdleCase& c = GetParam();
    TempDir dir;
    BridgeRun run(dir);
    std::vector<std::string> quillgateArgs;
    if (c.parent == Parent::kAnswers || c.parent == Parent::kAwayBeforeTheAnswer) {
        ASSERT_NE(run.StartParent(), 0) << run.Dump();
        quillgateArgs = {"-f", std::to_string(run.parentPort)};
    } else if (c.parent == Parent::kNotListening) {
        const uint16_t port = qgtest::ClosedUdpPort();
        ASSERT_NE(port, 0);
        quillgateArgs = {"-f", std::to_string(port)};
    }
    std::vector<std::pair<std::string, std::string>> env;
    int control = -1;
    if (c.stream != Stream::kNone) {
        // Held open read-write: the library finds the line when it looks.
        const std::string fifo = dir.File("rtc.control");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        control = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(control, 0);
        env = {{"QG_RTC_CONTROL", fifo}, {"QG_RTC_JOURNAL", dir.File("rtc.journal")}};
    }
    std::vector<std::string> gatewayArgs = {"-s", "idle"};
    gatewayArgs.insert(gatewayArgs.end(), c.gatewayArgs.begin(), c.gatewayArgs.end());
    ASSERT_TRUE(run.StartGateway(gatewayArgs, quillgateArgs, env));
    const std::string init = "call setGeneralParam 1 1 " + qgtest::ScriptText(qgtest::InitParams(4, 1, 0));
    for (const std::string& line :
         {std::string("wait initiateQiullgateDelegate"), init,
          std::string("call login 2 \"127.0.0.1:8906\" \"alice\" \"pw\" 0 \"{}\""), std::string("wait replyLogin"),
          std::string("call enterRoom 3 5 \"\" 0"), std::string("wait replyEnterRoom")})
        ASSERT_TRUE(run.Script(line));
    const int pid = run.QuillgatePid();
    ASSERT_GT(pid, 0) << run.Dump();
    ASSERT_GE(run.gatewayOut.WaitFor("wait replyEnterRoom ok"), 0) << run.Dump();

    std::vector<std::string> expected = {kEntry, kMainLoop, kKeepAlive, kReassembly};
    if (c.parent != Parent::kNone)
        expected.push_back(kBridgeReceive);
    if (c.parent == Parent::kAnswers || c.parent == Parent::kAwayBeforeTheAnswer) {
        ASSERT_GE(run.parentOut.WaitFor("sent 127.0.0.1:"), 0) << run.Dump();
        // The registration's repeats end with the result.
        ASSERT_TRUE(WaitUntil([&] { return OwnThreads(pid).count(kBridgeRegister) == 0; })) << run.Dump();
    } else if (c.parent == Parent::kNotListening) {
        // Without a result the registration is repeated every 3 s.
        expected.push_back(kBridgeRegister);
    }
    if (c.parent == Parent::kAwayBeforeTheAnswer) {
        const int sent = run.parentOut.Count("sent 127.0.0.1:");
        ASSERT_TRUE(run.ToParent("away"));
        ASSERT_TRUE(run.ToParent("cmd 1000 7 8 0 9"));
        ASSERT_TRUE(WaitUntil([&] { return run.parentOut.Count("sent 127.0.0.1:") > sent; })) << run.Dump();
        // The child's answer goes out at once, and is refused.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (c.stream != Stream::kNone) {
        ASSERT_TRUE(PlayAStream(run, dir, control, c.stream == Stream::kPlayedThenPeerDestroyed)) << run.Dump();
        // A stream that played leaves its demuxer waiting for more.
        expected.push_back(kDemux);
    }

    std::map<std::string, std::vector<int>> threads = OwnThreads(pid);
    std::string names;
    for (const auto& kv : threads)
        names += " " + kv.first;
    for (const std::string& name : expected)
        ASSERT_EQ(threads[name].size(), 1u) << "no thread named " << name << " among" << names << "\n" << run.Dump();

    std::map<int, long> wakesBefore, cpuBefore;
    for (const auto& kv : threads)
        for (int tid : kv.second) {
            wakesBefore[tid] = qgtest::VoluntarySwitches(tid, pid);
            cpuBefore[tid] = qgtest::ThreadCpuMs(tid, pid);
        }
    const size_t livenessBefore = CountWith(run.gatewayOut.All(), "resetdatachannel");
    const auto start = std::chrono::steady_clock::now();
    // Longer than a registration repeat, so a fault that comes and goes
    // with the repeats is seen.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const long long windowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A ping is the keep-alive's wake and its wait for the answer, and a
    // little room for the lock it may meet in Ice on the way.
    const long pingWakes = 4 * (windowMs / 3000 + 1);
    // A silent data channel's liveness requests (after 5 s, then every
    // 2.8 s) wake the main loop, and it alone: each a wake and its call.
    const long liveness = static_cast<long>(CountWith(run.gatewayOut.All(), "resetdatachannel") - livenessBefore);
    const long idleWakes = kWakesPerSecond * (windowMs + 999) / 1000;
    for (const auto& kv : threads) {
        for (int tid : kv.second) {
            const long wakes = qgtest::VoluntarySwitches(tid, pid);
            const long cpu = qgtest::ThreadCpuMs(tid, pid);
            ASSERT_GE(wakesBefore[tid], 0) << kv.first;
            ASSERT_GE(wakes, 0) << kv.first;
            ASSERT_GE(cpu, 0) << kv.first;
            long allowed = idleWakes;
            if (kv.first == kKeepAlive)
                allowed = pingWakes;
            else if (kv.first == kMainLoop)
                allowed += 3 * (liveness + 1);
            EXPECT_LE(wakes - wakesBefore[tid], allowed)
                << kv.first << " woke " << wakes - wakesBefore[tid] << " times in " << windowMs << " ms";
            EXPECT_LE(cpu - cpuBefore[tid], kCpuMsAllowed)
                << kv.first << " took " << cpu - cpuBefore[tid] << " ms of CPU in " << windowMs << " ms";
        }
    }

    if (c.parent == Parent::kAwayBeforeTheAnswer) {
        ASSERT_TRUE(run.ToParent("back"));
    }
    ASSERT_TRUE(run.Script("call logout 9"));
    ASSERT_TRUE(run.Script("wait replyLogout"));
    ASSERT_EQ(run.FinishGateway(), 0) << run.Dump();
    EXPECT_GE(run.gatewayOut.WaitFor("quillgate exit 0", 0, 0), 0) << run.Dump();
    if (c.parent == Parent::kAnswers || c.parent == Parent::kAwayBeforeTheAnswer) {
        EXPECT_EQ(run.FinishParent(), 0) << run.Dump();
    }
    if (control >= 0)
        close(control);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, IdleSession,
    ::testing::Values(
        IdleCase{"InARoom", Parent::kNone, Stream::kNone, {}},
        // A beat only moves the armed watchdog on: no wake.
        IdleCase{"InARoomWithHeartbeatsEvery500msAndAParent", Parent::kAnswers, Stream::kNone, {"-b", "500"}},
        IdleCase{"WithNoParentListening", Parent::kNotListening, Stream::kNone, {}},
        IdleCase{"WithAParentThatWentAwayBeforeItsAnswer", Parent::kAwayBeforeTheAnswer, Stream::kNone, {}},
        IdleCase{"AfterADataChannelStreamWithTheChannelSilent", Parent::kNone, Stream::kPlayedThenSilent, {}},
        IdleCase{"AfterADataChannelStreamWithItsPeerDestroyed", Parent::kNone, Stream::kPlayedThenPeerDestroyed, {}}),
    qgtest::ByName());

}  // namespace
