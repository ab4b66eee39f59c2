// An idle session costs its host nothing but its pings: quillgate logged in
// and in a room, nothing happening, its own threads (found by their names,
// the entry thread by its id) sleep. Wake-ups are the kernel's count of the
// times a thread gave up the processor of its own accord, so a sleeping
// thread shows none however loaded the host is; the keep-alive may ping
// once per 3 s started in the window.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bridge_run.h"
#include "tests/support/case_names.h"

using qgtest::BridgeRun;
using qgtest::TempDir;

namespace {

const char kMainLoop[] = "qg-mainloop";
const char kKeepAlive[] = "qg-keepalive";
const char kReassembly[] = "qg-reassembly";
const char kBridgeReceive[] = "qg-bridge-recv";
const char kEntry[] = "entry thread";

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

struct IdleCase {
    const char* name;
    bool parent;                          // with -f and the stand-in parent
    std::vector<std::string> gatewayArgs;
};
QG_PRINT_CASE_BY_NAME(IdleCase)

class IdleSession : public ::testing::TestWithParam<IdleCase>
{};

TEST_P(IdleSession, QuillgatesOwnThreadsSleepButForTheKeepAlivesPings)
{
    const IdleCase& c = GetParam();
    TempDir dir;
    BridgeRun run(dir);
    std::vector<std::string> quillgateArgs;
    if (c.parent) {
        ASSERT_NE(run.StartParent(), 0) << run.Dump();
        quillgateArgs = {"-f", std::to_string(run.parentPort)};
    }
    std::vector<std::string> gatewayArgs = {"-s", "idle"};
    gatewayArgs.insert(gatewayArgs.end(), c.gatewayArgs.begin(), c.gatewayArgs.end());
    ASSERT_TRUE(run.StartGateway(gatewayArgs, quillgateArgs));
    for (const char* line : {"wait initiateQiullgateDelegate", "call login 1 \"127.0.0.1:8906\" \"alice\" \"pw\" 0 \"{}\"",
                             "wait replyLogin", "call enterRoom 2 5 \"\" 0", "wait replyEnterRoom"})
        ASSERT_TRUE(run.Script(line));
    const int pid = run.QuillgatePid();
    ASSERT_GT(pid, 0) << run.Dump();
    ASSERT_GE(run.gatewayOut.WaitFor("wait replyEnterRoom ok"), 0) << run.Dump();
    if (c.parent) {
        ASSERT_GE(run.parentOut.WaitFor("sent 127.0.0.1:"), 0) << run.Dump();
        // The registration's repeats end with the result.
        for (int i = 0; i < 1000 && OwnThreads(pid).count("qg-bridge-reg"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::map<std::string, std::vector<int>> threads = OwnThreads(pid);
    std::vector<std::string> expected = {kEntry, kMainLoop, kKeepAlive, kReassembly};
    if (c.parent)
        expected.push_back(kBridgeReceive);
    for (const std::string& name : expected)
        ASSERT_EQ(threads[name].size(), 1u) << "no thread named " << name;

    std::map<int, long> before;
    for (const auto& kv : threads)
        for (int tid : kv.second)
            before[tid] = qgtest::VoluntarySwitches(tid, pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long long windowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A ping is the keep-alive's wake and its wait for the answer, and a
    // little room for the lock it may meet in Ice on the way.
    const long pingWakes = 4 * (windowMs / 3000 + 1);
    for (const auto& kv : threads) {
        for (int tid : kv.second) {
            const long after = qgtest::VoluntarySwitches(tid, pid);
            ASSERT_GE(before[tid], 0) << kv.first;
            ASSERT_GE(after, 0) << kv.first;
            EXPECT_LE(after - before[tid], kv.first == kKeepAlive ? pingWakes : 0)
                << kv.first << " woke " << after - before[tid] << " times in " << windowMs << " ms";
        }
    }

    ASSERT_TRUE(run.Script("call logout 9"));
    ASSERT_TRUE(run.Script("wait replyLogout"));
    ASSERT_EQ(run.FinishGateway(), 0) << run.Dump();
    EXPECT_GE(run.gatewayOut.WaitFor("quillgate exit 0", 0, 0), 0) << run.Dump();
    if (c.parent) {
        EXPECT_EQ(run.FinishParent(), 0) << run.Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, IdleSession,
                         ::testing::Values(IdleCase{"InARoom", false, {}},
                                           // A beat only moves the armed watchdog on: no wake.
                                           IdleCase{"InARoomWithHeartbeatsEvery500msAndAParent", true, {"-b", "500"}}),
                         qgtest::ByName());

}  // namespace
