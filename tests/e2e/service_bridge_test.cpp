// quillgate with a parent server: the real program started by the stand-in
// gateway with -f, the stand-in parent on loopback. Registration with the
// process record, the result, the goodbye at logout, the repeat for a
// silent parent, a refusal, a parent that is away for a while, what the
// parent may send, datagrams that must be dropped, a long mixed stream, and
// nothing at all without -f.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <random>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "tests/support/bridge_run.h"
#include "tests/support/case_names.h"

using qgtest::BridgeRun;
using qgtest::TempDir;

namespace {

// The session GUID, passed as -s. Together with kMachine (-m) and kVersion (-v), it must appear in
// the registration record.
const char* const kSession = "6B29FC40-CA47-1067-B31D-00DD010662DA";
const char* const kMachine = "11111111-2222-3333-4444-555555555555";
const char* const kVersion = "AABBCCDD-EEFF-0011-2233-445566778899";

// The text of a printed line: from its first double quote, unquoted.
std::string QuotedText(const std::string& line)
{
    // The text runs from the first double quote to the last; with no quote, or only one, the
    // result is empty.
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    std::string out;
    if (open == std::string::npos || close <= open)
        return out;
    for (size_t i = open + 1; i < close; ++i) {
        // A lone backslash just before the closing quote is kept as it is.
        if (line[i] != '\\' || i + 1 >= close) {
            out.push_back(line[i]);
            continue;
        }
        const char c = line[++i];
        // \n, \r and \t become control characters, and \xHH becomes one byte from two hex digits
        // (\x41 gives A), but only when both digits fit before the closing quote; otherwise the x
        // is kept. Any other escaped character stands for itself.
        if (c == 'n')
            out.push_back('\n');
        else if (c == 'r')
            out.push_back('\r');
        else if (c == 't')
            out.push_back('\t');
        else if (c == 'x' && i + 2 < close)
            out.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16))), i += 2;
        else
            out.push_back(c);
    }
    return out;
}

std::string HexOf(const std::string& bytes)
{
    return qgtest::Hex(bytes);
}

// Packs by the layout (little-endian, 7-byte head C7 01 <type> <u32 size>).
void Put(std::string& p, uint32_t v, int bytes)
{
    // Little-endian: Put(p, 0x3E8, 2) appends E8 03, and a negative int32 goes in as its
    // two's-complement bytes.
    for (int i = 0; i < bytes; ++i)
        p.push_back(static_cast<char>(v >> (8 * i)));
}

std::string Pack(uint8_t type, const std::string& body)
{
    std::string p("\xC7\x01", 2);
    p.push_back(static_cast<char>(type));
    // The size counts the 7 head bytes too, so a 23-byte body gives 30.
    Put(p, static_cast<uint32_t>(7 + body.size()), 4);
    return p + body;
}

// A type-4 pack: a u16 command, four int32 fields of which only the first and third are set, a u16
// text length, the text and a NUL. SysCmd(1000, 55, 0, "ab") is 30 bytes: command at 7, fields at
// 9, 13, 17 and 21, length at 25, text at 27 and the NUL at 29.
std::string SysCmd(uint16_t cmd, int32_t p1, int32_t p3, const std::string& text = "")
{
    std::string b;
    Put(b, cmd, 2);
    for (int32_t v : {p1, 0, p3, 0})
        Put(b, static_cast<uint32_t>(v), 4);
    Put(b, static_cast<uint32_t>(text.size()), 2);
    return Pack(4, b + text + std::string(1, '\0'));
}

// A type-2 pack: r1 and three zero int32s, a zero text length and a NUL. It is 26 bytes in all,
// with the NUL at offset 25.
std::string ConnectResult(int32_t r1)
{
    std::string b;
    for (int32_t v : {r1, 0, 0, 0})
        Put(b, static_cast<uint32_t>(v), 4);
    Put(b, 0, 2);
    return Pack(2, b + std::string(1, '\0'));
}

// A type-3 pack of 21 bytes: a zero u16 and the values 1, 2 and 3, with no NUL.
std::string LinkCheck()
{
    std::string b;
    Put(b, 0, 2);
    for (uint32_t v : {1u, 2u, 3u})
        Put(b, v, 4);
    return Pack(3, b);
}

