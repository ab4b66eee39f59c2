// Requests carried to the SDK, end to end: the real quillgate between the
// stand-in gateway and the stand-in SDK. Objects and their events, SDK
// options, SDK control whole and in pieces, user state, user info,
// recording and video calls. Every wait is bounded.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "tests/e2e/call_result.h"
#include "tests/support/case_names.h"
#include "tests/support/gateway_run.h"
#include "util/base64.h"

using qgtest::CallArgs;
using qgtest::GatewayRun;
using qgtest::kLogoutEnd;
using qgtest::RunGateway;
using qgtest::ScriptText;
using qgtest::SdkSetup;
using qgtest::TempDir;

namespace {

// The general parameters each script in the first five tests sends right after the delegate comes
// up and before any request, so those runs start from the same settings; the throwing test at the
// end sets its own debug level instead.
const char kInit[] = "call setGeneralParam 1 1 \"{\\\"debuglevel\\\":4,\\\"h5handlestreamtype\\\":2}\"\n";

// Counts the printed lines that All returns for prefix. The tests use it to prove that a reply
// went out exactly once, or not at all, which a search for a single line could not show.
int CountOut(const GatewayRun& run, const std::string& prefix)
{
    return static_cast<int>(run.All(prefix).size());
}

TEST(SdkRequests, ObjectsAnswerWithTheSdksValuesAndEventsComeInOrder)
{
    TempDir dir;
    SdkSetup sdk;
    // Each pair ties a line the gateway prints to what the SDK does next. The id-list reply sets
    // off the event on object 4/10, and that event's notification sets off the one on type 5. This
    // fixes the order of the six notifications checked below.
    sdk.control = {{"recv replyObjectGetIdList(", "object 4 10 3 1 2 3 4 6e6f7465"},
                   {"recv notifyObjectEvent(\"standin-session\", 4, 10, 3,", "object 5 -1 2 0 0 0 0"}};
    // objectControl and the objectGetIdList on type 99 are not waited for, since neither gets a
    // reply. The six notifyObjectEvent waits cover the three notifications of each event.
    const std::string script = std::string("wait initiateQiullgateDelegate\n") + kInit +
                               "call objectControl 2 4 10 2 11 12 13 14 \"op\"\n"
                               "call objectSetValue 3 5 501 9 0 \"42\"\n"
                               "wait replyObjectSetValue\n"
                               "call objectGetValue 4 5 501 9 0\n"
                               "wait replyObjectGetValue\n"
                               "call objectGetValue 5 5 501 12 0\n"
                               "wait replyObjectGetValue\n"
                               "call objectGetValue 6 5 502 8 1\n"
                               "wait replyObjectGetValue\n"
                               "call objectGetIdList 7 99\n"
                               "call objectGetIdList 8 5\n"
                               "wait replyObjectGetIdList\n"
                               "wait notifyObjectEvent\nwait notifyObjectEvent\nwait notifyObjectEvent\n"
                               "wait notifyObjectEvent\nwait notifyObjectEvent\nwait notifyObjectEvent\n" +
                               kLogoutEnd;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    // Every check below reads what the run recorded, so a run that did not end with status 0 stops
    // the test here with its dump.
    ASSERT_EQ(run.status, 0) << run.Dump();

    // objectControl answers only in its return value. The journal line then shows that the SDK got
    // the same six numbers and the text.
    EXPECT_EQ(qgtest::CallResult(run, "objectControl(2, 4, 10, 2, 11, 12, 13, 14, \"op\")"), "0") << run.Dump();
    EXPECT_GE(run.Journal("CVAPI_ObjectControl 4 10 2 11 12 13 14 \"op\" = 0"), 0);
    // Value type 9 makes the script's text "42" reach the SDK as the int 42. The get on 501/9
    // below then returns that same value.
    EXPECT_GE(run.Journal("CVAPI_ObjectSetValue 5 501 9 int 42 = 0"), 0);
    EXPECT_GE(run.Out("recv replyObjectSetValue(\"standin-session\", 3, 0) -> 0"), 0) << run.Dump();
    EXPECT_GE(run.Out("recv replyObjectGetValue(\"standin-session\", 4, 0, \"42\") -> 0"), 0) << run.Dump();
    // An int the SDK does not have: -1, with the SDK's code (8).
    EXPECT_EQ(qgtest::CallResult(run, "objectGetValue(5, 5, 501, 12, 0)"), "8") << run.Dump();
    EXPECT_GE(run.Out("recv replyObjectGetValue(\"standin-session\", 5, 8, \"-1\") -> 0"), 0) << run.Dump();
    // A text value is GBK, converted as the object event converts it: the
    // same name as in the queue's info below.
    EXPECT_GE(run.Out("recv replyObjectGetValue(\"standin-session\", 6, 0, "
                      "\"\xe5\x94\xae\xe5\x90\x8e\xe6\x9c\x8d\xe5\x8a\xa1\")"),
              0)
        << run.Dump();
    // A type without objects: 21 and no reply; a list otherwise.
    EXPECT_EQ(qgtest::CallResult(run, "objectGetIdList(7, 99)"), "21") << run.Dump();
    // One id-list reply in all: call 7 on type 99 gets none, so the only reply is call 8's,
    // listing both objects of type 5.
    EXPECT_EQ(CountOut(run, "recv replyObjectGetIdList("), 1) << run.Dump();
    EXPECT_GE(run.Out("recv replyObjectGetIdList(\"standin-session\", 8, 0, \"{\\\"jsonbuf\\\":[501,502]}\") -> 0"), 0)
        << run.Dump();

    // The event on the area: its info, its status, the event itself; then
    // the queue list's update: the info of each queue (501 with the priority
    // set above), then the event.
    const std::vector<std::string> events = run.All("recv notifyObjectEvent(");
    // Three notifications for the area's event and three for the queue list's, in the order the
    // control pairs set them off.
    ASSERT_EQ(events.size(), 6u) << run.Dump();
    // Each row holds the arguments of one notification: session, object type, object id, event
    // type, four parameters and the text. The last row's event carries an empty text.
    const std::vector<std::vector<std::string>> expected = {
        {"standin-session", "4", "10", "0", "0", "0", "0", "0",
         "{\"attribute\":2,\"description\":\"\xe6\xac\xa2\xe8\xbf\x8e\xe6\x9d\xa5\xe7\x94\xb5\",\"flags\":1,"
         "\"inttag\":100,\"objectname\":\"\xe5\xae\xa2\xe6\x9c\x8d\xe4\xb8\xad\xe5\xbf\x83\",\"priority\":5,"
         "\"stringtag\":\"VIP\"}"},
        {"standin-session", "4", "10", "-1", "0", "0", "0", "0",
         "{\"agentcount\":1,\"guestcount\":3,\"queuecount\":2,\"queueusercount\":2}"},
        {"standin-session", "4", "10", "3", "1", "2", "3", "4", "note"},
        {"standin-session", "5", "501", "0", "0", "0", "0", "0",
         "{\"attribute\":0,\"description\":\"\",\"flags\":0,\"inttag\":0,\"objectname\":"
         "\"\xe5\x94\xae\xe5\x89\x8d\xe5\x92\xa8\xe8\xaf\xa2\",\"priority\":42,\"stringtag\":\"\"}"},
        {"standin-session", "5", "502", "0", "0", "0", "0", "0",
         "{\"attribute\":0,\"description\":\"\",\"flags\":0,\"inttag\":0,\"objectname\":"
         "\"\xe5\x94\xae\xe5\x90\x8e\xe6\x9c\x8d\xe5\x8a\xa1\",\"priority\":2,\"stringtag\":\"\"}"},
        {"standin-session", "5", "-1", "2", "0", "0", "0", "0", ""},
    };
    // CallArgs splits a printed call into its arguments, so each notification is compared field by
    // field, and a mismatch names the line.
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(CallArgs(events[i]), expected[i]) << events[i];
    // The gateway's log shows the callback the SDK invoked, with the event's four parameters and
    // its text as they arrived.
    EXPECT_GE(run.Log("invoke OnCorvaneObjectEventNotifyCallBack(objectType:4, objectid:10, evenType:3, param1:1, "
                      "param2:2, param3:3, param4:4, strparam:note)"),
              0)
        << run.Dump();
}

TEST(SdkRequests, OptionsBothWaysAndTheLogOptionWithoutReplyOrLine)
{
    TempDir dir;
    // Option 135's set is not waited for because it gets no reply. The get of option 999 asks for
    // an option the script never sets.
    const std::string script = std::string("wait initiateQiullgateDelegate\n") + kInit +
                               "call setSDKOptionString 2 300 \"hello\"\n"
                               "wait replySetSDKOptionString\n"
                               "call getSDKOptionString 3 300\n"
                               "wait replyGetSDKOptionString\n"
                               "call setSDKOptionInt 4 301 77\n"
                               "wait replySetSDKOptionInt\n"
                               "call getSDKOptionInt 5 301\n"
                               "wait replyGetSDKOptionInt\n"
                               "call setSDKOptionString 6 135 \"straight into the log\"\n"
                               "call getSDKOptionInt 7 999\n"
                               "wait replyGetSDKOptionInt\n" +
                               kLogoutEnd;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60);
    ASSERT_EQ(run.status, 0) << run.Dump();
    for (const char* line : {
             "recv replySetSDKOptionString(\"standin-session\", 2, 0) -> 0",
             "recv replyGetSDKOptionString(\"standin-session\", 3, 0, 300, \"hello\") -> 0",
             "recv replySetSDKOptionInt(\"standin-session\", 4, 0) -> 0",
             "recv replyGetSDKOptionInt(\"standin-session\", 5, 0, 301, 77) -> 0",
             // An option never set: the SDK's code and the preset -1.
             "recv replyGetSDKOptionInt(\"standin-session\", 7, 9, 999, -1) -> 0",
         })
        EXPECT_GE(run.Out(line), 0) << line << "\n" << run.Dump();
    // Option 135 still answers the call itself with 0, though no reply follows; the single
    // setSDKOptionString reply counted next is call 2's.
    EXPECT_EQ(qgtest::CallResult(run, "setSDKOptionString(6, 135, \"straight into the log\")"), "0") << run.Dump();
    EXPECT_EQ(CountOut(run, "recv replySetSDKOptionString("), 1) << run.Dump();
    // Its text lands in the SDK's log, while the gateway's log has no doSetSDKOptionString line
    // for 135, as it does for option 300.
    EXPECT_GE(qgtest::Find(run.sdkLog, "straight into the log"), 0) << run.Dump();
    EXPECT_LT(run.Log("invoke CCorvaneConnect::doSetSDKOptionString: optName:135"), 0) << run.Dump();
    EXPECT_GE(run.Log("invoke CCorvaneConnect::doSetSDKOptionString: optName:300, optVal:hello, ret:0"), 0);
}

