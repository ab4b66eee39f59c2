// Helpers the test programs share: a temporary folder of their own, the
// lines or bytes of a file, hex of bytes, random bytes, whether bytes are
// UTF-8, and this process's thread count.
#ifndef QG_TESTS_SUPPORT_TEST_SUPPORT_H
#define QG_TESTS_SUPPORT_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "standins/common/strict_utf8.h"

namespace qgtest {

// A fresh folder /tmp/<prefix>XXXXXX, removed with all it holds when the
// object goes. Throws when no folder can be made, so a test never writes
// beside a path that is not there.
class TempDir
{
public:
    explicit TempDir(const std::string& prefix = "qg-test-")
    {
        std::string tmpl = "/tmp/" + prefix + "XXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr)
            throw std::runtime_error("mkdtemp " + tmpl + ": " + strerror(errno));
        path_ = tmpl;
    }
    ~TempDir()
    {
        // Depth first and physical: links are removed, never followed, and
        // one entry that will not go does not stop the rest.
        nftw(
            path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p), 0; }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's lines without their '\n'; none when it cannot be read.
inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Index of the first line at or after `from` that starts with `prefix`, or -1.
inline int Find(const std::vector<std::string>& lines, const std::string& prefix, int from = 0)
{
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < lines.size(); ++i)
        if (lines[i].compare(0, prefix.size(), prefix) == 0)
            return static_cast<int>(i);
    return -1;
}

// Waits, bounded (polling every 20 ms), until the file has a line that
// starts with prefix and holds part; false when none came in time.
inline bool WaitForLine(const std::string& path, const std::string& prefix, const std::string& part, int ms = 20000)
{
    for (int waited = 0;; waited += 20) {
        for (const std::string& l : ReadLines(path))
            if (l.compare(0, prefix.size(), prefix) == 0 && l.find(part) != std::string::npos)
                return true;
        if (waited >= ms)
            return false;
        usleep(20 * 1000);
    }
}

// Lower-case hex of the bytes.
inline std::string Hex(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
inline std::string Hex(const std::string& bytes)
{
    return Hex(bytes.data(), bytes.size());
}
inline std::string Hex(const std::vector<unsigned char>& bytes)
{
    return Hex(bytes.data(), bytes.size());
}

// A buffer as the stand-in SDK's journal writes it: <length>:<hex>.
inline std::string JournalBytes(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + Hex(bytes);
}

// n copies of part, one after another.
inline std::string Repeat(const std::string& part, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += part;
    return out;
}

// size bytes that look like nothing, the same for the same seed.
inline std::string RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Whether the bytes are whole UTF-8, as a strict decoder (Ice's in Python
// or Java) reads a string: iconv's, not the code under test's.
inline bool IsUtf8(const std::string& bytes)
{
    return standin::IsStrictUtf8(bytes.data(), bytes.size());
}

// The kernel ids of this process's threads now; none when /proc cannot be
// read (a process always has one).
inline std::set<int> ThreadIds()
{
    std::set<int> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return ids;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.')
            ids.insert(atoi(e->d_name));
    }
    closedir(dir);
    return ids;
}

// Threads of this process now, or -1 when /proc cannot be read.
inline int ThreadCount()
{
    const std::set<int> ids = ThreadIds();
    return ids.empty() ? -1 : static_cast<int>(ids.size());
}

// Threads now that were not among `before`: an earlier test's thread that
// ends meanwhile does not change it.
inline int ThreadsBesides(const std::set<int>& before)
{
    int n = 0;
    for (int id : ThreadIds())
        n += before.count(id) == 0;
    return n;
}

// Threads of this process that carry the given name (pthread_setname_np),
// or -1 when /proc cannot be read.
inline int ThreadCount(const std::string& name)
{
    const std::set<int> ids = ThreadIds();
    if (ids.empty())
        return -1;
    int n = 0;
    for (int id : ids) {
        std::string comm;
        std::ifstream("/proc/self/task/" + std::to_string(id) + "/comm") >> comm;
        n += comm == name;
    }
    return n;
}

// The times a thread gave up the processor of its own accord (its
// voluntary context switches: a thread asleep shows none, however loaded
// the host), or -1. pid 0: this process.
inline long VoluntarySwitches(int tid, int pid = 0)
{
    const std::string process = pid == 0 ? "self" : std::to_string(pid);
    std::ifstream status("/proc/" + process + "/task/" + std::to_string(tid) + "/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "voluntary_ctxt_switches:" && status >> value)
            return value;
    }
    return -1;
}

// A UDP port on 127.0.0.1 that nothing listens on (bound once, then let
// go), or 0.
inline uint16_t ClosedUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// utime + stime of a /proc stat file's text, in clock ticks (fields 14 and
// 15; the name in parentheses may hold blanks), or -1.
inline long long StatCpuTicks(const std::string& stat)
{
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return -1;
    // From the state (field 3) on.
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string skipped;
    for (int field = 3; field <= 13; ++field)
        fields >> skipped;
    long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return -1;
    return utime + stime;
}

// The time a thread has run in ns (the first field of its schedstat), or
// -1 where the kernel keeps no such count. pid 0: this process.
inline long long TaskRunNs(int tid, int pid = 0)
{
    const std::string process = pid == 0 ? "self" : std::to_string(pid);
    long long runNs = -1;
    if (std::ifstream("/proc/" + process + "/task/" + std::to_string(tid) + "/schedstat") >> runNs && runNs >= 0)
        return runNs;
    return -1;
}

// The processor time a thread has had in ms, or -1. pid 0: this process.
// A thread asleep gets none however loaded the host is; one that spins
// takes what the scheduler gives it, and its voluntary switches would not
// show it: a poll that returns at once gives up nothing. The scheduler's
// own count where the kernel keeps it; else user and system time, in
// clock ticks.
inline long ThreadCpuMs(int tid, int pid = 0)
{
    const long long runNs = TaskRunNs(tid, pid);
    if (runNs >= 0)
        return static_cast<long>(runNs / 1000000);
    const std::string process = pid == 0 ? "self" : std::to_string(pid);
    const long long ticks = StatCpuTicks(ReadFile("/proc/" + process + "/task/" + std::to_string(tid) + "/stat"));
    return ticks < 0 ? -1 : static_cast<long>(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

}  // namespace qgtest

#endif
