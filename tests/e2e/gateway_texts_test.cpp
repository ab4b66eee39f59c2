// Every road by which a text of the conferencing system reaches the
// gateway, end to end: the real quillgate between the stand-in SDK and the
// stand-in gateway, which refuses a call with a string that is not UTF-8 as
// a Python or Java Ice peer does (RunGateway fails the test then). A text
// that is not UTF-8 arrives repaired, one '?' for each ill-formed part, a
// fixed-size output ends on a whole character, a valid text arrives
// unchanged, and the session goes on.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/gateway_run.h"
#include "tests/support/text_samples.h"

using qgtest::CallArgs;
using qgtest::GatewayRun;
using qgtest::Hex;
using qgtest::kInitLogLevel4;
using qgtest::kLogoutEnd;
using qgtest::kRegistered;
using qgtest::kZhangUtf8;  // one character of three bytes
using qgtest::RunGateway;
using qgtest::ScriptText;
using qgtest::SdkSetup;
using qgtest::TempDir;

using qgtest::Repeat;

namespace {

// The bytes the strict gateway's Ice peers were seen to refuse: FF FE, a
// lone continuation byte, a cut character, an overlong form, a surrogate.
const std::string kBad = "a\xff\xfe"
                         "b\x80"
                         "c\xe4\xb8"
                         "d\xc0\xaf"
                         "e\xed\xa0\x80"
                         "f";
const std::string kBadRepaired = "a??b?c?d??e???f";
const int kBadReplaced = 10;
const std::string kGood = "caf\xc3\xa9 " + kZhangUtf8 + " \xf0\x9f\x98\x80";

// What carries one text of a road: scenario lines, script lines and SDK
// control lines. which is 0 for the first text, 1 for the second.
struct Drive {
    std::vector<std::string> scenario;
    std::vector<std::string> script;
    std::vector<std::string> control;
};
typedef void (*DriveText)(const std::string& text, int which, Drive& d);

struct Road {
    const char* name;
    const char* op;      // the gateway operation that carries the text
    const char* prefix;  // the start of its line at the gateway
    size_t arg;          // the text's place among its arguments
    int linesEach;       // calls of op each text causes
    DriveText drive;
    std::string first;  // sent first
    std::string arrives;
    int replaced;        // bytes the log line counts; 0: no line
    std::string second;  // sent next: arrives unchanged
};
QG_PRINT_CASE_BY_NAME(Road)

// An option set through the gateway, then read back from the SDK.
void OptionSetAndRead(const std::string& t, int which, Drive& d)
{
    d.script.push_back("call setSDKOptionString " + std::to_string(3 + 10 * which) + " 300 " + ScriptText(t));
    d.script.push_back("call getSDKOptionString " + std::to_string(4 + 10 * which) + " 300");
}

// A user state text the SDK holds from its start, read through the
// gateway into a 200-byte buffer.
void UserStateHeld(const std::string& t, int which, Drive& d)
{
    const std::string info = std::to_string(18 + which);
    d.scenario.push_back("userstate 2001 " + info + " text " + Hex(t));
    d.script.push_back("call queryUserState " + std::to_string(7 + 10 * which) + " 2001 " + info + " 1");
}

const Road kRoads[] = {
    {"a text message", "notifySendTextMessage", "recv notifySendTextMessage(", 5, 1,
     [](const std::string& t, int, Drive& d) { d.control.push_back("text 2001 1001 0 " + Hex(t)); }, kBad, kBadRepaired,
     kBadReplaced, kGood},
    {"a buffer from a user whose device is not converted", "notifyTransBuffer", "recv notifyTransBuffer(", 3, 1,
     [](const std::string& t, int, Drive& d) { d.control.push_back("buffer 2002 " + Hex(t)); }, kBad, kBadRepaired,
     kBadReplaced, kGood},
    {"an Ex buffer from a user whose device is not converted", "notifyTransBufferEx", "recv notifyTransBufferEx(", 3, 1,
     [](const std::string& t, int, Drive& d) { d.control.push_back("bufferex 2002 " + Hex(t) + " 7 8 9"); }, kBad,
     kBadRepaired, kBadReplaced, kGood},
    {"an SDK core event", "notifyCoreSDKEvent", "recv notifyCoreSDKEvent(", 2, 1,
     [](const std::string& t, int, Drive& d) { d.control.push_back("event 23 " + Hex(t)); }, kBad, kBadRepaired,
     kBadReplaced, kGood},
    {"an object event with its info and status", "notifyObjectEvent",
     "recv notifyObjectEvent(\"standin-session\", 4, 10, 3, ", 8, 3,
     [](const std::string& t, int, Drive& d) { d.control.push_back("object 4 10 3 1 2 3 4 " + Hex(t)); }, kBad,
     kBadRepaired, kBadReplaced, kGood},
    {"a record's file name", "notifyStreamRecordEx", "recv notifyStreamRecordEx(", 3, 1,
     [](const std::string& t, int, Drive& d) { d.control.push_back("record 1001 0 " + Hex(t) + " 5 0 0 6869"); }, kBad,
     kBadRepaired, kBadReplaced, kGood},
    {"a friend's user info", "notifyFriendStatus", "recv notifyFriendStatus(", 3, 1,
     [](const std::string& t, int, Drive& d) {
         d.control.push_back("user 2001 info=" + Hex(t));
         d.control.push_back("notify 1241 2001 1");
     },
     kBad, kBadRepaired, kBadReplaced, kGood},
    // 200 bytes read back into the SDK's 200-byte buffer: one byte less
    // falls inside the last character, which is left out whole.
    {"a 200-byte UTF-8 user state text", "replyQueryUserState", "recv replyQueryUserState(", 5, 1, UserStateHeld,
     "xx" + Repeat(kZhangUtf8, 66), "xx" + Repeat(kZhangUtf8, 65), 0, "x" + Repeat(kZhangUtf8, 66)},
    {"a 1,025-byte option text", "replyGetSDKOptionString", "recv replyGetSDKOptionString(", 4, 1, OptionSetAndRead,
     "x" + Repeat(kZhangUtf8, 341) + "y", "x" + Repeat(kZhangUtf8, 340), 0, "x" + Repeat(kZhangUtf8, 340) + "yy"},
    // The SDK's own text ends inside a character: at its buffer's end (1,025
    // bytes into 1,024), or with a NUL after half of one. The character is
    // left out, not sent as '?'.
    {"a 1,025-byte option text the SDK cut inside a character", "replyGetSDKOptionString",
     "recv replyGetSDKOptionString(", 4, 1, OptionSetAndRead, "xx" + Repeat(kZhangUtf8, 341),
     "xx" + Repeat(kZhangUtf8, 340), 0, "x" + Repeat(kZhangUtf8, 340) + "yy"},
    {"a user state text the SDK ended with a NUL after half a character", "replyQueryUserState",
     "recv replyQueryUserState(", 5, 1, UserStateHeld, "ab\xe4\xb8", "ab", 0, kGood},
    // User states pass unconverted: a GB2312 one is not UTF-8.
    {"a user state text in GB2312", "replyQueryUserState", "recv replyQueryUserState(", 5, 1, UserStateHeld,
     "\xd5\xc5\xc8\xfd", "????", 4, kGood},
};

class GatewayTexts : public ::testing::TestWithParam<Road>
{};

TEST_P(GatewayTexts, ArriveAsUtf8AndTheSessionGoesOn)
{
    const Road& r = GetParam();
    Drive first, second;
    r.drive(r.first, 0, first);
    r.drive(r.second, 1, second);

    SdkSetup sdk;
    for (const Drive* d : {&first, &second})
        for (const std::string& line : d->scenario)
            sdk.scenario += line + "\n";
    // The second text's world changes wait until the first has arrived.
    for (size_t i = 0; i < first.control.size(); ++i)
        sdk.control.push_back({i == 0 ? kRegistered : "", first.control[i]});
    for (size_t i = 0; i < second.control.size(); ++i)
        sdk.control.push_back({i == 0 ? r.prefix : "", second.control[i]});
    std::string script = std::string("wait initiateQiullgateDelegate\n") + kInitLogLevel4;
    for (const Drive* d : {&first, &second})
        for (const std::string& line : d->script)
            script += line + "\n";
    for (int i = 0; i < 2 * r.linesEach; ++i)
        script += std::string("wait ") + r.op + "\n";
    script += kLogoutEnd;

    TempDir dir;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();
    EXPECT_EQ(run.All(std::string("recv ") + r.op + "(").size(), static_cast<size_t>(2 * r.linesEach)) << run.Dump();
    std::vector<std::string> lines = run.All(r.prefix);
    ASSERT_EQ(lines.size(), 2u) << run.Dump();
    // Two replies the script asked for back to back are asynchronous calls,
    // which the gateway's threads may take in either order.
    if (CallArgs(lines[0]).at(r.arg) == r.second)
        std::swap(lines[0], lines[1]);
    EXPECT_EQ(CallArgs(lines[0]).at(r.arg), r.arrives) << lines[0];
    EXPECT_EQ(CallArgs(lines[1]).at(r.arg), r.second) << lines[1];

    // One line names the call and counts the bytes, never the text.
    const std::string repaired =
        "rpc " + std::string(r.op) + ": " + std::to_string(r.replaced) + " bytes are not UTF-8, sent as '?'";
    if (r.replaced != 0) {
        EXPECT_GE(run.Log(repaired), 0) << repaired << "\n" << run.Dump();
    }
    int repairLines = 0;
    for (const std::string& line : run.sdkLog)
        repairLines += line.find("are not UTF-8") != std::string::npos;
    EXPECT_EQ(repairLines, r.replaced != 0 ? 1 : 0) << run.Dump();
    EXPECT_GE(run.Out("recv replyLogout(\"standin-session\", 99, 0) -> 0"), 0) << run.Dump();
    EXPECT_GE(run.Out("quillgate exit 0"), 0) << run.Dump();
}

INSTANTIATE_TEST_SUITE_P(Roads, GatewayTexts, ::testing::ValuesIn(kRoads), qgtest::ByName());

}  // namespace
