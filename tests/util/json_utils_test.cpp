/*
 * Checks, through tables of cases, how the JSON helpers read one top-level member of an object.
 * CJsonUtils writes into caller buffers preset with 'Z', so any byte it leaves alone shows in the
 * result. CJsonTools returns 0 or -1, and the tables show when it writes, clears or keeps its
 * out-parameter. Several cases use texts cut short or nested past the reader's limit, where
 * members read before the reader stopped are still found. ReadJsonPiece is checked to fill every
 * piece field or none, keeping content as written. DecodeJsonStringBody is checked to decode
 * bodies joined first, so surrogate halves split between pieces still pair up.
 */
#include "util/json_utils.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/support/case_names.h"
#include "tests/support/test_support.h"

namespace {

// A text whose nesting is deeper than the reader allows, after a good member.
std::string deeplyNested()
{
    // Five thousand '[' pass the reader's nesting limit, so the read stops after "a" and "n" were
    // taken in; other tests find "a" as "x" and "n" as 7.0 in this text.
    return "{\"a\":\"x\",\"n\":7,\"b\":" + std::string(5000, '[');
}

// True when the text reads as JSON again, comments allowed.
bool Parses(const std::string& text)
{
    Json::Value v;
    try {
        return Json::Reader().parse(text, v, true);
    } catch (const std::exception&) {
        return false;
    }
}

// Runs CJsonUtils::GetStrValue on a writable copy of json into a buffer
// preset with 'Z' bytes; returns the buffer.
std::string utilsStr(const std::string& json, const char* key, unsigned size = 64)
{
    // GetStrValue takes a writable char*, so the text is copied with a NUL appended and the
    // caller's string is left as it was.
    std::vector<char> text(json.begin(), json.end());
    text.push_back('\0');
    // There are size bytes of 'Z' plus one guard NUL, so the returned string shows which of the
    // size bytes were written: any byte left alone is still 'Z'.
    std::vector<char> out(size + 1, 'Z');
    out[size] = '\0';
    CJsonUtils::GetStrValue(text.data(), key, out.data(), size);
    // All size bytes are returned, including those after the written terminator.
    return std::string(out.data(), size);
}

// The expected buffer when GetStrValue writes nothing at all.
std::string untouched(unsigned size = 64)
{
    return std::string(size, 'Z');
}

// The expected buffer after a write: s, its NUL, a 'Z' fill and a final NUL in the last byte. For
// example, terminated("abc") is "abc", NUL, 59 'Z' and NUL, 64 bytes in all.
std::string terminated(const std::string& s, unsigned size = 64)
{
    std::string r = s;
    r.push_back('\0');
    r.resize(size, 'Z');
    r[size - 1] = '\0';
    return r;
}

TEST(JsonUtilsGetStrValue, Members)
{
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {"string", "{\"k\":\"abc\"}", terminated("abc")},
        {"decoded escapes", "{\"k\":\"a\\r\\nb\"}", terminated("a\r\nb")},
        {"object as compact text", "{\"k\":{ \"x\" : 1 }}", terminated("{\"x\":1}")},
        {"embedded NUL ends it", "{\"k\":\"a\\u0000b\"}", terminated("a")},
        {"number untouched", "{\"k\":5}", untouched()},
        {"boolean untouched", "{\"k\":true}", untouched()},
        {"null untouched", "{\"k\":null}", untouched()},
        {"array untouched", "{\"k\":[\"a\"]}", untouched()},
        {"absent", "{\"j\":\"abc\"}", untouched()},
        {"nested path not supported", "{\"a\":{\"k\":\"v\"}}", untouched()},
        {"empty text", "", untouched()},
        {"not JSON", "hello", untouched()},
        {"empty object", "{}", untouched()},
        {"root array", "[\"k\",\"v\"]", untouched()},
        {"root string", "\"k\"", untouched()},
        {"root number", "12", untouched()},
        {"truncated after first member", "{\"k\":\"v\",\"other\":", terminated("v")},
        {"too deep after member", "{\"k\":\"v\",\"b\":" + std::string(5000, '['), terminated("v")},
    };
    // Each failure names its case, since all cases share one EXPECT.
    for (const Case& c : cases)
        EXPECT_EQ(utilsStr(c.json, "k"), c.expected) << c.name;
}

