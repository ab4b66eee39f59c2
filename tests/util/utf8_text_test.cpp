// UTF-8 repair and whole-character cuts: every kind of ill-formed sequence
// on a table, each becoming one '?' per maximal subpart, and the cut that
// never ends inside a character while other bytes are cut where they fall.
#include "util/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/test_support.h"

namespace {

struct RepairCase {
    const char* name;
    std::string text;
    std::string repaired;
    // Counts ill-formed input bytes, not the '?' written: "a sequence cut at the end" writes one
    // '?' for two bytes, so 2.
    size_t replaced;
};
QG_PRINT_CASE_BY_NAME(RepairCase)

class Utf8Repair : public ::testing::TestWithParam<RepairCase>
{};

TEST_P(Utf8Repair, GivesEachIllFormedSubsequenceOneQuestionMarkAndNeverGrows)
{
    const RepairCase& c = GetParam();
    // Into a buffer of its own, with guard bytes behind the text's length.
    std::vector<char> out(c.text.size() + 8, '#');
    // 99 matches no case, so written is seen to be set.
    size_t written = 99;
    EXPECT_EQ(RepairUtf8(c.text.data(), c.text.size(), out.data(), written), c.replaced);
    // Each ill-formed subpart shrinks to a single '?', so the output never outgrows the input;
    // this is what makes the in-place form possible.
    ASSERT_LE(written, c.text.size());
    EXPECT_EQ(std::string(out.data(), written), c.repaired);
    // The eight '#' after the text's length must stay, so nothing is written past it.
    EXPECT_EQ(std::string(out.data() + c.text.size(), 8), std::string(8, '#'));
    // In place.
    std::string text = c.text;
    // The in-place form must give the same count and the same text as the form that writes into a
    // buffer of its own.
    EXPECT_EQ(RepairUtf8(text), c.replaced);
    EXPECT_EQ(text, c.repaired);
    EXPECT_TRUE(qgtest::IsUtf8(text));
}

// The leading NUL makes the length explicit and must pass as a valid one-byte character.
const std::string kValid = std::string("nul \0 ", 6) +
                           "\xc2\x80 \xc3\xa9 \xdf\xbf "                          // U+0080, U+00E9, U+07FF
                           "\xe0\xa0\x80 \xe5\xbc\xa0 \xed\x9f\xbf "              // U+0800, U+5F20, U+D7FF
                           "\xee\x80\x80 \xef\xbf\xbf "                           // U+E000, U+FFFF
                           "\xf0\x90\x80\x80 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf";  // U+10000, U+1F600, U+10FFFF

// A valid start cut short gives one '?' for all its bytes. A byte that can never start or continue
// a character at its place gives one '?' each, as in the overlong, surrogate and above-range
// forms, where every byte becomes '?'.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Repair,
    ::testing::Values(
        RepairCase{"valid characters of one to four bytes are untouched", kValid, kValid, 0},
        RepairCase{"an empty text", "", "", 0}, RepairCase{"a lone continuation byte", "a\x80z", "a?z", 1},
        RepairCase{"continuation bytes after a whole character", "\xc3\xa9\xa9\xbf", "\xc3\xa9??", 2},
        RepairCase{"a sequence cut at the end", "ab\xe4\xb8", "ab?", 2},
        RepairCase{"a sequence cut in the middle", "\xe4\xb8z\xf0\x9f\x98z", "?z?z", 5},
        RepairCase{"a lead byte before another lead", "\xe4\xe5\xbc\xa0", "?\xe5\xbc\xa0", 1},
        RepairCase{"overlong forms", "\xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x8f\xbf\xbf", "?? ?? ??? ????", 11},
        RepairCase{"a surrogate", "\xed\xa0\x80", "???", 3},
        RepairCase{"bytes above F4 and code points above U+10FFFF", "\xf5\x80 \xf7 \xf4\x90\x80\x80", "?? ? ????", 7},
        RepairCase{"FE and FF", "\xfe\xff \xff\xfe", "?? ??", 4},
        RepairCase{"GB2312 bytes", "\xd5\xc5\xc8\xfd", "????", 4},
        RepairCase{"a text with nothing valid in it", "\xff\xc0\x80\xed\xa0\x80\xe4\xb8", "???????", 8}),
    qgtest::ByName());