// Overwrites bytes.size() bytes from offset at, keeping p's length when the patch fits inside it.
std::string Patched(std::string p, size_t at, const std::string& bytes)
{
    p.replace(at, bytes.size(), bytes);
    return p;
}

// The prefix of the journal line the stand-in SDK writes for a datagram.
std::string JournalLine(const std::string& bytes)
{
    // A datagram is matched by its size and the hex of at most its first 16 bytes.
    return "CProtocolBase::OnReceiveData " + std::to_string(bytes.size()) + ":" + HexOf(bytes.substr(0, 16)) + " ";
}

// Returns the resident size in kB from the process's status file, or -1 when the file cannot be
// read or has no VmRSS line.
long VmRssKb(int pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof(line), f))
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    fclose(f);
    return kb;
}

// UDP sockets the process holds: its socket inodes found in /proc/net/udp.
int UdpSocketCount(int pid)
{
    std::set<std::string> inodes;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(fdDir.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[256] = {0};
            // Each fd that links to socket:[N] gives N; strlen - 9 drops the 8-character prefix
            // and the closing bracket.
            if (readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof(target) - 1) > 0 &&
                strncmp(target, "socket:[", 8) == 0)
                inodes.insert(std::string(target + 8, strlen(target) - 9));
        }
        closedir(d);
    }
    int n = 0;
    // A row counts when its tenth column, the inode, is one of the process's sockets. The IPv4 and
    // IPv6 tables both count.
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        for (const std::string& row : qgtest::ReadLines(table)) {
            char inode[64] = {0};
            // sl local rem st tx:rx tr:when retr uid timeout inode
            if (sscanf(row.c_str(), "%*s %*s %*s %*s %*s %*s %*s %*s %*s %63s", inode) == 1 && inodes.count(inode))
                ++n;
        }
    }
    return n;
}

// A session with a parent: quillgate registered with the gateway and its
// first datagram seen by the parent.
class BridgeSession : public ::testing::Test
{
protected:
    // The parent must be up first, since quillgate is given its port with -f, placed before any
    // other argument. The first recv line the parent prints is quillgate's first registration.
    void Start(const std::vector<std::string>& parentArgs, std::vector<std::string> quillgateArgs = {},
               const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        ASSERT_NE(run.StartParent(parentArgs), 0) << run.Dump();
        quillgateArgs.insert(quillgateArgs.begin(), {"-f", std::to_string(run.parentPort)});
        ASSERT_TRUE(run.StartGateway({"-s", kSession}, quillgateArgs, env));
        ASSERT_TRUE(run.Script("wait initiateQiullgateDelegate"));
        pid = run.QuillgatePid();
        ASSERT_GT(pid, 0) << run.Dump();
        FirstRegistration(run.parentOut.WaitFor("recv 127.0.0.1:"));
    }
    // Takes quillgate's port from the parent's line `at`, its first
    // registration.
    void FirstRegistration(int at)
    {
        ASSERT_GE(at, 0) << run.Dump();
        const std::string& line = run.parentOut.All()[at];
        const size_t colon = line.find(':');
        port = line.substr(colon + 1, line.find(' ', colon) - colon - 1);
        from = "recv 127.0.0.1:" + port + " ";
        // The first datagram must be a 1000 with all four fields zero and a quoted record.
        ASSERT_EQ(line.rfind(from + "cmd 1000 0 0 0 0 \"", 0), 0u) << line;
    }
    // Waits for the parent to have answered the registration and for
    // quillgate to have taken the answer (the SDK journals a datagram once
    // its hook is done).
    void WaitRegistered(int code = 0)
    {
        // The parent's answer is a 1001 with the code in its third field and no text. These are
        // the same bytes SysCmd(1001, 0, code) builds for the journal wait.
        ASSERT_GE(run.parentOut.WaitFor("sent 127.0.0.1:" + port + " cmd 1001 0 0 " + std::to_string(code) + " 0 \"\""),
                  0)
            << run.Dump();
        ASSERT_GE(run.journal.WaitFor(JournalLine(SysCmd(1001, 0, code))), 0) << run.journal.Text();
    }
    // The gateway logs the user out; quillgate exits 0.
    void Logout()
    {
        // The gateway's logout ends the session, and the parent must then finish with 0 as well.
        run.Script("call logout 9");
        run.Script("wait replyLogout");
        ASSERT_EQ(run.FinishGateway(), 0) << run.Dump();
        EXPECT_GE(run.gatewayOut.WaitFor("quillgate exit 0", 0, 0), 0) << run.Dump();
        EXPECT_EQ(run.FinishParent(), 0) << run.Dump();
    }
    // Sends a parent command, then a 1000 whose answer shows quillgate has
    // handled everything before it: the index of that answer.
    int SendAndSync(const std::vector<std::string>& lines, int probe)
    {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        // The probe's first field is its id, which its 1001 answer echoes, so each sync waits for
        // its own probe's answer.
        text += "cmd 1000 " + std::to_string(probe) + " 0 0 0\n";
        run.parent->Write(text);
        // A negative index means the probe's answer never came.
        return run.parentOut.WaitFor(from + "cmd 1001 " + std::to_string(probe) + " 0 0 0 \"\"", 0, 30000);
    }

