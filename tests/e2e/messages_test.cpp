// Text messages, transparent buffers and JSON events end to end: the real
// quillgate between the stand-in gateway and the stand-in SDK, with the
// bytes checked in the SDK's journal and at the gateway. Every wait is
// bounded.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/call_result.h"
#include "tests/support/case_names.h"
#include "tests/support/gateway_run.h"
#include "tests/support/text_samples.h"
#include "util/base64.h"
#include "util/json_writer.h"

using qgtest::CallArgs;
using qgtest::GatewayRun;
using qgtest::Hex;
using qgtest::JournalBytes;
using qgtest::kInitLogLevel4;
using qgtest::kLogoutEnd;
using qgtest::kZhangSanGbk;
using qgtest::kZhangSanUtf8;
using qgtest::RunGateway;
using qgtest::ScriptText;
using qgtest::SdkSetup;
using qgtest::TempDir;

namespace {

// Runs the real quillgate in scripted sessions and checks what reaches the SDK journal, the
// gateway's printed output and the SDK log. The tests cover text and buffer conversion per user,
// outgoing buffers and events cut into pieces, incoming browser pieces joined or refused, bad
// input, two users at once and bursts of texts. Each test builds a script of wait and call lines
// and, where the SDK must send something, an SdkSetup whose control entries fire after a trigger
// line. RunGateway plays it all, and the test then reads run.journal, run.out and run.sdkLog.
// Tests that send or expect pieces start with this setGeneralParam call instead of kInitLogLevel4.
const char kInitSplit[] = "call setGeneralParam 1 1 \"{\\\"debuglevel\\\":4,\\\"sdkfunction\\\":8}\"\n";

// Builds one wait line per expected callback, so a script can wait for n arrivals of the same
// operation; n of zero gives an empty string.
std::string Waits(const std::string& op, int n)
{
    std::string lines;
    for (int i = 0; i < n; ++i)
        lines += "wait " + op + "\n";
    return lines;
}

// Counts the journal lines that begin with prefix. A prefix of "CVAPI_TransBuffer" also counts the
// TransBufferEx lines, while "CVAPI_TransBuffer " with its space counts only the plain form.
int CountJournal(const GatewayRun& run, const std::string& prefix)
{
    int n = 0;
    for (const std::string& line : run.journal)
        n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

std::string WriteFile(const TempDir& dir, const std::string& name, const std::string& bytes)
{
    // Writes in binary mode so no byte is changed on the way. The temporary stream is flushed and
    // closed at the end of this statement, before the path is returned and used after "@" in a
    // control line.
    std::ofstream(dir.File(name), std::ios::binary) << bytes;
    return dir.File(name);
}

// A browser piece as a script argument; bytes pass as they are, even a cut character.
std::string BrowserPiece(const std::string& content, int index, int flag)
{
    Json::Value piece(Json::objectValue);
    piece["content"] = content;
    // The tests use index from 1 upward and set flag to 1 only on the last piece.
    piece["flag"] = flag;
    piece["index"] = index;
    return ScriptText(cv::toStyledString(piece));
}

TEST(Messages, TextAndBuffersTravelBothWaysConvertedOnlyForGb2312Devices)
{
    TempDir dir;
    const std::string utf8 = "{\"m\":\"" + kZhangSanUtf8 + "\"}";
    const std::string gb = "{\"m\":\"" + kZhangSanGbk + "\"}";
    SdkSetup sdk;
    // The first entry fires on the first replyTransBufferEx, so every callback comes after the
    // sends. Users 2001 and 2011 get GB2312 bytes here, while 2002 and 2013 get UTF-8 bytes.
    sdk.control = {{"recv replyTransBufferEx(", "text 2001 1001 1 " + Hex("hi " + kZhangSanUtf8)},
                   {"", "buffer 2001 " + Hex(gb)},
                   {"", "buffer 2002 " + Hex(utf8)},
                   {"", "bufferex 2011 " + Hex(gb) + " 7 8 9"},
                   {"", "bufferex 2013 " + Hex(utf8) + " 7 8 9"}};
    const std::string script =
        std::string("wait initiateQiullgateDelegate\n") + kInitLogLevel4 + "call sendTextMessage 2 2001 true " +
        ScriptText("hi " + kZhangSanUtf8) + "\n" +
        "wait replySendTextMessage\n"
        "call transBuffer 3 2001 " +
        ScriptText(utf8) + "\n" + "call transBuffer 4 2002 " + ScriptText(utf8) + "\n" + "call transBufferEx 5 2012 " +
        ScriptText(utf8) + " 1 2 3\n" + "call transBufferEx 6 2013 " + ScriptText(utf8) + " 1 2 3\n" +
        Waits("replyTransBuffer", 2) + Waits("replyTransBufferEx", 2) + "wait notifySendTextMessage\n" +
        Waits("notifyTransBuffer", 2) + Waits("notifyTransBufferEx", 2) + kLogoutEnd;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();

    // To the SDK: text unconverted, buffers GB2312 for devices 1, 4, 8 only.
    EXPECT_GE(run.Journal("CVAPI_SendTextMessage 2001 1 \"hi " + kZhangSanUtf8 + "\" 9 = 0"), 0);
    // Users 2001 and 2012 get the UTF-8 input converted to GB2312, while 2002 and 2013 get it byte
    // for byte.
    EXPECT_GE(run.Journal("CVAPI_TransBuffer 2001 " + JournalBytes(gb) + " "), 0);
    EXPECT_GE(run.Journal("CVAPI_TransBuffer 2002 " + JournalBytes(utf8) + " "), 0);
    // The length field is the converted size gb.size(), not the size of the UTF-8 input.
    EXPECT_GE(run.Journal("CVAPI_TransBufferEx 2012 " + JournalBytes(gb) + " " + std::to_string(gb.size()) +
                          " 1 2 3 out = 0"),
              0);
    EXPECT_GE(run.Journal("CVAPI_TransBufferEx 2013 " + JournalBytes(utf8) + " "), 0);
    for (const char* line : {"recv replySendTextMessage(\"standin-session\", 2, 0) -> 0",
                             "recv replyTransBuffer(\"standin-session\", 3, 0) -> 0",
                             "recv replyTransBuffer(\"standin-session\", 4, 0) -> 0",
                             "recv replyTransBufferEx(\"standin-session\", 5, 0, 1) -> 0",
                             "recv replyTransBufferEx(\"standin-session\", 6, 0, 2) -> 0"})
        EXPECT_GE(run.Out(line), 0) << line << "\n" << run.Dump();

    // To the browser: UTF-8 for everyone.
    const std::vector<std::vector<std::string>> expected = {
        {"standin-session", "0", "2001", "1001", "true", "hi " + kZhangSanUtf8},
        {"standin-session", "0", "2001", utf8},
        {"standin-session", "0", "2002", utf8},
        {"standin-session", "0", "2011", utf8, "7", "8", "9"},
        {"standin-session", "0", "2013", utf8, "7", "8", "9"},
    };
    // Lines are collected one operation at a time in the same order as expected, so the order in
    // which the gateway delivered them does not matter.
    std::vector<std::string> got = run.All("recv notifySendTextMessage(");
    for (const char* op : {"recv notifyTransBuffer(", "recv notifyTransBufferEx("})
        for (const std::string& line : run.All(op))
            got.push_back(line);
    // Fails with a size mismatch before the loop, so the loop never indexes past expected.
    ASSERT_EQ(got.size(), expected.size()) << run.Dump();
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(CallArgs(got[i]), expected[i]) << got[i];
}

// The contents of a buffer's pieces at the gateway, checked and joined.
std::string JoinBufferPieces(const std::vector<std::string>& lines, size_t contentArg, std::vector<size_t>& sizes)
{
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        Json::Value piece;
        // contentArg is the position of the piece JSON among the call's arguments, which is 3 for
        // notifyTransBuffer and notifyTransBufferEx. EXPECT is used rather than ASSERT, so one bad
        // piece still lets the rest be checked and joined.
        EXPECT_TRUE(Json::Reader().parse(CallArgs(lines[i]).at(contentArg), piece)) << lines[i];
        // jsoncpp returns member names in sorted order, so this demands exactly these three keys
        // and no others.
        EXPECT_EQ(piece.getMemberNames(), (std::vector<std::string>{"content", "flag", "index"})) << lines[i];
        EXPECT_EQ(piece["index"].asInt(), static_cast<int>(i + 1)) << lines[i];
        // Only the last line may carry flag 1, so a single line must have flag 1.
        EXPECT_EQ(piece["flag"].asInt(), i + 1 == lines.size() ? 1 : 0) << lines[i];
        // The length of each piece is pushed in order, so the caller can compare the whole split.
        sizes.push_back(piece["content"].asString().size());
        joined += piece["content"].asString();
    }
    return joined;
}

std::string Filled(size_t n, char from)
{
    std::string s;
    // The value cycles through 60 consecutive characters starting at from. With 'A' that is 'A'
    // through '|', then 'A' again, so the bytes are not all the same.
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(from + i % 60);
    return s;
}

TEST(Messages, BuffersAndEventsReachTheBrowserIn6144BytePieces)
{
    // Base64 writes 4 characters per 3 bytes. 4605 bytes give 1535 groups, which is 6140
    // characters. 4608 bytes give exactly 6144. 4609 bytes give 6148, which is 6144 plus 4.
    TempDir dir;
    // Buffers whose base64 is one group below, exactly at, one group above a piece.
    const std::string below = Filled(4605, 'A'), at = Filled(4608, 'B'), above = Filled(4609, 'C');
    // Events one below, at, one above a piece, and two pieces and a byte.
    std::vector<std::string> events;
    for (size_t n : {6143, 6144, 6145, 12289}) {
        // The wrapper `{"t":"` and `"}` adds 8 bytes, so each event is exactly n bytes long. 6143
        // and 6144 stay whole, 6145 splits into 6144 and 1, and 12289 splits into 6144, 6144 and
        // 1, which makes 7 notifications.
        std::string json = "{\"t\":\"" + std::string(n - 8, 'e') + "\"}";
        events.push_back(json);
    }
    SdkSetup sdk;
    // The buffers come once the split setting is taken: after its call returned.
    sdk.control = {{"call getSDKOptionInt(90, 221)", "buffer 2002 @" + WriteFile(dir, "below", below)},
                   {"", "buffer 2002 @" + WriteFile(dir, "at", at)},
                   {"", "buffer 2002 @" + WriteFile(dir, "above", above)},
                   {"", "bufferex 2001 @" + WriteFile(dir, "gb", kZhangSanGbk + "!") + " 1 2 3"}};
    for (size_t i = 0; i < events.size(); ++i)
        sdk.control.push_back({"", "event 5 @" + WriteFile(dir, "event" + std::to_string(i), events[i])});
    // Four notifyTransBuffer waits cover one piece for below, one for at and two for above.
    const std::string script = std::string("wait initiateQiullgateDelegate\n") + kInitSplit +
                               "call getSDKOptionInt 90 221\n" + Waits("notifyTransBuffer", 4) +
                               "wait notifyTransBufferEx\n" + Waits("notifyCoreSDKEvent", 7) + kLogoutEnd;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();

    const std::vector<std::string> buffers = run.All("recv notifyTransBuffer(");
    ASSERT_EQ(buffers.size(), 4u) << run.Dump();
    const std::vector<std::pair<std::vector<std::string>, std::string>> groups = {
        {{buffers[0]}, below}, {{buffers[1]}, at}, {{buffers[2], buffers[3]}, above}};
    // The expected piece lengths follow the base64 sizes worked out above.
    const std::vector<std::vector<size_t>> wantSizes = {{6140}, {6144}, {6144, 4}};
    for (size_t g = 0; g < groups.size(); ++g) {
        std::vector<size_t> sizes;
        std::string decoded;
        // The joined base64 must decode back to the original bytes, so no group is lost or doubled
        // at a cut.
        ASSERT_TRUE(Base64Decode(JoinBufferPieces(groups[g].first, 3, sizes), decoded));
        EXPECT_EQ(decoded, groups[g].second);
        EXPECT_EQ(sizes, wantSizes[g]);
    }
    // The Ex form, converted before it is encoded.
    const std::vector<std::string> ex = run.All("recv notifyTransBufferEx(");
    ASSERT_EQ(ex.size(), 1u);
    std::vector<size_t> sizes;
    std::string decoded;
    ASSERT_TRUE(Base64Decode(JoinBufferPieces(ex, 3, sizes), decoded));
    // User 2001 gets its GBK bytes converted to UTF-8 before encoding, so the decoded text is the
    // UTF-8 form.
    EXPECT_EQ(decoded, kZhangSanUtf8 + "!");
    // Argument 4 is the first of the parameters 1 2 3 the SDK sent with the buffer.
    EXPECT_EQ(CallArgs(ex[0]).at(4), "1");

    // Events: whole up to 6144 bytes, else pieces under one identifier.
    const std::vector<std::string> ev = run.All("recv notifyCoreSDKEvent(");
    ASSERT_EQ(ev.size(), 7u) << run.Dump();
    // Events of up to 6144 bytes arrive as the event JSON itself, with no piece wrapper.
    EXPECT_EQ(CallArgs(ev[0]), (std::vector<std::string>{"standin-session", "5", events[0]}));
    EXPECT_EQ(CallArgs(ev[1]), (std::vector<std::string>{"standin-session", "5", events[1]}));
    const std::vector<std::vector<size_t>> eventSizes = {{6144, 1}, {6144, 6144, 1}};
    size_t next = 2;
    for (size_t e = 0; e < eventSizes.size(); ++e) {
        std::string joined, uuid;
        for (size_t p = 0; p < eventSizes[e].size(); ++p) {
            Json::Value piece;
            ASSERT_TRUE(Json::Reader().parse(CallArgs(ev[next + p]).at(2), piece)) << ev[next + p];
            // Event pieces carry spliceflag and uuid in addition to the three keys that buffer
            // pieces have.
            EXPECT_EQ(piece.getMemberNames(),
                      (std::vector<std::string>{"content", "flag", "index", "spliceflag", "uuid"}));
            EXPECT_EQ(piece["content"].asString().size(), eventSizes[e][p]);
            EXPECT_EQ(piece["index"].asInt(), static_cast<int>(p + 1));
            EXPECT_EQ(piece["flag"].asInt(), p + 1 == eventSizes[e].size() ? 1 : 0);
            EXPECT_EQ(piece["spliceflag"].asInt(), 1);
            if (p == 0)
                uuid = piece["uuid"].asString();
            // Every piece of one event must repeat the uuid of its first piece.
            EXPECT_EQ(piece["uuid"].asString(), uuid);
            joined += piece["content"].asString();
        }
        EXPECT_EQ(joined, events[2 + e]);
        ASSERT_EQ(uuid.size(), 36u);
        for (size_t k = 0; k < uuid.size(); ++k) {
            // The uuid must be 36 characters, with dashes at 8, 13, 18 and 23 and uppercase hex
            // everywhere else, so lowercase letters fail.
            const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
            EXPECT_TRUE(dash ? uuid[k] == '-'
                             : (isdigit(static_cast<unsigned char>(uuid[k])) || (uuid[k] >= 'A' && uuid[k] <= 'F')))
                << uuid;
        }
        next += eventSizes[e].size();
    }
    // The first pieces of the two split events differ only in their uuid, since both start with
    // the same 6144 bytes and have index 1 and flag 0. This therefore checks that each event gets
    // its own identifier.
    EXPECT_NE(CallArgs(ev[2]).at(2), CallArgs(ev[4]).at(2));
}

TEST(Messages, ALongEventOfChineseTextReachesTheGatewayInPiecesOfWholeCharacters)
{
    // Eight bytes before the text put a character across the cut at 6144.
    std::string json = "{\"txt\":\"";
    // The loop stops at 20000 bytes or more. Three pieces hold at most 18432 bytes, so at least
    // four are needed, and four are expected.
    while (json.size() < 20000)
        json += kZhangSanUtf8;
    json += "\"}";
    TempDir dir;
    SdkSetup sdk;
    // Sent once quillgate serves, so its callbacks are set.
    sdk.control = {{"call setGeneralParam(", "event 5 @" + WriteFile(dir, "event", json)}};
    const std::string script =
        std::string("wait initiateQiullgateDelegate\n") + kInitLogLevel4 + Waits("notifyCoreSDKEvent", 4) + kLogoutEnd;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump();

    const std::vector<std::string> ev = run.All("recv notifyCoreSDKEvent(");
    ASSERT_EQ(ev.size(), 4u) << run.Dump();
    std::string joined;
    for (size_t i = 0; i < ev.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string text = CallArgs(ev[i]).at(2);
        // Each notification and its content must be valid UTF-8 on its own, which fails if a
        // character is cut across two pieces.
        EXPECT_TRUE(qgtest::IsUtf8(text));
        Json::Value piece;
        ASSERT_TRUE(Json::Reader().parse(text, piece)) << ev[i];
        const std::string content = piece["content"].asString();
        EXPECT_TRUE(qgtest::IsUtf8(content));
        EXPECT_LE(content.size(), 6144u);
        EXPECT_EQ(piece["index"].asInt(), static_cast<int>(i + 1));
        EXPECT_EQ(piece["flag"].asInt(), i + 1 == ev.size() ? 1 : 0);
        joined += content;
    }
    // Joining the contents gives back the event byte for byte, so cutting at character boundaries
    // neither drops nor adds a byte.
    EXPECT_EQ(joined, json);
}

TEST(Messages, BrowserPiecesAreJoinedInOrderAndOutOfSequencePiecesRefused)
{
    TempDir dir;
    const std::string text = "{\"to\":\"" + kZhangSanUtf8 + kZhangSanUtf8 + "\"}";
    const std::string gb = "{\"to\":\"" + kZhangSanGbk + kZhangSanGbk + "\"}";
    // The pieces are text bytes 0 to 8 with index 1, then 9 to 14 with index 2, then the rest with
    // index 3. The early index 3 call uses the same tail but is refused.
    const std::string script = std::string("wait initiateQiullgateDelegate\n") + kInitSplit +
                               "call transBuffer 2 2001 " + BrowserPiece(text.substr(0, 9), 1, 0) + "\n" +
                               // Index 3 after 1: refused, nothing sent, no reply.
                               "call transBuffer 3 2001 " + BrowserPiece(text.substr(9), 3, 1) + "\n" +
                               "call transBuffer 4 2001 " + BrowserPiece(text.substr(9, 6), 2, 0) + "\n" +
                               "call transBuffer 5 2001 " + BrowserPiece(text.substr(15), 3, 1) + "\n" +
                               "wait replyTransBuffer\n"
                               // The Ex form, restarted by an index 1 in the middle.
                               "call transBufferEx 6 2002 " +
                               BrowserPiece("old", 1, 0) + " 4 5 6\n" + "call transBufferEx 7 2002 " +
                               BrowserPiece("new", 1, 0) + " 4 5 6\n" + "call transBufferEx 8 2002 " +
                               BrowserPiece("er", 2, 1) + " 4 5 6\n" + "wait replyTransBufferEx\n" + kLogoutEnd;
    // No SdkSetup is given, because the SDK only has to take the sends.
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60);
    ASSERT_EQ(run.status, 0) << run.Dump();
    for (const char* line : {"call transBuffer(2, 2001, ", "call transBuffer(3, 2001, ", "call transBuffer(4, 2001, ",
                             "call transBuffer(5, 2001, "})
        ASSERT_GE(run.Out(line), 0) << line << "\n" << run.Dump();
    // A piece out of sequence gets the code 21 back directly.
    EXPECT_EQ(qgtest::CallResult(run, "transBuffer(3, 2001, "), "21");
    // The trailing space leaves out the Ex line, so only one plain send happened, made after index
    // 3 completed the join.
    EXPECT_EQ(CountJournal(run, "CVAPI_TransBuffer "), 1);
    EXPECT_GE(run.Journal("CVAPI_TransBuffer 2001 " + JournalBytes(gb) + " "), 0) << text;
    // The second index 1 throws away "old", so "newer" is sent, with its length 5 before the
    // parameters.
    EXPECT_GE(run.Journal("CVAPI_TransBufferEx 2002 " + JournalBytes("newer") + " 5 4 5 6 out = 0"), 0);
    // Only the request holding the last piece is answered, so requests 2 through 4 get no reply.
    EXPECT_EQ(run.All("recv replyTransBuffer("),
              (std::vector<std::string>{"recv replyTransBuffer(\"standin-session\", 5, 0) -> 0"}));
    EXPECT_EQ(run.All("recv replyTransBufferEx("),
              (std::vector<std::string>{"recv replyTransBufferEx(\"standin-session\", 8, 0, 1) -> 0"}));
    EXPECT_GE(run.Log("[doTransBuffer()]=21, line:"), 0) << run.Dump();
}