// The copy keeps size - 1 bytes and a NUL. With size 8, "abcdefghij" gives "abcdefg" and a NUL.
// With size 4, the object text "{\"x\":1}" is cut to three bytes. With size 1, only the NUL fits.
TEST(JsonUtilsGetStrValue, CutToBufferSize)
{
    std::string expected = "abcdefg";
    expected.push_back('\0');
    EXPECT_EQ(utilsStr("{\"k\":\"abcdefghij\"}", "k", 8), expected);
    EXPECT_EQ(utilsStr("{\"k\":{\"x\":1}}", "k", 4), std::string("{\"x", 3) + '\0');
    EXPECT_EQ(utilsStr("{\"k\":\"abc\"}", "k", 1), std::string(1, '\0'));
}

TEST(JsonUtilsGetStrValue, SizeZeroWritesNothing)
{
    char text[] = "{\"k\":\"abc\"}";
    char buffer[3] = {'Z', 'Z', 'Z'};
    // No room at all: neither the buffer nor the byte before it changes.
    CJsonUtils::GetStrValue(text, "k", buffer + 1, 0);
    // buffer[0] lies before the pointer passed and buffer[2] after its first byte, so a write on
    // either side would show.
    EXPECT_EQ(buffer[0], 'Z');
    EXPECT_EQ(buffer[1], 'Z');
    EXPECT_EQ(buffer[2], 'Z');
}

TEST(JsonUtilsGetStrValue, NullArguments)
{
    char out[4] = "ZZZ";
    // A null text or a null key returns without writing, so "ZZZ" survives both calls.
    CJsonUtils::GetStrValue(nullptr, "k", out, sizeof out);
    char text[] = "{\"k\":\"v\"}";
    CJsonUtils::GetStrValue(text, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "ZZZ");
}

// written says whether the reader stores anything; value is what it stores, compared as unsigned
// for CJsonUtils.
struct IntCase {
    const char* name;
    std::string json;
    bool written;
    int value;
};

// A digit string is read after leading blanks and an optional sign, up to the first non-digit, so
// " -7px" gives -7 and "0x10" gives 0. An overlong one saturates at a maximum whose low 32 bits
// are all set, then is cut to -1. "4294967297", which is 2^32 + 1, cuts to 1. Reals are taken only
// when they are integral and within int range. Comments in the text are allowed.
const IntCase kIntCases[] = {
    {"int", "{\"k\":42}", true, 42},
    {"negative", "{\"k\":-5}", true, -5},
    {"string digits", "{\"k\":\"12\"}", true, 12},
    {"string hex is 0", "{\"k\":\"0x10\"}", true, 0},
    {"string with blank and sign", "{\"k\":\" -7px\"}", true, -7},
    {"string without digits", "{\"k\":\"abc\"}", true, 0},
    {"string saturates then cuts", "{\"k\":\"99999999999999999999\"}", true, -1},
    {"string cut to 32 bits", "{\"k\":\"4294967297\"}", true, 1},
    {"integral real", "{\"k\":3.0}", true, 3},
    {"fractional real", "{\"k\":3.5}", false, 0},
    {"beyond int range", "{\"k\":3000000000}", false, 0},
    {"boolean", "{\"k\":true}", false, 0},
    {"object", "{\"k\":{\"x\":1}}", false, 0},
    {"absent", "{\"j\":1}", false, 0},
    {"not JSON", "garbage", false, 0},
    {"root array", "[1,2]", false, 0},
    {"truncated", "{\"k\":9,\"j\":[1,", true, 9},
    {"comments", "{/* c */ \"k\" : 8 // d\n}", true, 8},
};

// Every case goes to both classes: CJsonUtils takes a writable copy and an unsigned out, while
// CJsonTools takes the string and an int. CJsonTools returns 0 for non-empty arguments even when
// nothing is written.
TEST(JsonIntReaders, BothClasses)
{
    // An out that is not written keeps this preset. The unsigned side compares the int cast, so -5
    // is expected as 4294967291.
    const int preset = 0x5A5A;
    for (const IntCase& c : kIntCases) {
        std::vector<char> text(c.json.begin(), c.json.end());
        text.push_back('\0');
        unsigned int u = preset;
        CJsonUtils::GetIntValue(text.data(), "k", u);
        EXPECT_EQ(u, c.written ? static_cast<unsigned int>(c.value) : static_cast<unsigned int>(preset)) << c.name;

        int i = preset;
        EXPECT_EQ(CJsonTools::GetIntValue(c.json, "k", i), 0) << c.name;
        EXPECT_EQ(i, c.written ? c.value : preset) << c.name;
    }
    unsigned int u = 3;
    // A null text leaves the out at its value of 3.
    CJsonUtils::GetIntValue(nullptr, "k", u);
    EXPECT_EQ(u, 3u);
}