    TempDir dir;
    BridgeRun run{dir};
    int pid = -1;
    std::string port;  // quillgate's UDP port
    std::string from;  // "recv 127.0.0.1:<port> "
};

TEST_F(BridgeSession, RegistersWithItsProcessRecordIsAcceptedAndSaysGoodbyeOnceAtLogout)
{
    // -m and -v give the machine and version GUIDs that the record must carry.
    Start({}, {"-m", kMachine, "-v", kVersion});
    WaitRegistered();
    // The record is the quoted text of quillgate's first 1000.
    const std::string record = QuotedText(run.parentOut.All()[run.parentOut.WaitFor(from + "cmd 1000 ")]);
    // Members the record must contain, each with its value from this run.
    const std::vector<std::string> members = {
        "\"ProcessId\":" + std::to_string(pid) + ",",
        "\"LocalUDPPort\":" + port + ",",
        "\"SvrFlags\":2097152,",
        "\"AppFlags\":393248,",
        "\"cbSize\":244,",
        "\"ver\":{\"Develop\":995,\"Main\":8,\"Sub\":0}",
        std::string("\"serviceGuid\":\"") + kSession + "\"",
        std::string("\"machineGuid\":\"") + kMachine + "\"",
        std::string("\"versionGuid\":\"") + kVersion + "\"",
    };
    for (const std::string& member : members)
        EXPECT_NE(record.find(member), std::string::npos) << member << " in " << record;
    EXPECT_GE(run.sdkLog.WaitFor("[proxy] service bridge udp:" + port +
                                 " parent:127.0.0.1:" + std::to_string(run.parentPort)),
              0)
        << run.Dump();

    Logout();
    const int bye = run.parentOut.WaitFor(from + "cmd 1004 0 0 0 0 \"");
    ASSERT_GE(bye, 0) << run.Dump();
    // The goodbye carries the same record as the registration.
    EXPECT_EQ(QuotedText(run.parentOut.All()[bye]), record);
    // One goodbye and, with the parent answering at once, no second registration.
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1004 "), 1) << run.Dump();
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1000 "), 1) << run.Dump();
}

TEST_F(BridgeSession, ASilentParentGetsTheRegistrationAgainThreeSecondsLater)
{
    // With -s 1, the parent ignores the first registration, as its ignored line shows, so
    // quillgate gets no answer.
    Start({"-s", "1"});
    ASSERT_GE(run.parentOut.WaitFor("ignored 1000 (1 of 1)"), 0) << run.Dump();
    const auto start = std::chrono::steady_clock::now();
    // The next 1000 after the first one.
    const int again = run.parentOut.WaitFor(from + "cmd 1000 ", run.parentOut.WaitFor(from + "cmd 1000 ") + 1, 10000);
    ASSERT_GE(again, 0) << run.Dump();
    const auto gap = std::chrono::steady_clock::now() - start;
    // Seen late by a loaded test, the first shortens the gap; well short of 3 s is a fault.
    EXPECT_GE(gap, std::chrono::milliseconds(2500));
    WaitRegistered();
    // The repeat carries the same record as the first registration.
    EXPECT_EQ(QuotedText(run.parentOut.All()[again]),
              QuotedText(run.parentOut.All()[run.parentOut.WaitFor(from + "cmd 1000 ")]));
    Logout();
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1000 "), 2) << run.Dump();
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1004 "), 1) << run.Dump();
}