// A browser piece as JSON.stringify writes it, index and flag first: the
// content's body given as written, escapes and all.
std::string WrittenPiece(const std::string& body, int index, int flag)
{
    return "{\"index\":" + std::to_string(index) + ",\"flag\":" + std::to_string(flag) + ",\"content\":\"" + body +
           "\"}";
}

// One request of a split buffer: the piece's text and the result the
// gateway gets for it.
struct PieceCall {
    std::string piece;
    // The code the gateway returns for the request, where the cases use 0 for accepted and 21 for
    // refused.
    int result;
};

// A log line's part and how many lines of the run hold it.
struct LogPart {
    std::string text;
    // A count of 0 demands that the text appears in no log line.
    int lines;
};

struct WrittenPiecesCase {
    const char* name;
    bool ex;  // transBufferEx (parameters 1 2 3), else transBuffer
    // In these cases 2001 gets GBK bytes and 2002 gets UTF-8 bytes.
    int userId;
    std::vector<PieceCall> calls;  // request ids 2, 3, ...
    bool sends;                    // the last call sends once, and only it is answered
    std::string sent;              // the bytes the SDK gets then
    std::vector<LogPart> log;
};
QG_PRINT_CASE_BY_NAME(WrittenPiecesCase)

class WrittenPieces : public ::testing::TestWithParam<WrittenPiecesCase>
{};

