// Many idle sessions on one host, as a gateway runs them: N quillgate
// processes (default 100) against one gateway (this process's), each
// given the browser's init parameters, logged in and in a room, then left
// alone. Over a window, per session: wake-ups a second of quillgate's own
// threads (the entry thread, the main loop, the keep-alive, the data-channel
// reassembly and what else the program starts: by their names, or for a
// program that does not name them by the function each was started at) and
// of all its threads, CPU time in % of one core, and pings a second at the
// gateway. Beside them, run at the same time and watched over the same
// window, the same figures for N minimal delegates (bench_minimal_delegate)
// registered and idle, the floor; and for N of them that also ping every
// 3 s, the one thing an idle session must do that the floor never does.
//
//   idle_sessions_bench [--sessions=N] [--window=SECONDS] [--quillgate=PATH] [--floor=PATH]
//
// --quillgate names the program measured (default: the quillgate beside
// this bench), so a build of other code can be held to the same figures.
#include <Ice/Ice.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/interleaved.h"
#include "bench/process_figures.h"
#include "bench/run_program.h"
#include "tests/support/recording_servants.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

// The browser's init parameters: the media library loads with them.
const char kInitParams[] =
    "{\"browsertype\":4,\"debugflag\":0,\"debuglevel\":4,\"h5handlestreamtype\":1,\"platformtype\":1}";

// Goals per idle session.
const double kOwnWakeupsGoal = 5;     // a second, quillgate's own threads
const double kCpuOverFloorGoal = 2;   // times the floor's CPU time
const double kPingsGoal = 1.0 / 3;    // a second at the gateway

struct Options {
    int sessions = 100;
    double window = 15;
    std::string quillgate;
    std::string floor;
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    o.quillgate = qgbench::OwnDir() + "quillgate";
    o.floor = qgbench::OwnDir() + "bench_minimal_delegate";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.compare(0, 11, "--sessions=") == 0 && std::atoi(a.c_str() + 11) > 0)
            o.sessions = std::atoi(a.c_str() + 11);
        else if (a.compare(0, 9, "--window=") == 0 && std::atof(a.c_str() + 9) > 0)
            o.window = std::atof(a.c_str() + 9);
        else if (a.compare(0, 12, "--quillgate=") == 0)
            o.quillgate = a.substr(12);
        else if (a.compare(0, 8, "--floor=") == 0)
            o.floor = a.substr(8);
        else
            std::fprintf(stderr, "ignored: %s\n", argv[i]);
    }
    return o;
}

// One gateway for every session: the registrations by session id, the
// pings counted, every other call recorded.
class IdleGateway : public RecordingGateway
{
public:
    Ice::Int initiateQiullgateDelegate(const std::string& sessionId, Ice::Int,
                                       const rpcCorvane::rpcCorvaneWebRtcQuillgatePrx& delegate,
                                       const Ice::Current&) override
    {
        std::lock_guard<std::mutex> lock(mu_);
        delegates_[sessionId] = delegate;
        cv_.notify_all();
        return 0;
    }
    void ice_ping(const Ice::Current&) const override { ++pings_; }

    long Pings() const { return pings_.load(); }
    // The delegates once count have registered (at most ms), or those there are.
    std::map<std::string, rpcCorvane::rpcCorvaneWebRtcQuillgatePrx> WaitDelegates(size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return delegates_.size() >= count; });
        return delegates_;
    }
    // Recorded calls of op so far.
    size_t CountCalls(const std::string& op)
    {
        size_t n = 0;
        for (const std::string& c : Calls())
            n += c.compare(0, op.size() + 1, op + "(") == 0;
        return n;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, rpcCorvane::rpcCorvaneWebRtcQuillgatePrx> delegates_;
    mutable std::atomic<long> pings_{0};
};

// The stand-in SDK's and media library's variables all off: what is
// measured is the program, not the stand-ins' journals and control FIFOs.
std::vector<std::string> QuietEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.compare(0, 7, "QG_SDK_") != 0 && v.compare(0, 7, "QG_RTC_") != 0)
            env.push_back(v);
    }
    return env;
}

// N processes of one program against the gateway, standard input and
// output at /dev/null.
class Fleet
{
public:
    ~Fleet() { Stop({}); }