// Objects come back compact with members sorted, so {"b":[1, 2],"a":null} gives a before b with no
// blanks. Any other kind, an absent key or a failed read sets out to an empty string instead of
// keeping "previous". A text cut after the member still gives "v".
TEST(JsonToolsGetStringValue, Members)
{
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {"string", "{\"k\":\"abc\"}", "abc"},
        {"decoded escapes", "{\"k\":\"line\\r\\n\\u00e9\"}", "line\r\n\xc3\xa9"},
        {"object", "{\"k\":{\"b\":[1, 2],\"a\":null}}", "{\"a\":null,\"b\":[1,2]}"},
        {"missing", "{\"j\":\"abc\"}", ""},
        {"number", "{\"k\":1}", ""},
        {"array", "{\"k\":[\"x\"]}", ""},
        {"not JSON", "??", ""},
        {"root array", "[{\"k\":\"v\"}]", ""},
        {"truncated", "{\"k\":\"v\",\"x\":tr", "v"},
        {"too deep", deeplyNested(), ""},
    };
    for (const Case& c : cases) {
        std::string out = "previous";
        EXPECT_EQ(CJsonTools::GetStringValue(c.json, "k", out), 0) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
    std::string out;
    // The member read before the nesting limit stopped the reader is still found.
    EXPECT_EQ(CJsonTools::GetStringValue(deeplyNested(), "a", out), 0);
    EXPECT_EQ(out, "x");
    // An object member's text always reads again: the reader's "/*/" is
    // not a comment to write, and a member nested too deep is cut.
    EXPECT_EQ(CJsonTools::GetStringValue("{\"k\":{\"a\":1 /*/", "k", out), 0);
    EXPECT_EQ(out, "{\"a\":1}");
    EXPECT_EQ(CJsonTools::GetStringValue("{\"k\":{\"a\":" + std::string(5000, '['), "k", out), 0);
    // Only the first 40 bytes are shown on failure, as the cut text is long.
    EXPECT_TRUE(Parses(out)) << out.substr(0, 40);
    EXPECT_EQ(out.compare(0, 8, "{\"a\":[[["), 0);
}

// A double is written with enough digits to read back the same value, so 0.1 becomes
// 0.10000000000000001. The 25 bytes of output come from 15 of input, so the output's length must
// not depend on the input's.
TEST(JsonToolsGetStringValue, ObjectTextIsNotCutToInputLength)
{
    // 15 bytes of input; the member's compact text is longer than that.
    const std::string json = "{\"o\":{\"r\":0.1}}";
    ASSERT_EQ(json.size(), 15u);
    std::string out;
    ASSERT_EQ(CJsonTools::GetStringValue(json, "o", out), 0);
    EXPECT_EQ(out, "{\"r\":0.10000000000000001}");

    // Raw control bytes in the source come out as longer escapes.
    const std::string raw = std::string("{\"o\":{\"t\":\"") + '\x01' + '\x02' + "\"}}";
    ASSERT_EQ(CJsonTools::GetStringValue(raw, "o", out), 0);
    EXPECT_EQ(out, "{\"t\":\"\\u0001\\u0002\"}");
}

TEST(JsonToolsGetStringValue, EmptyArguments)
{
    std::string out = "keep";
    // An empty text or an empty key returns -1 and leaves out as "keep".
    EXPECT_EQ(CJsonTools::GetStringValue("", "k", out), -1);
    EXPECT_EQ(CJsonTools::GetStringValue("{\"k\":\"v\"}", "", out), -1);
    EXPECT_EQ(out, "keep");
    // The key counts up to its first NUL byte.
    EXPECT_EQ(CJsonTools::GetStringValue("{\"k\":\"v\"}", std::string("k\0z", 3), out), 0);
    EXPECT_EQ(out, "v");
}