TEST_P(WrittenPieces, AreJoinedAsWrittenThenDecodedOnceAndUnreadableOnesTouchNothing)
{
    const WrittenPiecesCase& c = GetParam();
    TempDir dir;
    // The request ids run from 2, in the order of c.calls.
    const std::string op = c.ex ? "transBufferEx" : "transBuffer";
    const std::string user = std::to_string(c.userId);
    std::string script = std::string("wait initiateQiullgateDelegate\n") + kInitSplit;
    for (size_t i = 0; i < c.calls.size(); ++i)
        script += "call " + op + " " + std::to_string(2 + i) + " " + user + " " + ScriptText(c.calls[i].piece) +
                  (c.ex ? " 1 2 3" : "") + "\n";
    // The wait for a reply is added only when a send is expected, since otherwise none arrives.
    if (c.sends)
        script += "wait reply" + std::string(c.ex ? "TransBufferEx" : "TransBuffer") + "\n";
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script + kLogoutEnd, 60);
    ASSERT_EQ(run.status, 0) << run.Dump();

    for (size_t i = 0; i < c.calls.size(); ++i) {
        const std::string call = op + "(" + std::to_string(2 + i) + ", " + user + ", ";
        EXPECT_EQ(qgtest::CallResult(run, call), std::to_string(c.calls[i].result)) << call << "\n" << run.Dump();
    }
    // This is the request id of the last call, which is the only one answered when the buffer is
    // sent.
    const std::string last = std::to_string(1 + c.calls.size());
    const std::string reply = c.ex ? "recv replyTransBufferEx(" : "recv replyTransBuffer(";
    // The prefix has no trailing space, so this counts plain and Ex sends together and allows at
    // most one.
    EXPECT_EQ(CountJournal(run, "CVAPI_TransBuffer"), c.sends ? 1 : 0);
    if (c.sends) {
        const std::string journal = std::string("CVAPI_TransBuffer") + (c.ex ? "Ex " : " ") + user + " " +
                                    JournalBytes(c.sent) + " " + std::to_string(c.sent.size()) +
                                    (c.ex ? " 1 2 3 out" : "") + " = 0";
        // Every send line is gathered only to show it when the expected line is missing.
        std::string sent;
        for (const std::string& line : run.journal)
            if (line.compare(0, 17, "CVAPI_TransBuffer") == 0)
                sent += line + "\n";
        EXPECT_GE(run.Journal(journal), 0) << "expected " << journal << "\ngot " << sent;
        EXPECT_EQ(run.All(reply), (std::vector<std::string>{reply + "\"standin-session\", " + last + ", 0" +
                                                            (c.ex ? ", 1" : "") + ") -> 0"}));
    } else {
        EXPECT_TRUE(run.All(reply).empty()) << run.Dump();
    }
    for (const LogPart& part : c.log) {
        int lines = 0;
        // Each part is counted by the SDK log lines that contain it, not by how often it occurs.
        for (const std::string& line : run.sdkLog)
            lines += line.find(part.text) != std::string::npos;
        EXPECT_EQ(lines, part.lines) << part.text << "\n" << run.Dump();
    }
}