TEST_F(BridgeSession, ARefusalEndsTheRepeatsAndNoGoodbyeFollows)
{
    // With -r 7, the parent answers the registration with code 7.
    Start({"-r", "7"});
    WaitRegistered(7);
    // Past the next 3 s mark: no second registration.
    usleep(3500 * 1000);
    Logout();
    // A refusal stops the repeats, and quillgate, never accepted, sends no goodbye.
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1000 "), 1) << run.Dump();
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1004 "), 0) << run.Dump();
}

TEST_F(BridgeSession, AParentThatComesUpLateGetsTheRegistrationWithinOneRepeatAndOneLogLine)
{
    ASSERT_NE(run.StartParent(), 0) << run.Dump();
    // Sent away before quillgate starts, the parent takes no datagrams, so quillgate's sends come
    // back refused.
    ASSERT_TRUE(run.ToParent("away"));
    ASSERT_GE(run.parentOut.WaitFor("away"), 0) << run.Dump();
    ASSERT_TRUE(run.StartGateway({"-s", kSession}, {"-f", std::to_string(run.parentPort)}));
    ASSERT_TRUE(run.Script("wait initiateQiullgateDelegate"));
    // The SDK log's line follows the first registration. It is refused, as
    // the repeats at 3 s and 6 s will be; the parent is back before 9 s.
    ASSERT_GE(run.sdkLog.WaitFor("[proxy] service bridge udp:"), 0) << run.Dump();
    // Seven seconds after the first send: past the repeats at 3 and 6 s, and before the one at 9
    // s.
    usleep(7000 * 1000);
    ASSERT_TRUE(run.ToParent("back"));
    const int back = run.parentOut.WaitFor("back");
    ASSERT_GE(back, 0) << run.Dump();
    const auto backAt = std::chrono::steady_clock::now();
    // The first datagram the parent sees after coming back must be the next repeat, under 3.5 s
    // later.
    const int first = run.parentOut.WaitFor("recv 127.0.0.1:", back, 10000);
    const long long waitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - backAt).count();
    FirstRegistration(first);
    EXPECT_LT(waitMs, 3500);
    WaitRegistered();
    Logout();
    // Only the accepted repeat reached the parent; the refused sends never did.
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1000 "), 1) << run.Dump();
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1004 "), 1) << run.Dump();
    // Three refusals in a row are one run: one line.
    const std::string refused =
        "bridge parent 127.0.0.1:" + std::to_string(run.parentPort) + " not reached: Connection refused";
    // Counted in quillgate's own output file.
    int lines = 0;
    for (const std::string& line : qgtest::ReadLines(dir.File("quillgate.out")))
        lines += line.find(refused) != std::string::npos;
    EXPECT_EQ(lines, 1) << qgtest::ReadFile(dir.File("quillgate.out"));
}

// A refused answer must not stop the goodbye: once the parent is back, logout still sends exactly
// one 1004, while the refused 1001 5 never reached the parent.
TEST_F(BridgeSession, AParentBackOnItsPortAfterARefusedAnswerGetsTheGoodbyeAtLogout)
{
    Start({});
    WaitRegistered();
    ASSERT_TRUE(run.ToParent("away"));
    ASSERT_TRUE(run.ToParent("cmd 1000 5 0 0 0"));
    // Journalled once answered; the refusal comes back over loopback at once.
    ASSERT_GE(run.journal.WaitFor(JournalLine(SysCmd(1000, 5, 0))), 0) << run.journal.Text();
    usleep(100 * 1000);
    ASSERT_TRUE(run.ToParent("back"));
    ASSERT_GE(run.parentOut.WaitFor("back"), 0) << run.Dump();
    Logout();
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1001 5 "), 0) << run.Dump();
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1004 "), 1) << run.Dump();
}

