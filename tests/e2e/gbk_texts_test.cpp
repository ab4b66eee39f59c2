// The conferencing system's own texts on every road they take, end to end:
// the real quillgate between the stand-in SDK, which holds them in GBK, and
// the stand-in gateway, which speaks UTF-8 and refuses anything else. Names
// arrive whole, a code without a character is one '?' in its place with a
// log line, and a value converted on its way in is converted on its way out.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/call_result.h"
#include "tests/support/case_names.h"
#include "tests/support/gateway_run.h"
#include "tests/support/text_samples.h"

using qgtest::CallArgs;
using qgtest::GatewayRun;
using qgtest::Hex;
using qgtest::JournalBytes;
using qgtest::kAhGbk;
using qgtest::kAhUtf8;
using qgtest::kInitLogLevel4;
using qgtest::kLogoutEnd;
using qgtest::kRegistered;
using qgtest::kZhangGbk;
using qgtest::kZhangSanGbk;
using qgtest::kZhangSanUtf8;
using qgtest::kZhangUtf8;
using qgtest::RunGateway;
using qgtest::ScriptText;
using qgtest::SdkSetup;
using qgtest::TempDir;

using qgtest::Repeat;

namespace {

// ---- user names ----

struct UserName {
    // Printed with a failed check so the user in question can be told apart; the checks themselves
    // read only gbk, utf8 and replaced.
    const char* name;
    std::string gbk;   // as the SDK holds it
    std::string utf8;  // as the gateway gets it
    // A user with 0 here must have no repair line at all, not even one stating 0 codes.
    int replaced;      // codes without a character: one line
};

// Users 3001, 3002, ... in this order.
const std::vector<UserName>& Names()
{
    // Built once on first call, so every road and every check index the same vector, and UserId(i)
    // keeps pointing at the same name. In the 128-character entry the SDK's 255 bytes end on half
    // of the 128th character, which is dropped rather than sent as '?': 127 three-byte characters
    // arrive and replaced stays 0.
    static const std::vector<UserName> names = {
        // Pairs that a UTF-8 reader takes for a cut character at the end.
        {"炜", "\xec\xbf", "\xe7\x82\x9c", 0},
        {"Li璞", "Li\xe8\xb1", "Li\xe7\x92\x9e", 0},
        {"郑炜", "\xd6\xa3\xec\xbf", "\xe9\x83\x91\xe7\x82\x9c", 0},
        // 喆 is in GBK, not in GB2312.
        {"王喆伟", "\xcd\xf5\x86\xb4\xce\xb0", "\xe7\x8e\x8b\xe5\x96\x86\xe4\xbc\x9f", 0},
        // The SDK writes 255 of its 256 bytes: half of the last character.
        {"128 characters", Repeat(kZhangGbk, 128), Repeat(kZhangUtf8, 127), 0},
        {"a code without a character",
         "ab\xff"
         "cd",
         "ab?cd", 1},
        {"the euro sign of code page 936",
         "ab\x80"
         "cd",
         "ab\xe2\x82\xac"
         "cd",
         0},
    };
    return names;
}

// Index 0 is user 3001, so Names()[i] belongs to user 3001 + i; the arrived maps are keyed by
// these ids.
uint32_t UserId(size_t i)
{
    return static_cast<uint32_t>(3001 + i);
}

std::string NameField(size_t i)
{
    return "name=" + Hex(Names()[i].gbk);
}

// One road a user name takes: drive fills the SDK setup and appends its waits to the script before
// the run, and arrived reads id and name back from the finished run.
struct NameRoad {
    const char* name;
    const char* caller;  // the SDK client's handler, in its log line
    // Must add one wait per gateway call it expects, so that the logout appended after it comes
    // only once every name has arrived.
    void (*drive)(SdkSetup& sdk, std::string& script);
    // The user id and name of every user the road reported.
    std::map<uint32_t, std::string> (*arrived)(const GatewayRun& run);
};
QG_PRINT_CASE_BY_NAME(NameRoad)

std::map<uint32_t, std::string> FromCalls(const GatewayRun& run, const std::string& prefix, size_t idArg,
                                          size_t nameArg)
{
    // A later line for the same id overwrites an earlier one, so a user reported twice counts
    // once; the size check against Names() then catches a missing user, not a repeat.
    std::map<uint32_t, std::string> names;
    for (const std::string& line : run.All(prefix)) {
        // at() and stoul throw on a short line or a non-numeric id, which fails the test instead
        // of reading past the arguments.
        const std::vector<std::string> args = CallArgs(line);
        names[static_cast<uint32_t>(std::stoul(args.at(idArg)))] = args.at(nameArg);
    }
    return names;
}

const NameRoad kNameRoads[] = {
    {"users entering the room", "OnUserAtRoom",
     [](SdkSetup& sdk, std::string& script) {
         // Only the first control line is tied to kRegistered; the others follow in order, one
         // user entering each, and the script waits once per user.
         for (size_t i = 0; i < Names().size(); ++i) {
             sdk.control.push_back(
                 {i == 0 ? kRegistered : "", "user enter " + std::to_string(UserId(i)) + " " + NameField(i)});
             script += "wait notifyUserAtRoom\n";
         }
     },
     [](const GatewayRun& run) { return FromCalls(run, "recv notifyUserAtRoom(", 2, 3); }},
    {"the room's user list", "OnOnlineUser",
     [](SdkSetup& sdk, std::string& script) {
         // Here the users are in the SDK's world from the start, so the script only logs in,
         // enters room 5 and waits for a single notifyOnlineUser.
         sdk.scenario = "selfid 1001\nroom 5\n";
         for (size_t i = 0; i < Names().size(); ++i)
             sdk.scenario += "user " + std::to_string(UserId(i)) + " " + NameField(i) + "\n";
         script += "call login 2 \"127.0.0.1:8906\" \"alice\" \"pw\" 0 \"{}\"\n"
                   "wait replyLogin\n"
                   "call enterRoom 3 5 \"\" 0\n"
                   "wait notifyOnlineUser\n";
     },
     [](const GatewayRun& run) {
         std::map<uint32_t, std::string> names;
         for (const std::string& line : run.All("recv notifyOnlineUser(")) {
             Json::Value list;
             // Argument 3 is a JSON list; when it fails to parse the failure is recorded and that
             // line adds no users, so the size check fails too.
             EXPECT_TRUE(Json::Reader().parse(CallArgs(line).at(3), list)) << line;
             for (const Json::Value& user : list["userlist"])
                 names[user["userid"].asUInt()] = user["username"].asString();
         }
         return names;
     }},
    {"friends' status", "OnFriendStatus",
     [](SdkSetup& sdk, std::string& script) {
         // Each user line comes before its notify line, and the script waits for one
         // notifyFriendStatus per user.
         for (size_t i = 0; i < Names().size(); ++i) {
             const std::string id = std::to_string(UserId(i));
             sdk.control.push_back({i == 0 ? kRegistered : "", "user " + id + " " + NameField(i)});
             sdk.control.push_back({"", "notify 1241 " + id + " 1"});
             script += "wait notifyFriendStatus\n";
         }
     },
     [](const GatewayRun& run) { return FromCalls(run, "recv notifyFriendStatus(", 1, 2); }},
};

class GbkNames : public ::testing::TestWithParam<NameRoad>
{};

TEST_P(GbkNames, ArriveWholeWithOneQuestionMarkForACodeWithoutACharacter)
{
    const NameRoad& road = GetParam();
    SdkSetup sdk;
    // The delegate wait and kInitLogLevel4 come first, then the road's own lines, then kLogoutEnd.
    std::string script = std::string("wait initiateQiullgateDelegate\n") + kInitLogLevel4;
    road.drive(sdk, script);
    script += kLogoutEnd;

    TempDir dir;
    // A nonzero status means the run itself failed, as when the strict gateway refuses a string.
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();
    const std::map<uint32_t, std::string> arrived = road.arrived(run);
    // Equal sizes with every id found by at() below means each user arrived exactly once under its
    // own id.
    ASSERT_EQ(arrived.size(), Names().size()) << run.Dump();
    for (size_t i = 0; i < Names().size(); ++i) {
        const UserName& n = Names()[i];
        EXPECT_EQ(arrived.at(UserId(i)), n.utf8) << n.name;
        // Matched whole, so count and userid must both agree. For "ab", FF, "cd", the sixth entry,
        // FF has no character: one '?', and the line reads "1 codes are not GBK, sent as '?'!
        // userid:3006".
        const std::string line = std::string("CCorvaneConnect::") + road.caller + ": " + std::to_string(n.replaced) +
                                 " codes are not GBK, sent as '?'! userid:" + std::to_string(UserId(i));
        EXPECT_EQ(run.Log(line) >= 0, n.replaced != 0) << line << "\n" << run.Dump();
    }
    EXPECT_GE(run.Out("quillgate exit 0"), 0) << run.Dump();
}

INSTANTIATE_TEST_SUITE_P(Roads, GbkNames, ::testing::ValuesIn(kNameRoads), qgtest::ByName());

// ---- values, video calls and buffers ----

const std::string kSeatOneGbk = "\xd7\xf8\xcf\xaf\xd2\xbb";  // 坐席一
const std::string kSeatOneUtf8 = "\xe5\x9d\x90\xe5\xb8\xad\xe4\xb8\x80";
const std::string kSeatTwoGbk = "\xd7\xf8\xcf\xaf\xb6\xfe";  // 坐席二
const std::string kSeatTwoUtf8 = "\xe5\x9d\x90\xe5\xb8\xad\xe4\xba\x8c";

// The object name of queue 502's info in an object event.
std::vector<std::string> ObjectNames(const GatewayRun& run)
{
    std::vector<std::string> names;
    // Only events for object 5, id 502, with 0 next are kept; argument 8 holds their info as JSON.
    for (const std::string& line : run.All("recv notifyObjectEvent(\"standin-session\", 5, 502, 0,")) {
        Json::Value info;
        EXPECT_TRUE(Json::Reader().parse(CallArgs(line).at(8), info)) << line;
        names.push_back(info["objectname"].asString() + "|" + info["description"].asString() + "|" +
                        info["stringtag"].asString());
    }
    return names;
}

// objectname | description | stringtag, as the tests read them.
std::string Info(const std::string& name, const std::string& description, const std::string& tag)
{
    return name + "|" + description + "|" + tag;
}

TEST(GbkValues, AnObjectValueReadsTheSameInItsEventAndItsReplyAndASetValueComesBackInItsEvent)
{
    // The last object line is held back until replyObjectSetValue, so its event reports the name
    // just set, which is the second expected entry.
    SdkSetup sdk;
    // A name, a description with a code without a character, and a tag of
    // 240 bytes read into its 200-byte buffer.
    sdk.control = {
        {kRegistered, "objvalue 5 502 8 text " + Hex(kSeatOneGbk)},
        {"", "objvalue 5 502 11 text " + Hex("\xcb\xb5\xc3\xf7\xff")},  // 说明, FF
        {"", "objvalue 5 502 13 text " + Hex(Repeat(kZhangGbk, 120))},
        {"", "object 5 502 3 0 0 0 0"},
        {"recv replyObjectSetValue(", "object 5 502 3 0 0 0 0"},
    };
    // The second set goes to object 501, which no watched event reports; its four-byte character
    // has no GBK form.
    const std::string script = std::string("wait initiateQiullgateDelegate\n") + kInitLogLevel4 +
                               "wait notifyObjectEvent\nwait notifyObjectEvent\nwait notifyObjectEvent\n"
                               "call objectGetValue 2 5 502 8 1\nwait replyObjectGetValue\n"
                               "call objectGetValue 3 5 502 11 1\nwait replyObjectGetValue\n"
                               "call objectGetValue 4 5 502 13 1\nwait replyObjectGetValue\n"
                               "call objectSetValue 5 5 502 8 1 " +
                               ScriptText(kSeatTwoUtf8) +
                               "\nwait replyObjectSetValue\n"
                               "call objectSetValue 6 5 501 13 1 " +
                               ScriptText("x\xf0\x9f\x98\x80") +
                               "\nwait replyObjectSetValue\n"
                               "wait notifyObjectEvent\nwait notifyObjectEvent\nwait notifyObjectEvent\n" +
                               kLogoutEnd;
    TempDir dir;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();

    // The FF after the two characters is one '?'. The tag's 120 GBK characters are 240 bytes; the
    // SDK writes 199 of its 200, 99 whole characters and half of one, and the half is dropped.
    const std::string description = "\xe8\xaf\xb4\xe6\x98\x8e?";
    const std::string tag = Repeat(kZhangUtf8, 99);
    const std::vector<std::string> expected = {Info(kSeatOneUtf8, description, tag),
                                               Info(kSeatTwoUtf8, description, tag)};
    // Each value must read the same in its event as in its get-value reply, the repair and the cut
    // included.
    EXPECT_EQ(ObjectNames(run), expected) << run.Dump();
    const std::vector<std::string> replies = run.All("recv replyObjectGetValue(");
    ASSERT_EQ(replies.size(), 3u) << run.Dump();
    EXPECT_EQ(CallArgs(replies[0]).at(3), kSeatOneUtf8);
    EXPECT_EQ(CallArgs(replies[1]).at(3), description);
    EXPECT_EQ(CallArgs(replies[2]).at(3), tag);

    // The set value goes to the SDK in GBK; what has no GBK form is '?'.
    EXPECT_GE(run.Journal("CVAPI_ObjectSetValue 5 502 8 text \"" + kSeatTwoGbk + "\" = 0"), 0) << run.Dump();
    // The single character that has no GBK form becomes one '?', so "x" plus it reaches the SDK as
    // "x?".
    EXPECT_GE(run.Journal("CVAPI_ObjectSetValue 5 501 13 text \"x?\" = 0"), 0) << run.Dump();
    // Each repair logs once, naming its handler and object; the count is of codes on the way in
    // and of characters on the way out.
    for (const char* line :
         {"CCorvaneConnect::OnObjectEventNotify: 1 codes are not GBK, sent as '?'! objectType:5, objectId:502",
          "CCorvaneConnect::doObjectGetValue: 1 codes are not GBK, sent as '?'! objectType:5, objectId:502, "
          "infoname:11",
          "CCorvaneConnect::doObjectSetValue: 1 characters have no GBK form, sent as '?'! objectType:5, "
          "objectId:501, infoname:13"})
        EXPECT_GE(run.Log(line), 0) << line << "\n" << run.Dump();
    EXPECT_GE(run.Out("quillgate exit 0"), 0) << run.Dump();
}

TEST(GbkValues, AVideoCallTextGoesAsGbkAndComesBackAsUtf8)
{
    SdkSetup sdk;
    // The second text puts F8 A1, a code without a character, between kZhangSanGbk and kAhGbk, so
    // one '?' is expected there.
    sdk.control = {{kRegistered, "videocall 1 2001 0 0 0 " + Hex(kZhangSanGbk)},
                   {"", "videocall 2 2001 0 0 0 " + Hex(kZhangSanGbk + "\xf8\xa1" + kAhGbk)}};
    // The em dash and middle dot sent in UTF-8 must reach the SDK as A1 AA and A1 A4; the script
    // waits for that journal entry before logging out.
    const std::string script = std::string("wait initiateQiullgateDelegate\n") + kInitLogLevel4 +
                               "wait notifyVideoCallEvent\nwait notifyVideoCallEvent\n"
                               "call videoCallControl 2 1 2001 0 0 0 " +
                               ScriptText(kZhangSanUtf8 + "\xe2\x80\x94\xc2\xb7") + "\n" +
                               qgtest::JournalWait(1, "CVAPI_VideoCallControl") + kLogoutEnd;
    TempDir dir;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();

    EXPECT_GE(run.Journal("CVAPI_VideoCallControl 1 2001 0 0 0 \"" + kZhangSanGbk + "\xa1\xaa\xa1\xa4\" = 0"), 0)
        << run.Dump();
    // Asynchronous calls: the gateway may take them in either order.
    std::map<std::string, std::string> texts;
    // Argument 2 carries the 1 or 2 of the videocall lines and keys each text whatever the arrival
    // order.
    for (const std::string& line : run.All("recv notifyVideoCallEvent(")) {
        const std::vector<std::string> args = CallArgs(line);
        texts[args.at(2)] = args.at(7);
    }
    const std::map<std::string, std::string> expected = {{"1", kZhangSanUtf8}, {"2", kZhangSanUtf8 + "?" + kAhUtf8}};
    EXPECT_EQ(texts, expected) << run.Dump();
    EXPECT_GE(run.Log("CCorvaneConnect::OnVideoCallEvent: 1 codes are not GBK, sent as '?'! userid:2001"), 0)
        << run.Dump();
}

// User 2001 of the stand-in's own world has a device of type 1.
TEST(GbkValues, BuffersOfADeviceOneUserKeepTheCharacterAfterACodeWithoutOne)
{
    SdkSetup sdk;
    // F8 A1 and FE FE are codes without a character; the character after each must still come
    // through intact.
    sdk.control = {{kRegistered, "buffer 2001 " + Hex("\xf8\xa1" + kAhGbk + "x")},
                   {"", "bufferex 2001 " + Hex("\xfe\xfe" + kAhGbk) + " 7 8 9"}};
    const std::string script = std::string("wait initiateQiullgateDelegate\n") + kInitLogLevel4 +
                               "wait notifyTransBuffer\nwait notifyTransBufferEx\n"
                               // The browser's dashes and middle dot, a character GB2312 lacks,
                               // and bytes that are not UTF-8 before a character.
                               "call transBuffer 2 2001 " +
                               ScriptText("\xe2\x80\x94\xe2\x80\x94\xc2\xb7\xe9\x95\x95") +
                               "\nwait replyTransBuffer\n" + "call transBuffer 3 2001 " +
                               ScriptText("\xf8\xa1" + kAhUtf8) + "\nwait replyTransBuffer\n" + kLogoutEnd;
    TempDir dir;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();

    // Without '(' the prefix matches both notifyTransBuffer and notifyTransBufferEx lines;
    // argument 3 holds the text in both.
    const std::vector<std::string> up = run.All("recv notifyTransBuffer");
    ASSERT_EQ(up.size(), 2u) << run.Dump();
    EXPECT_EQ(CallArgs(up[0]).at(3), "?" + kAhUtf8 + "x");
    EXPECT_EQ(CallArgs(up[1]).at(3), "?" + kAhUtf8);
    EXPECT_GE(run.Log("CCorvaneConnect::OnTransBuffer: 1 codes are not GBK, sent as '?'! userid:2001"), 0)
        << run.Dump();
    EXPECT_GE(run.Log("CCorvaneConnect::OnTransBufferEx: 1 codes are not GBK, sent as '?'! userid:2001"), 0)
        << run.Dump();

    // Eight bytes: two dashes and the dot at two bytes each, then E9 46, a GBK code outside
    // GB2312. The number after the bytes is their count: 8 here, and 4 below for two '?' and
    // kAhGbk.
    const std::string dashes = "\xa1\xaa\xa1\xaa\xa1\xa4\xe9\x46";
    EXPECT_GE(run.Journal("CVAPI_TransBuffer 2001 " + JournalBytes(dashes) + " 8 = 0"), 0) << run.Dump();
    EXPECT_GE(run.Journal("CVAPI_TransBuffer 2001 " + JournalBytes("??" + kAhGbk) + " 4 = 0"), 0) << run.Dump();
    // This count belongs to the second call: F8 and A1 are not UTF-8, each becomes one '?', hence
    // 2. Every character of the first call has a GBK form.
    EXPECT_GE(run.Log("CCorvaneConnect::doTransBuffer: 2 characters have no GBK form, sent as '?'! userid:2001"), 0)
        << run.Dump();
    // Reads the result of the transBuffer call with id 2, which must be 0.
    EXPECT_EQ(qgtest::CallResult(run, "transBuffer(2, 2001, "), "0") << run.Dump();
}

}  // namespace