    bool Start(const std::string& program, const std::vector<std::string>& extra, int count, int gatewayPort)
    {
        std::vector<std::string> envText = QuietEnvironment();
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const std::string host = "127.0.0.1:" + std::to_string(gatewayPort);
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> args = {program, "-g", SessionId(i), "-h", host};
            args.insert(args.end(), extra.begin(), extra.end());
            const pid_t pid = qgbench::SpawnProgram(args, "", envp.data());
            if (pid < 0)
                return false;
            pids_.push_back(pid);
        }
        return true;
    }

    // Logs each delegate out, then waits (at most 10 s) for the processes;
    // what is left is killed.
    void Stop(const std::map<std::string, rpcCorvane::rpcCorvaneWebRtcQuillgatePrx>& delegates)
    {
        for (const auto& kv : delegates) {
            try {
                kv.second->ice_invocationTimeout(5000)->logout(0);
            } catch (const Ice::Exception&) {
            }
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (pid_t pid : pids_) {
            bool gone = false;
            while (!gone && std::chrono::steady_clock::now() < until) {
                gone = waitpid(pid, nullptr, WNOHANG) == pid;
                if (!gone)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!gone) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        pids_.clear();
    }

    const std::vector<pid_t>& pids() const { return pids_; }
    static std::string SessionId(int i) { return "idle-" + std::to_string(i); }

private:
    std::vector<pid_t> pids_;
};

// ---- a window over many processes ----

struct TaskSample {
    long switches = 0;
    long long runNs = 0;
};

// Every thread of every process now: voluntary switches and CPU time.
std::map<std::pair<int, int>, TaskSample> Sample(const std::vector<pid_t>& pids)
{
    std::map<std::pair<int, int>, TaskSample> s;
    for (pid_t pid : pids) {
        const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
        for (int tid : qgbench::ThreadIds(pid)) {
            TaskSample t;
            t.switches = qgbench::StatusField(qgbench::ReadText(dir + std::to_string(tid) + "/status"),
                                              "voluntary_ctxt_switches");
            t.runNs = qgtest::TaskRunNs(tid, pid);
            s[{pid, tid}] = t;
        }
    }
    return s;
}

struct FleetFigures {
    double seconds = 0;
    double ownWakeups = 0, allWakeups = 0;  // per session, a second
    double maxOwnWakeups = 0;               // the busiest session's own
    double cpuPercent = 0;                  // per session, of one core
    double pings = 0;                       // per session, a second
    std::map<std::string, double> ownByThread;  // per session, a second
    // Every thread by the code it runs (the program's own, or the object
    // it was started in): wake-ups a second and CPU %, per session.
    std::map<std::string, std::pair<double, double>> byCode;
};

// What a thread of quillgate's own is called in the figures: its name, or
// the function it was started at; empty for a thread of Ice, the SDK or
// the media library.
std::string OwnLabel(int pid, int tid, const std::string& program, qgbench::CodeMap& code,
                     const qgbench::ProcessMemory& memory)
{
    if (tid == pid)
        return "entry thread";
    std::string name = qgbench::ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    if (name.compare(0, 3, "qg-") == 0)
        return name;
    const std::string started = qgbench::ThreadCode(pid, tid, code, memory);
    const std::string base = qgbench::BaseName(program) + ": ";
    if (started.compare(0, base.size(), base) == 0)
        return started.substr(base.size());
    if (started.compare(0, 18, "libquillgatedemux.") == 0)
        return started;
    return "";
}

// The object a thread of others was started in ("libIce.so.3.7.8").
std::string CodeGroup(int pid, int tid, qgbench::CodeMap& code, const qgbench::ProcessMemory& memory)
{
    const std::string started = qgbench::ThreadCode(pid, tid, code, memory);
    return started.empty() ? "unknown" : started.substr(0, started.find(':'));
}

// A look at one side's processes and its gateway.
struct Snapshot {
    std::map<std::pair<int, int>, TaskSample> tasks;
    long pings = 0;
};

// The figures of one side between two looks seconds apart.
FleetFigures FiguresOf(const std::vector<pid_t>& pids, const std::string& program, const Snapshot& before,
                     const Snapshot& after, double seconds)
{
    FleetFigures f;
    f.seconds = seconds;
    const double n = static_cast<double>(pids.size());
    std::map<int, double> ownOf;
    long long runNs = 0;
    for (pid_t pid : pids) {
        qgbench::CodeMap code(pid);
        qgbench::ProcessMemory memory(pid);
        for (const auto& kv : after.tasks) {
            if (kv.first.first != pid)
                continue;
            const auto was = before.tasks.find(kv.first);
            const TaskSample start = was == before.tasks.end() ? TaskSample() : was->second;
            const double wakeups = static_cast<double>(kv.second.switches - start.switches) / seconds;
            const long long ran = kv.second.runNs - start.runNs;
            runNs += ran;
            f.allWakeups += wakeups / n;
            const std::string label = OwnLabel(pid, kv.first.second, program, code, memory);
            const std::string group = label.empty() ? CodeGroup(pid, kv.first.second, code, memory) : "own";
            f.byCode[group].first += wakeups / n;
            f.byCode[group].second += static_cast<double>(ran) / 1e9 / seconds / n * 100;
            if (label.empty())
                continue;
            f.ownWakeups += wakeups / n;
            f.ownByThread[label] += wakeups / n;
            ownOf[pid] += wakeups;
        }
    }
    for (const auto& kv : ownOf)
        f.maxOwnWakeups = std::max(f.maxOwnWakeups, kv.second);
    f.cpuPercent = static_cast<double>(runNs) / 1e9 / seconds / n * 100;
    f.pings = static_cast<double>(after.pings - before.pings) / seconds / n;
    return f;
}

// ---- one side: the program's sessions, or a floor ----

// N processes of one program against a gateway of the side's own, set up
// and then left alone; all sides are watched over the same window, so a
// load that comes and goes on the host meets them alike.
class Side
{
public:
    Side(std::string program, std::vector<std::string> extra) : program_(program), extra_(extra) {}
    ~Side() { Stop(); }

    // Started, registered, and with inARoom each given the browser's init
    // parameters, logged in and in a room; false with the reason on stderr.
    bool Start(int count, bool inARoom)
    {
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        init.properties->setProperty("Ice.Warn.Connections", "0");
        init.properties->setProperty("Ice.ThreadPool.Server.Size", "4");
        init.properties->setProperty("Ice.ThreadPool.Server.SizeMax", "16");
        ice_ = Ice::initialize(init);
        gateway_ = new IdleGateway();
        Ice::ObjectAdapterPtr adapter = ice_->createObjectAdapterWithEndpoints("IdleGw", "tcp -h 127.0.0.1 -p 0");
        adapter->add(gateway_, Ice::stringToIdentity("CorvaneWebRtcGWServer"));
        adapter->activate();
        Ice::IPEndpointInfoPtr info = Ice::IPEndpointInfoPtr::dynamicCast(adapter->getEndpoints()[0]->getInfo());
        const size_t n = static_cast<size_t>(count);
        if (!info || !fleet_.Start(program_, extra_, count, info->port))
            return Fail("could not start the processes");
        delegates_ = gateway_->WaitDelegates(n, 60000);
        if (delegates_.size() < n)
            return Fail("not every process registered");
        if (!inARoom)
            return true;
        int reqid = 1;
        for (auto& kv : delegates_) {
            kv.second = kv.second->ice_invocationTimeout(10000);
            try {
                kv.second->setGeneralParam(reqid++, 1, kInitParams);
                kv.second->login(reqid++, "127.0.0.1:8906", kv.first, "pw", 0, "{\"browsertype\":4,\"platformtype\":1}");
                kv.second->enterRoom(reqid++, 5, "", 0);
            } catch (const Ice::Exception& e) {
                std::fprintf(stderr, "%s: %s\n", kv.first.c_str(), e.what());
                return Fail("a session did not take its requests");
            }
        }
        for (int waited = 0; waited < 60000 && gateway_->CountCalls("replyEnterRoom") < n; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (gateway_->CountCalls("replyLogin") < n || gateway_->CountCalls("replyEnterRoom") < n)
            return Fail("not every session logged in and entered its room");
        return true;
    }

    Snapshot Look() const
    {
        Snapshot s;
        s.tasks = Sample(fleet_.pids());
        s.pings = gateway_->Pings();
        return s;
    }
    FleetFigures Figures(const Snapshot& before, const Snapshot& after, double seconds) const
    {
        return FiguresOf(fleet_.pids(), program_, before, after, seconds);
    }

    void Stop()
    {
        fleet_.Stop(delegates_);
        delegates_.clear();
        if (ice_)
            ice_->destroy();
        ice_ = nullptr;
    }

    const std::string& program() const { return program_; }

private:
    bool Fail(const char* what)
    {
        std::fprintf(stderr, "%s: %s\n", qgbench::BaseName(program_).c_str(), what);
        Stop();
        return false;
    }

    std::string program_;
    std::vector<std::string> extra_;
    Ice::CommunicatorPtr ice_;
    IceUtil::Handle<IdleGateway> gateway_;
    Fleet fleet_;
    std::map<std::string, rpcCorvane::rpcCorvaneWebRtcQuillgatePrx> delegates_;
};

const char* Verdict(bool met)
{
    return met ? "met" : "missed";
}

void PrintByCode(const FleetFigures& f, const char* per)
{
    std::printf("all threads by code, wake-ups/s and CPU %% per %s:", per);
    for (const auto& kv : f.byCode)
        std::printf(" %s %.2f %.4f%%;", kv.first.c_str(), kv.second.first, kv.second.second);
    std::printf("\n");
}

void PrintFloor(const char* what, const std::string& program, int count, const FleetFigures& m)
{
    std::printf("== floor, %s: %d %s, over %.1f s\n", qgbench::BaseName(program).c_str(), count, what, m.seconds);
    std::printf("per process: %.2f wake-ups/s of all its threads, CPU %.4f%% of one core, %.3f pings/s\n",
                m.allWakeups, m.cpuPercent, m.pings);
    PrintByCode(m, "process");
}

void PrintCpuGoal(const char* against, double cpu, double floor)
{
    if (floor > 0)
        std::printf("CPU at most %.0fx the floor's (%s): %.4f%% against %.4f%%, %.1fx, %s\n", kCpuOverFloorGoal,
                    against, cpu, floor, cpu / floor, Verdict(cpu <= kCpuOverFloorGoal * floor));
    else
        std::printf("CPU at most %.0fx the floor's (%s): %.4f%% against none measured\n", kCpuOverFloorGoal, against,
                    cpu);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = ParseOptions(argc, argv);
    std::printf("load average at the start: %s\n", qgbench::LoadAverage().c_str());
    // The floor as it registers and idles; and the same with the one ping
    // every 3 s that a session's keep-alive must send, which it never does.
    Side sessions(o.quillgate, {});
    Side idle(o.floor, {});
    Side pinging(o.floor, {"-p", "3000"});
    if (!sessions.Start(o.sessions, true) || !idle.Start(o.sessions, false) || !pinging.Start(o.sessions, false))
        return 1;
    // Past every keep-alive's first 3 s, and past what start-up wakes.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const Snapshot before[3] = {sessions.Look(), idle.Look(), pinging.Look()};
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.window));
    const Snapshot after[3] = {sessions.Look(), idle.Look(), pinging.Look()};
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const FleetFigures f = sessions.Figures(before[0], after[0], seconds);
    const FleetFigures idleFloor = idle.Figures(before[1], after[1], seconds);
    const FleetFigures pingFloor = pinging.Figures(before[2], after[2], seconds);
    sessions.Stop();
    idle.Stop();
    pinging.Stop();

    std::printf("== %s: %d sessions idle in a room against one gateway, over %.1f s\n", o.quillgate.c_str(),
                o.sessions, f.seconds);
    std::printf("per session: %.2f wake-ups/s of quillgate's own threads (busiest session %.2f), %.2f wake-ups/s of "
                "all its threads, CPU %.4f%% of one core, %.3f pings/s at the gateway\n",
                f.ownWakeups, f.maxOwnWakeups, f.allWakeups, f.cpuPercent, f.pings);
    std::printf("own threads, wake-ups/s per session:");
    for (const auto& kv : f.ownByThread)
        std::printf(" %s %.2f;", kv.first.c_str(), kv.second);
    std::printf("\n");
    PrintByCode(f, "session");
    PrintFloor("registered and idle", o.floor, o.sessions, idleFloor);
    PrintFloor("registered, pinging every 3 s", o.floor, o.sessions, pingFloor);

    std::printf("== goals per idle session\n");
    std::printf("own wake-ups at most %.0f/s: %.2f/s, %s\n", kOwnWakeupsGoal, f.ownWakeups,
                Verdict(f.ownWakeups <= kOwnWakeupsGoal));
    PrintCpuGoal("registered and idle", f.cpuPercent, idleFloor.cpuPercent);
    PrintCpuGoal("pinging every 3 s", f.cpuPercent, pingFloor.cpuPercent);
    std::printf("one ping per 3 s (%.3f/s): %.3f/s, %s\n", kPingsGoal, f.pings,
                Verdict(f.pings <= kPingsGoal * 1.1 && f.pings >= kPingsGoal * 0.9));
    std::printf("a host of 1000 such sessions: %.0f wake-ups/s of quillgate's own, %.0f of all, %.2f cores, %.0f "
                "pings/s at the gateway\n",
                f.ownWakeups * 1000, f.allWakeups * 1000, f.cpuPercent * 10, f.pings * 1000);
    std::printf("load average at the end: %s\n", qgbench::LoadAverage().c_str());
    return 0;
}