struct CutCase {
    const char* name;
    std::string data;
    // The byte limit of one piece.
    size_t max;
    // The bytes expected to be taken.
    size_t length;
};
QG_PRINT_CASE_BY_NAME(CutCase)

class Utf8Cut : public ::testing::TestWithParam<CutCase>
{};

TEST_P(Utf8Cut, EndsOnAWholeCharacter)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(Utf8CutLength(c.data.data(), c.data.size(), c.max), c.length);
}

// The cut backs up only to the start of a well-formed character that crosses it. Anything not
// well-formed, including a character cut short by the end of the text, is cut exactly at max. A
// piece is never empty: with max 2 before a three-byte character, two bytes are taken.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Cut,
    ::testing::Values(CutCase{"a text no longer than the cut is whole", "abc", 3, 3},
                      CutCase{"ASCII is cut at the cut", "abcdef", 4, 4},
                      CutCase{"a two-byte character across the cut", "abc\xc3\xa9", 4, 3},
                      CutCase{"a three-byte character after its first byte", "ab\xe5\xbc\xa0z", 3, 2},
                      CutCase{"a three-byte character after its second byte", "ab\xe5\xbc\xa0z", 4, 2},
                      CutCase{"a four-byte character after its third byte", "a\xf0\x9f\x98\x80z", 4, 1},
                      CutCase{"a character that ends on the cut stays", "ab\xe5\xbc\xa0z", 5, 5},
                      CutCase{"a character cut short is cut at the cut", "ab\xe5\xbc", 3, 3},
                      CutCase{"GB2312 bytes are cut at the cut", "x\xb0\xa1\xb0\xa1\xb0\xa1", 5, 5},
                      CutCase{"an overlong form is cut at the cut", "ab\xc0\xaf", 3, 3},
                      CutCase{"a surrogate is cut at the cut", "a\xed\xa0\x80", 2, 2},
                      CutCase{"a lone continuation byte is cut at the cut", "abc\x80\x80", 3, 3},
                      CutCase{"a piece is never empty", "\xe5\xbc\xa0", 2, 2}),
    qgtest::ByName());

struct CutEndCase {
    const char* name;
    std::string data;
    size_t length;
};
QG_PRINT_CASE_BY_NAME(CutEndCase)

class Utf8CutEnd : public ::testing::TestWithParam<CutEndCase>
{};

TEST_P(Utf8CutEnd, LeavesOutOnlyACharacterTheEndOfAUtf8TextCutShort)
{
    const CutEndCase& c = GetParam();
    EXPECT_EQ(Utf8WithoutCutEnd(c.data.data(), c.data.size()), c.length);
}

// Only a final character that begins well but is cut short by the end is left out. Lone
// continuation bytes, bytes that start nothing and a cut overlong form keep their length, and so
// does ill-formed text anywhere else.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8CutEnd,
    ::testing::Values(CutEndCase{"a whole text stays whole", "ab\xe5\xbc\xa0", 5}, CutEndCase{"an empty text", "", 0},
                      CutEndCase{"the first of three bytes", "ab\xe4", 2},
                      CutEndCase{"two of three bytes", "ab\xe4\xb8", 2},
                      CutEndCase{"three of four bytes", "a\xf0\x9f\x98", 1},
                      CutEndCase{"nothing but the start of a character", "\xe4\xb8", 0},
                      CutEndCase{"a lone continuation byte at the end stays", "ab\x80", 3},
                      CutEndCase{"a byte that starts no character stays", "ab\xff", 3},
                      CutEndCase{"a cut overlong form stays", "ab\xe0\x80", 4},
                      CutEndCase{"a text ill-formed elsewhere stays whole", "\xd5\xc5\xc8\xfd\xce\xf1", 6}),
    qgtest::ByName());