// Ints, the largest unsigned value and reals convert to double. A string is read for its leading
// number after blanks, so " 1e3x" gives 1000 and "abc" gives 0. Booleans, null, absent keys and
// roots that are not objects leave the preset.
TEST(JsonToolsGetDoubleValue, Members)
{
    struct Case {
        const char* name;
        std::string json;
        bool written;
        double value;
    };
    const Case cases[] = {
        {"real", "{\"k\":2.5}", true, 2.5},
        {"int", "{\"k\":-3}", true, -3.0},
        {"uint", "{\"k\":18446744073709551615}", true, 18446744073709551615.0},
        {"string", "{\"k\":\" 1e3x\"}", true, 1000.0},
        {"string without number", "{\"k\":\"abc\"}", true, 0.0},
        {"boolean", "{\"k\":false}", false, 0},
        {"null", "{\"k\":null}", false, 0},
        {"absent", "{\"j\":1}", false, 0},
        {"root array", "[1.5]", false, 0},
        {"too deep", deeplyNested(), false, 0},
    };
    for (const Case& c : cases) {
        // -99 appears in no case, so any write shows.
        double d = -99.0;
        EXPECT_EQ(CJsonTools::GetDoubleValue(c.json, "k", d), 0) << c.name;
        EXPECT_EQ(d, c.written ? c.value : -99.0) << c.name;
    }
    double d = 1.0;
    EXPECT_EQ(CJsonTools::GetDoubleValue("", "k", d), -1);
    // The member "n" read before the nesting limit stopped the reader is still found, as 7.
    EXPECT_EQ(CJsonTools::GetDoubleValue(deeplyNested(), "n", d), 0);
    EXPECT_EQ(d, 7.0);
    int i = 1;
    // An empty key or an empty text returns -1 for GetIntValue as well.
    EXPECT_EQ(CJsonTools::GetIntValue("{}", "", i), -1);
    EXPECT_EQ(CJsonTools::GetIntValue("", "k", i), -1);
}

// What is left of the object is written compact, with members sorted and the comments the reader
// kept. An absent key or a root that is not an object returns 0 and leaves out alone. A text cut
// short gives the members read before the cut.
TEST(JsonToolsRemoveKey, Removal)
{
    struct Case {
        const char* name;
        std::string json;
        const char* key;
        std::string expected;
    };
    const Case cases[] = {
        {"only member", "{\"k\":1}", "k", "{}"},
        {"one of several", "{\"z\":[1, 2],\"k\":\"x\",\"a\":{\"b\":0.5}}", "k", "{\"a\":{\"b\":0.5},\"z\":[1,2]}"},
        {"comments kept", "{\"a\":1, /* c */\n\"k\":2}", "k", "{\"a\":1/* c */}"},
        // The reader keeps "/*/" as a comment; written out it would swallow the "}".
        {"unclosed comment left out", "{\"k\":\"\",\"\":\"\"/*/", "k", "{\"\":\"\"}"},
        {"partial text", "{\"k\":1,\"b\":2,\"c", "k", "{\"b\":2}"},
        {"absent", "{\"j\":1}", "k", "keep"},
        {"root array", "[\"k\"]", "k", "keep"},
        {"root string", "\"k\"", "k", "keep"},
        {"not JSON", "nope", "k", "keep"},
    };
    for (const Case& c : cases) {
        std::string out = "keep";
        EXPECT_EQ(CJsonTools::RemoveKey(c.json, c.key, out), 0) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
        // "keep" means nothing was written, so only written outputs must parse again.
        if (out != "keep") {
            EXPECT_TRUE(Parses(out)) << c.name;
        }
    }
    // Too deep a text still gives up what was read before the reader
    // stopped, cut to a depth that reads again.
    std::string out = "keep";
    EXPECT_EQ(CJsonTools::RemoveKey(deeplyNested(), "n", out), 0);
    // Only the first 15 bytes are compared: "n" is gone and "b" opens its brackets. How many
    // brackets follow is left to the writer, and Parses checks them.
    EXPECT_EQ(out.compare(0, 15, "{\"a\":\"x\",\"b\":[["), 0) << out.substr(0, 40);
    EXPECT_TRUE(Parses(out)) << out.substr(0, 40);
    out = "keep";
    EXPECT_EQ(CJsonTools::RemoveKey("", "k", out), -1);
    EXPECT_EQ(CJsonTools::RemoveKey("{\"k\":1}", "", out), -1);
    EXPECT_EQ(out, "keep");
}

// ---- pieces of a split text ----

struct PieceCase {
    const char* name;
    std::string text;
    bool read;
    int index;
    int flag;
    std::string content;  // the body as written
};
QG_PRINT_CASE_BY_NAME(PieceCase)

class JsonPieceRead : public ::testing::TestWithParam<PieceCase>
{};