const std::string kGrin = "\xf0\x9f\x98\x80";  // U+1F600, a pair in JSON: \ud83d\ude00

// The cases cover surrogate pairs cut across pieces, lone halves, an escaped NUL, and unreadable
// pieces mixed in between valid ones. In the unreadable case, bufLen:8 is the length of "not
// json", and each of the four bad pieces logs one line while the valid index 2 still follows index
// 1.
INSTANTIATE_TEST_SUITE_P(
    Table, WrittenPieces,
    ::testing::Values(
        WrittenPiecesCase{"a pair cut between two pieces reaches a device 0 user whole",
                          false,
                          2002,
                          {{WrittenPiece(R"(ab\ud83d)", 1, 0), 0}, {WrittenPiece(R"(\ude00cd)", 2, 1), 0}},
                          true,
                          "ab" + kGrin + "cd",
                          {{"surrogate halves", 0}}},
        WrittenPiecesCase{
            "a pair cut between two pieces is one question mark in GBK for a device 1 user",
            false,
            2001,
            {{WrittenPiece(kZhangSanUtf8.substr(0, 3) + R"(\ud83d)", 1, 0), 0},
             {WrittenPiece(R"(\ude00)" + kZhangSanUtf8.substr(3), 2, 1), 0}},
            true,
            "\xd5\xc5?\xc8\xfd",
            {{"CCorvaneConnect::doTransBuffer: 1 characters have no GBK form, sent as '?'! userid:2001", 1},
             {"surrogate halves", 0}}},
        WrittenPiecesCase{"the Ex form joins escaped Chinese around a cut pair before it converts",
                          true,
                          2001,
                          {{WrittenPiece(R"(\u5f20\ud83d)", 1, 0), 0}, {WrittenPiece(R"(\uDE00\u4E09)", 2, 1), 0}},
                          true,
                          "\xd5\xc5?\xc8\xfd",
                          {{"CCorvaneConnect::doTransBufferEx: 1 characters have no GBK form", 1}}},
        WrittenPiecesCase{"a high half alone inside one piece is one question mark",
                          false,
                          2002,
                          {{WrittenPiece(R"(ab\ud83dcd)", 1, 1), 0}},
                          true,
                          "ab?cd",
                          {{"CCorvaneConnect::doTransBuffer: 1 surrogate halves have no other half, sent as '?'! "
                            "userid:2002",
                            1}}},
        WrittenPiecesCase{"the Ex form sends a low half alone after a whole pair as one question mark",
                          true,
                          2002,
                          {{WrittenPiece(R"(\ud83d\ude00)", 1, 0), 0}, {WrittenPiece(R"(\ude00x)", 2, 1), 0}},
                          true,
                          kGrin + "?x",
                          {{"CCorvaneConnect::doTransBufferEx: 1 surrogate halves have no other half", 1}}},
        WrittenPiecesCase{"a NUL escape is kept as a byte across pieces",
                          false,
                          2002,
                          {{WrittenPiece(R"(ab\u0000cd)", 1, 0), 0}, {WrittenPiece("ef", 2, 1), 0}},
                          true,
                          std::string("ab\0cdef", 7),
                          {}},
        WrittenPiecesCase{"unreadable pieces fail with a line and the join goes on past them",
                          false,
                          2002,
                          {{WrittenPiece("ab", 1, 0), 0},
                           {"not json", 21},
                           {R"({"content":5,"flag":1,"index":2})", 21},
                           {R"({"flag":1,"index":2})", 21},
                           {R"(["ab"])", 21},
                           {WrittenPiece("cd", 2, 1), 0}},
                          true,
                          "abcd",
                          {{"[doTransBuffer()]=21, line:", 4},
                           {"piece cannot be read! userid:2002, bufLen:8, buf:not json", 1},
                           {"piece cannot be read! userid:2002, ", 4},
                           {"content is not intact!", 0}}},
        WrittenPiecesCase{"an unreadable piece of the Ex form calls nothing and is not answered",
                          true,
                          2001,
                          {{R"({"content":{"a":"b"},"flag":1,"index":1})", 21}},
                          false,
                          "",
                          {{"[doTransBufferEx()]=21, line:", 1}, {"piece cannot be read! userid:2001, ", 1}}}),
    qgtest::ByName());