// A piece of a split SDK-control request.
std::string Piece(const std::string& content, int index, int flag, const std::string& uuid)
{
    // spliceflag 1 marks the request as a piece. In the scripts here, index counts from 1 and flag
    // 1 goes on a uuid's last piece. ScriptText turns the JSON into a script argument.
    return ScriptText("{\"content\":\"" + content + "\",\"flag\":" + std::to_string(flag) +
                      ",\"index\":" + std::to_string(index) + ",\"spliceflag\":1,\"uuid\":\"" + uuid + "\"}");
}

TEST(SdkRequests, SdkControlWholeAndInPiecesReachesTheSdkOnceAndAnswersEveryPiece)
{
    // The request is 327 bytes: 25 before the 300 p's and 2 after. Its base64 is therefore 109 × 4
    // = 436 characters, so pieces a, b and c take 100, 200 and the last 136.
    const std::string request = "{\"cmd\":\"record\",\"param\":\"" + std::string(300, 'p') + "\"}";
    const std::string b64 = Base64Encode(request.data(), request.size());
    const std::string a = b64.substr(0, 100), b = b64.substr(100, 200), c = b64.substr(300);
    TempDir dir;
    // Call 2 is whole. Calls 3 to 6 share uuid U-9, and only the three accepted pieces are waited
    // for, since refused calls get no reply.
    const std::string script =
        std::string("wait initiateQiullgateDelegate\n") + kInit + "call sdkControl 2 7 \"{\\\"a\\\":1}\"\n" +
        "wait replySDKControl\n"
        // A first piece with the wrong index: refused; the right one is then taken.
        "call sdkControl 3 8 " +
        Piece(a, 2, 0, "U-9") + "\n" + "call sdkControl 4 8 " + Piece(a, 1, 0, "U-9") + "\n" + "call sdkControl 5 8 " +
        Piece(b, 2, 0, "U-9") + "\n" + "call sdkControl 6 8 " + Piece(c, 3, 1, "U-9") + "\n" +
        "wait replySDKControl\nwait replySDKControl\nwait replySDKControl\n"
        // Not base64: refused, nothing sent.
        "call sdkControl 7 8 " +
        Piece("e30*", 1, 1, "U-10") + "\n" + kLogoutEnd;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60);
    ASSERT_EQ(run.status, 0) << run.Dump();

    // The whole request is answered with its own control code, 7, and error code 0.
    EXPECT_GE(run.Out("recv replySDKControl(\"standin-session\", 2, 0, \"{\\\"ctrlcode\\\":7,\\\"errorcode\\\":0}\")"),
              0)
        << run.Dump();
    // Calls 3 and 7 must have been made before their return values are read.
    ASSERT_GE(run.Out("call sdkControl(3, 8, "), 0) << run.Dump();
    ASSERT_GE(run.Out("call sdkControl(7, 8, "), 0) << run.Dump();
    // Both refused calls return 21, and neither is answered with a reply.
    EXPECT_EQ(qgtest::CallResult(run, "sdkControl(3, 8, "), "21");
    EXPECT_EQ(qgtest::CallResult(run, "sdkControl(7, 8, "), "21");
    // Each accepted piece gets its own reply with code 8, including the first two, before the
    // request is whole.
    for (int id : {4, 5, 6})
        EXPECT_GE(run.Out("recv replySDKControl(\"standin-session\", " + std::to_string(id) +
                          ", 0, \"{\\\"ctrlcode\\\":8,\\\"errorcode\\\":0}\") -> 0"),
                  0)
            << id << "\n"
            << run.Dump();
    // Four replies: call 2's, and one for each of pieces 4, 5 and 6.
    EXPECT_EQ(CountOut(run, "recv replySDKControl("), 4) << run.Dump();
    // The 19 characters compared are exactly "CVAPI_SDKControl 8 ", so this counts every code-8
    // request the SDK saw. The pieces must reach it once, joined.
    int sent = 0;
    for (const std::string& line : run.journal)
        sent += line.compare(0, 19, "CVAPI_SDKControl 8 ") == 0;
    EXPECT_EQ(sent, 1);
    // The joined pieces decode back to the original request, which reaches the SDK with an answer
    // buffer of 1024 bytes.
    EXPECT_GE(run.Journal("CVAPI_SDKControl 8 \"{\\\"cmd\\\":\\\"record\\\",\\\"param\\\":\\\"" +
                          std::string(300, 'p') + "\\\"}\" out 1024 = 0"),
              0);
}