TEST(Utf8Cut, EveryPieceOfAUtf8TextIsUtf8)
{
    // Whatever the piece size a character takes (four bytes at most), no
    // piece ends inside one, and only the last is shorter than the cut
    // less three.
    const std::string text = kValid + "ab\xe5\xbc\xa0\xc3\xa9!" + kValid;
    ASSERT_TRUE(qgtest::IsUtf8(text));
    // Starting at 4, the longest a character takes, every piece can hold at least one whole
    // character.
    for (size_t max = 4; max <= 9; ++max) {
        std::string joined;
        for (size_t sent = 0; sent < text.size();) {
            const size_t n = Utf8CutLength(text.data() + sent, text.size() - sent, max);
            ASSERT_LE(n, max);
            if (sent + n < text.size()) {
                ASSERT_GE(n, max - 3);
            }
            EXPECT_TRUE(qgtest::IsUtf8(text.substr(sent, n))) << "pieces of " << max << " at " << sent;
            joined += text.substr(sent, n);
            sent += n;
        }
        // The pieces joined give the text back byte for byte, so the cuts drop nothing.
        EXPECT_EQ(joined, text);
    }
}

TEST(Utf8Char, ReadsCodePointsAndTheSubpartADecoderReplaces)
{
    uint32_t cp = 0;
    size_t subpart = 0;
    EXPECT_EQ(ReadUtf8Char("\xf0\x9f\x98\x80", 4, cp, subpart), 4u);
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_EQ(ReadUtf8Char("\xe5\xbc\xa0", 3, cp, subpart), 3u);
    EXPECT_EQ(cp, 0x5F20u);
    // Cut short by the end, or by a byte that cannot follow.
    EXPECT_EQ(ReadUtf8Char("\xf0\x9f\x98", 3, cp, subpart), 0u);
    EXPECT_EQ(subpart, 3u);
    // 0x41 cannot continue a character, so the subpart is the two bytes before it.
    EXPECT_EQ(ReadUtf8Char("\xf0\x9f\x41", 3, cp, subpart), 0u);
    EXPECT_EQ(subpart, 2u);
    // After ED only bytes up to 9F may follow, since higher ones would encode a surrogate, so the
    // subpart is the lead byte alone.
    EXPECT_EQ(ReadUtf8Char("\xed\xa0\x80", 3, cp, subpart), 0u);
    EXPECT_EQ(subpart, 1u);
}

// Every code point but the surrogates, written and read back: the strict
// reader takes each form whole, so none is overlong, cut or beyond U+10FFFF.
TEST(Utf8Char, EveryCodePointIsWrittenInTheFormTheStrictReaderReadsBack)
{
    const struct {
        uint32_t last;
        size_t length;
    } kLengths[] = {{0x7F, 1}, {0x7FF, 2}, {0xFFFF, 3}, {0x10FFFF, 4}};
    uint32_t first = 0;
    int wrong = 0;
    for (const auto& range : kLengths) {
        // wrong < 5 ends a range after five failures instead of reporting up to a million.
        for (uint32_t cp = first; cp <= range.last && wrong < 5; ++cp) {
            // Surrogates are skipped: they have no UTF-8 form that the strict reader accepts.
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            std::string out = "x";
            AppendUtf8(out, cp);
            uint32_t read = 0;
            size_t subpart = 0;
            if (out.size() != 1 + range.length ||
                ReadUtf8Char(out.data() + 1, out.size() - 1, read, subpart) != range.length || read != cp) {
                ADD_FAILURE() << "U+" << std::hex << cp << ": " << qgtest::Hex(out.substr(1));
                ++wrong;
            }
        }
        first = range.last + 1;
    }
}

}  // namespace