// Two gateway threads send two users' pieces at the same time.
TEST(Messages, TwoUsersJoiningFromTwoGatewayThreadsNeverMix)
{
    TempDir dir;
    // Each user sends 40 pieces, so requests 101 to 140 come from user 2001 and requests 201 to
    // 240 from user 2013.
    const int kPieces = 40;
    std::string script = std::string("wait initiateQiullgateDelegate\n") + kInitSplit;
    std::string wantA, wantB;
    for (int i = 1; i <= kPieces; ++i) {
        // User 2001's pieces include Chinese text, which must arrive converted to GBK, while user
        // 2013's pieces are plain ASCII and go as they are.
        const std::string a = "a" + std::to_string(i) + kZhangSanUtf8 + ";";
        const std::string b = "b" + std::to_string(i) + ";";
        wantA += a;
        wantB += b;
        const int last = i == kPieces ? 1 : 0;
        script += "lane one call transBuffer " + std::to_string(100 + i) + " 2001 " + BrowserPiece(a, i, last) + "\n";
        script += "lane two call transBuffer " + std::to_string(200 + i) + " 2013 " + BrowserPiece(b, i, last) + "\n";
    }
    // After the two lanes are joined, both buffers must be answered.
    script += "join\n" + Waits("replyTransBuffer", 2) + kLogoutEnd;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 60);
    ASSERT_EQ(run.status, 0) << run.Dump();

    std::string gbA;
    for (int i = 1; i <= kPieces; ++i)
        gbA += "a" + std::to_string(i) + kZhangSanGbk + ";";
    // One send per user means no piece from one user ended up in the other user's join.
    EXPECT_EQ(CountJournal(run, "CVAPI_TransBuffer "), 2);
    EXPECT_GE(run.Journal("CVAPI_TransBuffer 2001 " + JournalBytes(gbA) + " "), 0);
    EXPECT_GE(run.Journal("CVAPI_TransBuffer 2013 " + JournalBytes(wantB) + " "), 0);
    // Only the last request of each user, 140 and 240, is answered.
    EXPECT_GE(run.Out("recv replyTransBuffer(\"standin-session\", 140, 0) -> 0"), 0) << run.Dump();
    EXPECT_GE(run.Out("recv replyTransBuffer(\"standin-session\", 240, 0) -> 0"), 0) << run.Dump();
    EXPECT_EQ(run.All("recv replyTransBuffer(").size(), 2u);
    for (std::string line : run.All("call transBuffer(")) {
        // The call as sent, with its result taken wherever it was printed.
        line = line.substr(5, line.rfind(')') - 4);
        EXPECT_EQ(qgtest::CallResult(run, line), "0") << line;
    }
}