TEST(SdkRequests, UserStateUserInfoRecordingAndVideoCallsCarryTheSdksValues)
{
    TempDir dir;
    SdkSetup sdk;
    // The record-control reply sets off a record event, and that event's notification sets off a
    // video call event.
    sdk.control = {{"recv replyStreamRecordCtrlEx(", "record 2001 1 612e6d7034 10 2 3 75"},
                   {"recv notifyStreamRecordEx(", "videocall 1 2001 0 4 5 c0eecbc4"}};
    // videoCallControl is not waited for, because it gets no reply, as the last check confirms.
    const std::string script = std::string("wait initiateQiullgateDelegate\n") + kInit +
                               "call queryUserState 2 2001 16 1\n"
                               "wait replyQueryUserState\n"
                               "call queryUserState 3 2001 17 0\n"
                               "wait replyQueryUserState\n"
                               "call queryUserState 4 4242 17 0\n"
                               "wait replyQueryUserState\n"
                               "call userInfoControl 5 2001 8 1 2 \"v\"\n"
                               "wait replyUserInfoControl\n"
                               "call videoCallControl 6 1 2001 0 4 5 \"call\"\n"
                               "call streamRecordCtrlEx 7 2001 true 3 4 \"rec\"\n"
                               "wait replyStreamRecordCtrlEx\n"
                               "wait notifyStreamRecordEx\n"
                               "wait notifyVideoCallEvent\n" +
                               kLogoutEnd;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();
    // Info type 16 comes back as an address and 17 as a number. The unknown user 4242 gets the
    // SDK's code 7 with -1.
    for (const char* line : {
             "recv replyQueryUserState(\"standin-session\", 2, 0, 2001, 16, \"192.168.1.20\") -> 0",
             "recv replyQueryUserState(\"standin-session\", 3, 0, 2001, 17, \"3\") -> 0",
             "recv replyQueryUserState(\"standin-session\", 4, 7, 4242, 17, \"-1\") -> 0",
             "recv replyUserInfoControl(\"standin-session\", 5, 0) -> 0",
             "recv replyStreamRecordCtrlEx(\"standin-session\", 7, 0) -> 0",
             // The record event's stream comes before its user; the text of a
             // video call arrives as UTF-8.
             "recv notifyStreamRecordEx(\"standin-session\", 1, 2001, \"a.mp4\", 10, 2, 3) -> 0",
             "recv notifyVideoCallEvent(\"standin-session\", 0, 1, 2001, 0, 4, 5, \"\xe6\x9d\x8e\xe5\x9b\x9b\") -> 0",
         })
        EXPECT_GE(run.Out(line), 0) << line << "\n" << run.Dump();
    // videoCallControl answers only in its return value.
    EXPECT_EQ(qgtest::CallResult(run, "videoCallControl(6, 1, 2001, 0, 4, 5, \"call\")"), "0") << run.Dump();
    EXPECT_GE(run.Journal("CVAPI_UserInfoControl 2001 8 1 2 \"v\" = 0"), 0);
    EXPECT_GE(run.Journal("CVAPI_VideoCallControl 1 2001 0 4 5 \"call\" = 0"), 0);
    // The script's true reaches the SDK as 1.
    EXPECT_GE(run.Journal("CVAPI_StreamRecordCtrlEx 2001 1 3 4 \"rec\" = 0"), 0);
    EXPECT_EQ(CountOut(run, "recv replyVideoCallControl("), 0);
}