// The piece is preset with 77, 78 and "before", so a failed read is seen to change none of the
// three fields; a successful read sets all of them.
TEST_P(JsonPieceRead, GivesTheContentAsWrittenOrLeavesThePieceAlone)
{
    const PieceCase& c = GetParam();
    JsonPiece piece;
    piece.index = 77;
    piece.flag = 78;
    piece.content = "before";
    ASSERT_EQ(ReadJsonPiece(c.text, piece), c.read);
    if (!c.read) {
        EXPECT_EQ(piece.index, 77);
        EXPECT_EQ(piece.flag, 78);
        EXPECT_EQ(piece.content, "before");
        return;
    }
    EXPECT_EQ(piece.index, c.index);
    EXPECT_EQ(piece.flag, c.flag);
    EXPECT_EQ(piece.content, c.content);
}

// Content is kept as written, escapes and lone surrogate halves included, so that pieces joined
// later decode once. Index or flag that are absent or of another kind read as 0, and strings of
// digits are read as numbers. Content must be a string and the whole text must parse. Unlike the
// CJsonTools reads, nesting too deep after the content makes the read fail.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonPieceRead,
    ::testing::Values(
        PieceCase{"a piece of three members", R"({"content":"abc","flag":1,"index":2})", true, 2, 1, "abc"},
        PieceCase{"members in any order with blanks and a comment",
                  "{ \"index\" : 1 , /* c */ \"content\" : \"x y\" ,\n\"flag\":0 }", true, 1, 0, "x y"},
        PieceCase{"a high half alone at the end of the content, after index and flag",
                  R"({"index":1,"flag":0,"content":"ab\ud83d"})", true, 1, 0, R"(ab\ud83d)"},
        PieceCase{"a low half alone at the start of the content", R"({"content":"\uDE00cd","flag":1,"index":2})", true,
                  2, 1, R"(\uDE00cd)"},
        PieceCase{"a whole pair", R"({"content":"\ud83d\ude00","flag":1,"index":1})", true, 1, 1, R"(\ud83d\ude00)"},
        PieceCase{"halves in a member name and in another member",
                  R"({"\udbff":"\udc00","content":"c","flag":1,"i\ud800":9,"index":1})", true, 1, 1, "c"},
        PieceCase{"an escaped backslash before u is no escape", R"({"content":"a\\ud83d","index":1})", true, 1, 0,
                  R"(a\\ud83d)"},
        PieceCase{"an escaped backslash then a high half", R"({"content":"\\\ud83d","index":1})", true, 1, 0,
                  R"(\\\ud83d)"},
        PieceCase{"escapes and a NUL escape stay as written", R"({"content":"a\u0000b\"c\n\/","index":3})", true, 3, 0,
                  R"(a\u0000b\"c\n\/)"},
        PieceCase{"UTF-8 bytes pass as they are, a cut character too",
                  "{\"content\":\"\xe5\xbc\xa0\xe4\xb8\",\"index\":1}", true, 1, 0, "\xe5\xbc\xa0\xe4\xb8"},
        PieceCase{"an empty content", R"({"content":"","flag":1,"index":1})", true, 1, 1, ""},
        PieceCase{"index and flag as texts of digits", R"({"content":"x","flag":"1","index":"3"})", true, 3, 1, "x"},
        PieceCase{"index missing or of another kind reads as 0", R"({"content":"x","flag":1,"index":true})", true, 0, 1,
                  "x"},
        PieceCase{"not JSON", "not json", false, 0, 0, ""}, PieceCase{"an empty text", "", false, 0, 0, ""},
        PieceCase{"an array", R"(["content","x"])", false, 0, 0, ""},
        PieceCase{"a string", R"("content")", false, 0, 0, ""},
        PieceCase{"content missing", R"({"flag":1,"index":1})", false, 0, 0, ""},
        PieceCase{"content a number", R"({"content":5,"flag":1,"index":1})", false, 0, 0, ""},
        PieceCase{"content an object", R"({"content":{"a":"b"},"flag":1,"index":1})", false, 0, 0, ""},
        PieceCase{"content null", R"({"content":null,"flag":1,"index":1})", false, 0, 0, ""},
        PieceCase{"a text cut short", R"({"content":"ab","index":1,"fl)", false, 0, 0, ""},
        PieceCase{"an escape no reader knows", R"({"content":"a\x","index":1})", false, 0, 0, ""},
        PieceCase{"nesting too deep after the content", R"({"content":"x","index":1,"d":)" + std::string(5000, '['),
                  false, 0, 0, ""}),
    qgtest::ByName());

struct DecodeCase {
    const char* name;
    std::vector<std::string> bodies;  // joined before they are decoded
    std::string text;
    // The count of lone surrogate halves replaced by '?'.
    size_t replaced;
};
QG_PRINT_CASE_BY_NAME(DecodeCase)