TEST(Messages, BadInputGetsACodeOrAClearRefusalAndNothingHalfSent)
{
    TempDir dir;
    // The sizes are 921600 bytes and 3145728 bytes, the numbers the journal checks look for.
    const std::string big(900 * 1024, 'x');
    const std::string huge(3 * 1024 * 1024, 'y');
    const std::string script =
        std::string("wait initiateQiullgateDelegate\n") + kInitLogLevel4 +
        // Whole buffers: empty, almost a megabyte, then beyond what one call may carry.
        "call transBuffer 2 2002 \"\"\n" + "call transBuffer 3 2001 " + ScriptText(big) + "\n" +
        "call transBuffer 4 2001 " + ScriptText(huge) + "\n" + "call sendTextMessage 5 2001 false \"\"\n" +
        Waits("replyTransBuffer", 2) + "wait replySendTextMessage\n" + kInitSplit +
        // Pieces that are no pieces.
        "call transBuffer 6 2002 \"not json\"\n"
        "call transBuffer 7 2002 \"\"\n"
        "call transBuffer 8 2002 \"{\\\"content\\\":\\\"a\\\",\\\"flag\\\":1}\"\n"
        "call transBuffer 9 2002 \"{\\\"content\\\":\\\"a\\\",\\\"flag\\\":1,\\\"index\\\":\\\"x\\\"}\"\n"
        "call transBufferEx 10 2002 \"[1,2]\" 0 0 0\n"
        // SDK control: unreadable JSON goes whole; a piece without index or with bad base64 does not.
        "call sdkControl 11 3 \"{not json\"\n"
        "wait replySDKControl\n"
        "call sdkControl 12 3 \"{\\\"spliceflag\\\":1,\\\"uuid\\\":\\\"u\\\"}\"\n"
        "call sdkControl 13 3 \"{\\\"content\\\":\\\"%%%\\\",\\\"flag\\\":1,\\\"index\\\":1,\\\"spliceflag\\\":1}\"\n"
        "call objectGetValue 14 5 777 8 1\n"
        "wait replyObjectGetValue\n"
        "call queryUserState 15 9999 15 0\n"
        "wait replyQueryUserState\n"
        // Still serving.
        "call getSDKOptionInt 16 26\n"
        "wait replyGetSDKOptionInt\n" +
        kLogoutEnd;
    const GatewayRun run = RunGateway(dir, {"-w", "10"}, script, 90);
    ASSERT_EQ(run.status, 0) << run.Dump().substr(0, 4000);

    // The printed outcome of the first call line starting with prefix:
    // its result, "fail" when Ice refused it, "missing" when never sent.
    const auto result = [&](const std::string& prefix) {
        // -1 means no line starts with prefix, so the call was never printed.
        const int at = run.Out(prefix);
        if (at < 0)
            return std::string("missing");
        const std::string sent = run.out[static_cast<size_t>(at)].substr(5);
        // A separate result line is searched for only after the call line.
        const int own = run.Out("result " + sent, at + 1);
        const std::string& line = own >= 0 ? run.out[static_cast<size_t>(own)] : sent;
        if (line.find(" fail: ") != std::string::npos)
            return std::string("fail");
        const size_t arrow = line.rfind(" -> ");
        // The result is whatever follows the last " -> ", or "missing" if there is none.
        return arrow == std::string::npos ? std::string("missing") : line.substr(arrow + 4);
    };
    EXPECT_EQ(result("call transBuffer(2, 2002, \"\")"), "0");
    // An empty buffer is still passed to the SDK, with length 0.
    EXPECT_GE(run.Journal("CVAPI_TransBuffer 2002 0: 0 = 0"), 0);
    EXPECT_EQ(result("call transBuffer(3, 2001, "), "0");
    EXPECT_GE(run.Journal("CVAPI_TransBuffer 2001 921600:"), 0);
    // Beyond Ice's message size: refused by Ice before quillgate sees it.
    EXPECT_EQ(result("call transBuffer(4, 2001, "), "fail");
    EXPECT_LT(run.Journal("CVAPI_TransBuffer 2001 3145728:"), 0);
    EXPECT_EQ(result("call sendTextMessage(5, 2001, false, \"\")"), "0");
    for (int id = 6; id <= 9; ++id)
        EXPECT_EQ(result("call transBuffer(" + std::to_string(id) + ", 2002, "), "21") << id;
    EXPECT_EQ(result("call transBufferEx(10, 2002, "), "21");
    // Only requests 2 and 3 reach the SDK, and none of the refused pieces do.
    EXPECT_EQ(CountJournal(run, "CVAPI_TransBuffer"), 2);
    EXPECT_EQ(run.All("recv replyTransBuffer(").size(), 2u) << run.Dump().substr(0, 4000);
    EXPECT_LT(run.Out("recv replyTransBufferEx("), 0);

    // JSON that cannot be read as a piece goes to the SDK unchanged.
    EXPECT_GE(run.Journal("CVAPI_SDKControl 3 \"{not json\" out 1024 = 0"), 0);
    EXPECT_EQ(result("call sdkControl(12, 3, "), "21");
    EXPECT_EQ(result("call sdkControl(13, 3, "), "21");
    // Requests 12 and 13 return 21 and reach the SDK neither whole nor in part.
    EXPECT_EQ(CountJournal(run, "CVAPI_SDKControl "), 1);
    EXPECT_EQ(run.All("recv replySDKControl(").size(), 1u);
    EXPECT_GE(run.Out("recv replyObjectGetValue(\"standin-session\", 14, 8, \"\") -> 0"), 0) << run.Dump();
    EXPECT_GE(run.Out("recv replyQueryUserState(\"standin-session\", 15, 7, 9999, 15, \"-1\") -> 0"), 0);
    // An answer to this last request shows the gateway still serves after all the bad input.
    EXPECT_GE(run.Out("recv replyGetSDKOptionInt(\"standin-session\", 16, 0, 26, 1) -> 0"), 0);
    EXPECT_GE(run.Out("quillgate exit 0"), 0);
}