// ---- fixed-size texts the SDK writes ----

// How much of its buffer of N bytes the SDK fills with text: all of it
// (no room for a NUL), all but one byte, or none.
struct FillCase {
    // name labels the case in the generated test name.
    const char* name;
    int lessThanTheBuffer;  // text bytes = N - this; -1: none at all
};
QG_PRINT_CASE_BY_NAME(FillCase)

const FillCase kFillCases[] = {
    {"the SDK fills the whole buffer", 0},
    {"the SDK leaves one byte for its NUL", 1},
    {"the SDK writes no text", -1},
};

// Each case sets how much text the SDK writes. Written gives what the SDK puts in the buffer, and
// Read gives what the gateway must receive of it.
class SdkTextOutputs : public ::testing::TestWithParam<FillCase>
{
protected:
    // What the SDK writes into a buffer of n bytes, each byte c.
    std::string Written(size_t n, char c) const
    {
        const int less = GetParam().lessThanTheBuffer;
        // With n = 200: a case of 0 gives 200 bytes, 1 gives 199, and -1 gives none.
        return less < 0 ? std::string() : std::string(n - static_cast<size_t>(less), c);
    }
    // What the gateway must get of it: never the buffer's last byte.
    std::string Read(size_t n, char c) const
    {
        const std::string written = Written(n, c);
        // Only a full buffer loses a byte: 200 bytes written into 200 are read as 199, 199 stay
        // 199, and an empty text stays empty.
        return written.size() < n ? written : written.substr(0, n - 1);
    }
    // An empty text becomes "-" so each scenario line still has its value field.
    static std::string Hex(const std::string& text) { return text.empty() ? "-" : qgtest::Hex(text); }
};