TEST_F(BridgeSession, AnswersTheParentsRegistrationAndConnectRequestButNotItsLinkCheck)
{
    Start({});
    WaitRegistered();
    const int first = run.parentOut.WaitFor("sent 127.0.0.1:" + port + " cmd 1001 0 0 0 0");
    // A 1000 with all four fields and a text, a link check and a connect request, synced by probe
    // 77.
    const int answer = SendAndSync({"cmd 1000 5 -6 9 8 \"child\"", "check 1 2 3", "connect 1 2 3"}, 77);
    ASSERT_GE(answer, 0) << run.Dump();
    const std::vector<std::string> lines = run.parentOut.All();
    std::vector<std::string> received;
    // Only the recv lines between the registration's answer and the probe's answer.
    for (int i = first + 1; i < answer; ++i)
        if (lines[i].rfind("recv ", 0) == 0)
            received.push_back(lines[i]);
    // The 1001 keeps the first, second and fourth fields (5, -6 and 8), puts its code 0 in the
    // third and drops the text. The connect request is answered by a result, and the link check by
    // nothing.
    const std::vector<std::string> want = {from + "cmd 1001 5 -6 0 8 \"\"", from + "result 0 0 0 0 \"\""};
    EXPECT_EQ(received, want) << run.Dump();
    Logout();
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1004 "), 1) << run.Dump();
}

// Datagrams the session must drop, made from packs that would show if they
// got through: a 1000 is answered, a refused connect result resets the link
// (and with it the goodbye).
struct BadDatagram {
    const char* name;
    const char* command;  // "hex" or "other"
    std::string bytes;
};

// 30 bytes: head 0-6, command 7-8, fields 9-24, text length 25-26, text 27-28 and NUL 29. The
// patches below hit these offsets.
const std::string kRegister = SysCmd(1000, 55, 0, "ab");

// Cut to 20 and 7 bytes; marker C8 in place of C7; type 7 in place of 4; size 29 in place of 30; a
// text length of 3 that runs past the end; the NUL replaced; the 26-byte connect result cut to 25
// or its NUL replaced; and well-formed packs from another sender.
const BadDatagram kBadDatagrams[] = {
    {"short", "hex", kRegister.substr(0, 20)},
    {"head only", "hex", kRegister.substr(0, 7)},
    {"wrong marker", "hex", Patched(kRegister, 0, "\xC8")},
    {"wrong type", "hex", Patched(kRegister, 2, "\x07")},
    {"length field not the size", "hex", Patched(kRegister, 3, std::string("\x1d", 1))},
    {"text past the end", "hex", Patched(kRegister, 25, std::string("\x03", 1))},
    {"no NUL", "hex", Patched(kRegister, 29, "z")},
    {"refused connect result cut short", "hex", ConnectResult(9).substr(0, 25)},
    {"refused connect result without its NUL", "hex", Patched(ConnectResult(9), 25, "z")},
    {"another sender", "other", SysCmd(1000, 66, 0)},
    {"another sender's refused connect result", "other", ConnectResult(8)},
};

TEST_F(BridgeSession, BadDatagramsReachNoHookGetNoAnswerAndChangeNothing)
{
    Start({});
    WaitRegistered();
    const int first = run.parentOut.WaitFor("sent 127.0.0.1:" + port + " cmd 1001 0 0 0 0");
    std::vector<std::string> lines;
    for (const BadDatagram& d : kBadDatagrams)
        lines.push_back(std::string(d.command) + " " + HexOf(d.bytes));
    const int answer = SendAndSync(lines, 77);
    ASSERT_GE(answer, 0) << run.Dump();
    // No recv line between the registration's answer and the probe's: none of these drew an
    // answer.
    for (int i = first + 1; i < answer; ++i)
        EXPECT_NE(run.parentOut.All()[i].rfind("recv ", 0), 0u) << run.parentOut.All()[i];
    for (const BadDatagram& d : kBadDatagrams) {
        // Datagrams of the hex kind are still journalled, with -1 at the end of the line; those
        // from another sender are not journalled at all.
        const int at = run.journal.WaitFor(JournalLine(d.bytes), 0, 0);
        if (std::string(d.command) == "other") {
            EXPECT_LT(at, 0) << d.name << ": " << (at < 0 ? "" : run.journal.All()[at]);
        } else {
            ASSERT_GE(at, 0) << d.name;
            EXPECT_NE(run.journal.All()[at].find(" 0 0 1 = -1"), std::string::npos)
                << d.name << ": " << run.journal.All()[at];
        }
    }
    Logout();
    // Exactly one goodbye: no refused connect result got through to reset the link.
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1004 "), 1) << run.Dump();
}