// Three bursts of 5,000 texts of 200 bytes, each once the gateway has the
// one before. Each burst fits under the send limit even with nothing
// answered (about 6.6 MB of the 8 MiB), all three are well past it: none is
// dropped only if every answered call gives its share back.
TEST(Messages, BurstsOfTextsTheGatewayKeepsUpWithArriveEveryOne)
{
    const size_t kBurst = 5000;
    TempDir dir;
    SdkSetup sdk;
    // The first burst starts after login, and each later burst starts after the buffer that ends
    // the burst before it.
    const char* after[] = {"recv replyLogin(", "recv notifyTransBuffer(", "recv notifyTransBuffer("};
    for (int b = 0; b < 3; ++b) {
        sdk.control.push_back(
            {after[b], "repeat " + std::to_string(kBurst) + " text 2001 1001 0 " + Hex(std::string(200, 'a' + b))});
        // This buffer follows each burst and ends it, and a script wait consumes it.
        sdk.control.push_back({"", "buffer 2002 " + Hex(std::to_string(b + 1))});
    }
    const std::string script = "wait initiateQiullgateDelegate\n"
                               "call login 1 \"127.0.0.1:8906\" \"alice\" \"pw\" 0 \"{}\"\n"
                               "wait replyLogin\n" +
                               Waits("notifyTransBuffer 60000", 3) + "call logout 99\nwait replyLogout\n";
    const GatewayRun run = RunGateway(dir, {}, script, 120, sdk);
    ASSERT_EQ(run.status, 0) << run.Dump().substr(0, 4000);

    const std::string text = "recv notifySendTextMessage(\"standin-session\", 0, 2001, 1001, false, \"";
    size_t counts[3] = {0, 0, 0};
    for (const std::string& line : run.out) {
        // Only lines whose text is exactly 200 copies of one letter followed by `")` are counted.
        // The letter, 'a', 'b' or 'c', tells which burst the line belongs to.
        if (line.compare(0, text.size(), text) == 0 && line.size() > text.size() + 200 &&
            line.compare(text.size(), 202, std::string(200, line[text.size()]) + "\")") == 0) {
            const int b = line[text.size()] - 'a';
            if (b >= 0 && b < 3)
                ++counts[b];
        }
    }
    EXPECT_EQ(counts[0], kBurst);
    EXPECT_EQ(counts[1], kBurst);
    EXPECT_EQ(counts[2], kBurst);
    // No log line about a full send queue may appear, so no text was dropped.
    EXPECT_LT(run.Log("rpc send queue full: "), 0);
    EXPECT_GE(run.Out("quillgate exit 0"), 0);
}

}  // namespace