TEST_P(SdkTextOutputs, ReachTheGatewayAtMostOneByteShorterThanTheBufferTheSdkIsTold)
{
    // Object value and user state 200 bytes, object name 100, description
    // and string tag 200, SDK control answer and option text 1024.
    TempDir dir;
    SdkSetup sdk;
    // Each scenario line tells the SDK what text to put in the buffer of one query; the sizes are
    // those listed in the comment above.
    sdk.scenario = "objvalue 5 501 8 text " + Hex(Written(200, 'a')) + "\nobjvalue 4 10 8 text " +
                   Hex(Written(100, 'n')) + "\nobjvalue 4 10 11 text " + Hex(Written(200, 'd')) +
                   "\nobjvalue 4 10 13 text " + Hex(Written(200, 's')) + "\nuserstate 2001 18 text " +
                   Hex(Written(200, 'u')) + "\nsdkanswer 9 " + Hex(Written(1024, 'c')) + "\noption 300 text " +
                   Hex(Written(1024, 'o')) + "\n";
    // The option reply sets off an event on object 4/10, whose info notification carries the name,
    // description and string tag as JSON.
    sdk.control = {{"recv replyGetSDKOptionString(", "object 4 10 3 0 0 0 0"}};
    const std::string script = std::string("wait initiateQiullgateDelegate\n") + kInit +
                               "call objectGetValue 2 5 501 8 1\n"
                               "wait replyObjectGetValue\n"
                               "call queryUserState 3 2001 18 1\n"
                               "wait replyQueryUserState\n"
                               "call sdkControl 4 9 \"{}\"\n"
                               "wait replySDKControl\n"
                               "call getSDKOptionString 5 300\n"
                               "wait replyGetSDKOptionString\n"
                               "wait notifyObjectEvent\nwait notifyObjectEvent\nwait notifyObjectEvent\n" +
                               kLogoutEnd;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();

    // Returns the first printed line for op, split into arguments, or an empty list when op never
    // came. A missing reply then fails the comparison instead of indexing past out.
    const auto reply = [&](const std::string& op) {
        const int at = run.Out("recv " + op + "(");
        return at < 0 ? std::vector<std::string>() : CallArgs(run.out[static_cast<size_t>(at)]);
    };
    EXPECT_EQ(reply("replyObjectGetValue"), (std::vector<std::string>{"standin-session", "2", "0", Read(200, 'a')}));
    EXPECT_EQ(reply("replyQueryUserState"),
              (std::vector<std::string>{"standin-session", "3", "0", "2001", "18", Read(200, 'u')}));
    EXPECT_EQ(reply("replySDKControl"), (std::vector<std::string>{"standin-session", "4", "0", Read(1024, 'c')}));
    EXPECT_EQ(reply("replyGetSDKOptionString"),
              (std::vector<std::string>{"standin-session", "5", "0", "300", Read(1024, 'o')}));

    // The first notification must be the info one (event type 0), with nine arguments and its JSON
    // last.
    const std::vector<std::string> info = reply("notifyObjectEvent");
    ASSERT_EQ(info.size(), 9u) << run.Dump();
    EXPECT_EQ(info[3], "0") << "not the object's info";
    Json::Value json;
    ASSERT_TRUE(Json::Reader().parse(info[8], json)) << info[8];
    EXPECT_EQ(json["objectname"].asString(), Read(100, 'n'));
    EXPECT_EQ(json["description"].asString(), Read(200, 'd'));
    EXPECT_EQ(json["stringtag"].asString(), Read(200, 's'));
}