class JsonStringBody : public ::testing::TestWithParam<DecodeCase>
{};

TEST_P(JsonStringBody, DecodesTheJoinedBodiesOnce)
{
    const DecodeCase& c = GetParam();
    std::string joined;
    for (const std::string& body : c.bodies)
        joined += body;
    // 99 matches no case, so the count is seen to be written. Hex makes NUL and high bytes
    // readable on failure. The call without a count must give the same text.
    size_t replaced = 99;
    EXPECT_EQ(qgtest::Hex(DecodeJsonStringBody(joined.data(), joined.size(), &replaced)), qgtest::Hex(c.text));
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(DecodeJsonStringBody(joined.data(), joined.size()), c.text);
}

const std::string kGrin = "\xf0\x9f\x98\x80";  // U+1F600

INSTANTIATE_TEST_SUITE_P(
    Table, JsonStringBody,
    ::testing::Values(
        DecodeCase{"an empty body", {""}, "", 0},
        DecodeCase{"plain bytes and UTF-8 pass as they are, a cut character too",
                   {"ab \xe5\xbc\xa0 \xe4\xb8"},
                   "ab \xe5\xbc\xa0 \xe4\xb8",
                   0},
        DecodeCase{"the escapes of one character", {R"(\" \\ \/ \b \f \n \r \t)"}, "\" \\ / \b \f \n \r \t", 0},
        DecodeCase{"an escaped backslash before u", {R"(a\\u0041)"}, R"(a\u0041)", 0},
        DecodeCase{"escapes of one, two and three bytes", {R"(\u0041\u00e9\u5F20)"}, "A\xc3\xa9\xe5\xbc\xa0", 0},
        DecodeCase{"a NUL escape is a NUL byte", {R"(ab\u0000cd)", "ef"}, std::string("ab\0cdef", 7), 0},
        DecodeCase{"a pair in one body", {R"(\ud83d\ude00)"}, kGrin, 0},
        DecodeCase{"a pair in capitals", {R"(\uD83D\uDE00)"}, kGrin, 0},
        DecodeCase{"a pair split across two joined bodies", {R"(ab\ud83d)", R"(\ude00cd)"}, "ab" + kGrin + "cd", 0},
        DecodeCase{
            "the first and the last pair", {R"(\ud800\udc00\udbff\udfff)"}, "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 0},
        DecodeCase{"a high half alone at the end", {R"(ab\ud83d)"}, "ab?", 1},
        DecodeCase{"a high half alone before a character", {R"(ab\ud83dcd)"}, "ab?cd", 1},
        DecodeCase{"a high half before an escaped backslash", {R"(\ud83d\\ude00)"}, R"(?\ude00)", 1},
        DecodeCase{"a low half alone", {R"(\ude00cd)"}, "?cd", 1},
        DecodeCase{"two high halves then a low half", {R"(\ud83d\ud83d\ude00)"}, "?" + kGrin, 1},
        DecodeCase{"a low half then a high half", {R"(\ude00\ud83d)"}, "??", 2},
        DecodeCase{"a high half then another escape", {R"(\ud83d\u0041)"}, "?A", 1},
        DecodeCase{"backslashes that begin no escape are copied", {R"(a\q \u12g \u)", "\\"}, R"(a\q \u12g \u\)", 0}),
    qgtest::ByName());

// Whatever the reader decodes itself, decoded here from the body as written
// comes out the same.
TEST(JsonStringBody, DecodesWhatTheReaderReadsAlikeWhenNoHalfIsAlone)
{
    // Each body holds only complete pairs, so the reader's own decoding can serve as the
    // reference.
    const char* const bodies[] = {R"(plain)",
                                  R"(\u0041\u00e9\u5f20\ud83d\ude00)",
                                  R"(\"\\\/\b\f\n\r\t)",
                                  R"(a\\u0041\\\\)",
                                  "\xe5\xbc\xa0\\u4e09",
                                  R"(\u007f\u0080\u07ff\u0800\uffff)",
                                  R"(\udbff\udfff\ud800\udc00)",
                                  R"(ab\u0000cd)"};
    for (const char* body : bodies) {
        Json::Value read;
        // The body is wrapped in quotes so the reader takes it as one JSON string.
        ASSERT_TRUE(Json::Reader().parse(std::string("\"") + body + "\"", read)) << body;
        const std::string text = DecodeJsonStringBody(body, std::strlen(body));
        EXPECT_EQ(qgtest::Hex(text), qgtest::Hex(read.asString())) << body;
    }
}

}  // namespace