TEST_F(BridgeSession, TenThousandMixedDatagramsLeaveItAnsweringWithFlatMemoryAndExitZero)
{
    // A sanitizer build holds freed memory back (256 MB by default): a small
    // hold keeps the figure about the program. Other builds ignore it.
    const char* asan = getenv("ASAN_OPTIONS");
    Start({}, {}, {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=1"}});
    WaitRegistered();
    // A fixed seed makes the stream the same on every run.
    std::mt19937 rng(20240613);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const int kBatches = 100, kPerBatch = 100;
    int registrations = 0;
    long rssEarly = -1;
    for (int batch = 0; batch < kBatches; ++batch) {
        std::vector<std::string> lines;
        for (int i = 0; i < kPerBatch; ++i) {
            const int serial = batch * kPerBatch + i;
            std::string bytes;
            const char* command = "hex";
            // Nine kinds are drawn evenly. Only kind 0 is a well-formed 1000 from the parent, and
            // only those and the probes may be answered.
            switch (pick(9)) {
            case 0:
                bytes = SysCmd(1000, serial, 0, std::string(pick(40), 'r'));
                ++registrations;
                break;
            case 1:
                bytes = SysCmd(1001, serial, 0, "again");
                break;
            case 2:
                bytes = SysCmd(1004, serial, 0, "{\"x\":1}");
                break;
            case 3:
                bytes = LinkCheck();
                break;
            case 4:
                // Commands 2000 to 2099, which the counts below show draw no answer.
                bytes = SysCmd(static_cast<uint16_t>(2000 + pick(100)), serial, 0);
                break;
            case 5: {
                const std::string whole = SysCmd(1000, serial, 0, "cut");
                // pick(size) is always below the size, so the pack is always cut: 31 bytes become
                // 0 to 30, and an empty result prints as -.
                bytes = whole.substr(0, pick(static_cast<uint32_t>(whole.size())));
                break;
            }
            case 6:
                bytes = SysCmd(1000, serial, 0);
                // XOR with 1 to 255 always changes one of the four size bytes at offsets 3 to 6.
                bytes[3 + pick(4)] ^= static_cast<char>(1 + pick(255));  // a length field that is not the size
                break;
            case 7:
                // 0 to 63 random bytes; an empty datagram prints as -.
                for (uint32_t n = pick(64); n > 0; --n)
                    bytes.push_back(static_cast<char>(pick(256)));
                break;
            default:
                // A well-formed 1000 from another sender, which must be dropped.
                command = "other";
                bytes = SysCmd(1000, serial, 0);
            }
            lines.push_back(std::string(command) + " " + (bytes.empty() ? "-" : HexOf(bytes)));
        }
        ASSERT_GE(SendAndSync(lines, 1000000 + batch), 0) << "batch " << batch << "\n" << run.Dump();
        // The baseline is taken after 2,000 datagrams and compared with the figure after 10,000,
        // which may grow by less than 4096 kB.
        if (batch == 19)
            rssEarly = VmRssKb(pid);
    }
    const long rssLate = VmRssKb(pid);
    ASSERT_GT(rssEarly, 0);
    EXPECT_LT(rssLate - rssEarly, 4096) << "kB after 2,000: " << rssEarly << ", after 10,000: " << rssLate;

    // Every well-formed 1000 was answered, every probe too, and nothing else.
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1001 "), registrations + kBatches);
    // This counts everything quillgate sent: its first registration plus those answers. The
    // parent's 1001 and 1004, the link checks and the unknown commands therefore drew nothing.
    EXPECT_EQ(run.parentOut.Count(from), 1 + registrations + kBatches);
    // The gateway's calls are still served.
    run.Script("call heartBeat");
    ASSERT_GE(run.gatewayOut.WaitFor("call heartBeat() -> 0"), 0) << run.Dump();
    Logout();
    EXPECT_EQ(run.parentOut.Count(from + "cmd 1004 "), 1) << run.Dump();
}

// Arguments with which quillgate must leave the bridge off.
struct QuietCase {
    const char* name;
    std::vector<std::string> args;
};
QG_PRINT_CASE_BY_NAME(QuietCase)

class BridgeOff : public ::testing::TestWithParam<QuietCase>
{};

TEST_P(BridgeOff, BindsAndSendsNothing)
{
    TempDir dir;
    BridgeRun run(dir);
    // No parent is started; quillgate gets only the case's arguments.
    ASSERT_TRUE(run.StartGateway({}, GetParam().args));
    run.Script("wait initiateQiullgateDelegate");
    run.Script("call heartBeat");
    ASSERT_GE(run.gatewayOut.WaitFor("call heartBeat() -> 0"), 0) << run.Dump();
    const int pid = run.QuillgatePid();
    // No UDP socket among the process's descriptors.
    EXPECT_EQ(UdpSocketCount(pid), 0);
    run.Script("call logout 9");
    run.Script("wait replyLogout");
    ASSERT_EQ(run.FinishGateway(), 0) << run.Dump();
    EXPECT_GE(run.gatewayOut.WaitFor("quillgate exit 0", 0, 0), 0) << run.Dump();
    // Nothing reached the protocol hooks, and the SDK log has no bridge line.
    EXPECT_LT(run.journal.WaitFor("CProtocolBase::", 0, 0), 0) << run.journal.Text();
    EXPECT_LT(run.sdkLog.WaitFor("[proxy] service bridge", 0, 0), 0) << run.Dump();
}

// No -f, port 0, 65536, a negative port, and -o without -f all leave the bridge off.
INSTANTIATE_TEST_SUITE_P(Options, BridgeOff,
                         ::testing::Values(QuietCase{"without f", {}}, QuietCase{"f 0", {"-f", "0"}},
                                           QuietCase{"f above 65535", {"-f", "65536"}},
                                           QuietCase{"negative f", {"-f", "-5"}},
                                           QuietCase{"o without f", {"-o", "40123"}}),
                         qgtest::ByName());

TEST(BridgeSocket, AFailedSocketCostsALogLineNotTheSession)
{
    TempDir dir;
    BridgeRun run(dir);
    ASSERT_NE(run.StartParent(), 0) << run.Dump();
    // The UDP port quillgate is told to use is taken.
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string taken = std::to_string(ntohs(a.sin_port));

    // -o gives quillgate the taken port for its own socket.
    ASSERT_TRUE(run.StartGateway({}, {"-f", std::to_string(run.parentPort), "-o", taken}));
    run.Script("wait initiateQiullgateDelegate");
    run.Script("call heartBeat");
    ASSERT_GE(run.gatewayOut.WaitFor("call heartBeat() -> 0"), 0) << run.Dump();
    // The failure is one log line naming the port, the parent and the bind error; the heartbeat
    // above shows that the session goes on.
    EXPECT_GE(run.sdkLog.WaitFor("[proxy] service bridge udp:" + taken + " parent:127.0.0.1:" +
                                 std::to_string(run.parentPort) + " fail! bind: Address already in use"),
              0)
        << run.Dump();
    run.Script("call logout 9");
    run.Script("wait replyLogout");
    EXPECT_EQ(run.FinishGateway(), 0) << run.Dump();
    EXPECT_GE(run.gatewayOut.WaitFor("quillgate exit 0", 0, 0), 0) << run.Dump();
    EXPECT_EQ(run.FinishParent(), 0);
    // The parent received nothing.
    EXPECT_LT(run.parentOut.WaitFor("recv ", 0, 0), 0) << run.Dump();
    close(holder);
}

}  // namespace