INSTANTIATE_TEST_SUITE_P(Fills, SdkTextOutputs, ::testing::ValuesIn(kFillCases), qgtest::ByName());

}  // namespace

// The SDK throwing inside a served request, as the media library did when
// it could not start its thread: the gateway gets -1, not Ice's
// UnknownException, a level-16 line names the operation, and the request
// goes through once the SDK no longer throws.
TEST(SdkRequests, AnSdkCallThatThrowsFailsItsRequestWithALineAndTheSessionGoesOn)
{
    struct Case {
        const char* name;
        const char* request;  // script call that the SDK fails, then the same with the next id
        const char* again;
        const char* printed;   // the first as the gateway prints it
        const char* line;      // quillgate's log line
        const char* reply;     // the gateway operation that answers
        const char* answered;  // the answer to the second one
    };
    // The first case makes the SDK throw a std::exception, and the second something that is not
    // one. Their log lines differ accordingly.
    const Case cases[] = {
        {"a std::exception", "getSDKOptionInt 5 301", "getSDKOptionInt 6 301", "getSDKOptionInt(5, 301)",
         "rpc getSDKOptionInt fail: stand-in CVAPI_GetSDKOption throws", "replyGetSDKOptionInt",
         "recv replyGetSDKOptionInt(\"standin-session\", 6, 0, 301, 7)"},
        {"something else", "sdkControl 7 9 \"{}\"", "sdkControl 8 9 \"{}\"", "sdkControl(7, 9, \"{}\")",
         "rpc sdkControl fail: unknown exception", "replySDKControl",
         "recv replySDKControl(\"standin-session\", 8, 0, "},
    };
    SdkSetup sdk;
    // One throw line for each case's SDK function. The test expects the first call of each to fail
    // and the retry that follows to go through.
    sdk.scenario = "throw CVAPI_GetSDKOption std 1\n"
                   "throw CVAPI_SDKControl other 1\n";
    // Only level-16 lines are kept.
    std::string script = "wait initiateQiullgateDelegate\n"
                         "call setGeneralParam 1 1 \"{\\\"debuglevel\\\":16}\"\n"
                         "call setSDKOptionInt 2 301 7\n"
                         "wait replySetSDKOptionInt\n";
    // Each case runs the failing call and its retry with a single wait; the failing call gets no
    // reply, as the count below checks.
    for (const Case& c : cases)
        script += std::string("call ") + c.request + "\ncall " + c.again + "\nwait " + c.reply + "\n";
    TempDir dir;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script + kLogoutEnd, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qgtest::CallResult(run, c.printed), "-1") << run.Dump();
        EXPECT_GE(run.Log(c.line), 0) << run.Dump();
        // The retry's answer: option 301 reads the 7 set at the start of the script.
        EXPECT_GE(run.Out(c.answered), 0) << run.Dump();
        EXPECT_EQ(CountOut(run, std::string("recv ") + c.reply + "("), 1) << run.Dump();
    }
}
