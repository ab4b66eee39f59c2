// The conferencing system's GBK texts and the browser's UTF-8, both ways,
// and the cuts that keep GBK characters whole.
#include "quillgate/sdklink/text_convert.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_names.h"
#include "tests/support/text_samples.h"

namespace {

// One text as GBK bytes and as UTF-8 bytes; every case in the table below must turn each form into
// exactly the other, with nothing counted as replaced.
struct BothWays {
    const char* name;
    std::string gbk;
    std::string utf8;
};
QG_PRINT_CASE_BY_NAME(BothWays)

class GbkAndUtf8 : public ::testing::TestWithParam<BothWays>
{};

TEST_P(GbkAndUtf8, ConvertToEachOtherWithNothingReplaced)
{
    const BothWays& c = GetParam();
    // The count starts at 99, so a conversion that leaves it untouched fails the check. The check
    // shows the count is written even when it is zero.
    size_t replaced = 99;
    EXPECT_EQ(GbkToUtf8(c.gbk.data(), c.gbk.size(), &replaced), c.utf8);
    EXPECT_EQ(replaced, 0u);
    replaced = 99;
    EXPECT_EQ(Utf8ToGbk(c.utf8.data(), c.utf8.size(), &replaced), c.gbk);
    EXPECT_EQ(replaced, 0u);
}

// Two-byte values such as "\x95\x5c" have a trail byte that is an ASCII backslash. The NUL case
// builds std::string with an explicit length, so the embedded zero byte is kept and not taken as
// the end.
INSTANTIATE_TEST_SUITE_P(
    Table, GbkAndUtf8,
    ::testing::Values(
        BothWays{"nothing", "", ""}, BothWays{"ASCII", "{\"a\":1}", "{\"a\":1}"},
        BothWays{"a GB2312 name", "\xd5\xc5\xc8\xfd", "\xe5\xbc\xa0\xe4\xb8\x89"},  // 张三
        BothWays{"ASCII between characters", "id=7 \xc0\xee\xcb\xc4, ok", "id=7 \xe6\x9d\x8e\xe5\x9b\x9b, ok"},
        BothWays{"symbols of row 1", "\xa1\xa1\xa1\xa3\xa3\xa1", "\xe3\x80\x80\xe3\x80\x82\xef\xbc\x81"},
        BothWays{"the last GB2312 character", "\xf7\xfe", "\xe9\xbd\x84"},
        // Lead E0-EF and trail A1-BF: what a UTF-8 reader takes for a cut
        // three-byte character.
        BothWays{"names ending in characters that look like a cut UTF-8 character",
                 "\xec\xbf Li\xe8\xb1 \xd6\xa3\xec\xbf", "\xe7\x82\x9c Li\xe7\x92\x9e \xe9\x83\x91\xe7\x82\x9c"},
        BothWays{"characters GBK has and GB2312 has not", "\xcd\xf5\x86\xb4\xce\xb0 \xe9\x46",
                 "\xe7\x8e\x8b\xe5\x96\x86\xe4\xbc\x9f \xe9\x95\x95"},  // 王喆伟 镕
        BothWays{"the em dash and the middle dot", "\xa1\xaa\xa1\xaa\xa1\xa4", "\xe2\x80\x94\xe2\x80\x94\xc2\xb7"},
        BothWays{"a character whose trail byte is a backslash", "\x95\x5c\"", "\xe6\x98\x9e\""},  // 昞
        BothWays{"the euro sign of code page 936", "5\x80", "5\xe2\x82\xac"},
        BothWays{"NUL bytes kept", std::string("a\0\xd5\xc5", 4), std::string("a\0\xe5\xbc\xa0", 5)}),
    qgtest::ByName());

// ---- codes and characters without a counterpart ----

struct Replacement {
    // A case for the lossy direction: the input, the expected output and how many '?' the
    // converter reports putting in.
    const char* name;
    std::string from;
    std::string to;
    size_t replaced;
};
QG_PRINT_CASE_BY_NAME(Replacement)

class GbkCodesWithoutACharacter : public ::testing::TestWithParam<Replacement>
{};

// One '?' in the code's place; the characters around it are kept.
TEST_P(GbkCodesWithoutACharacter, AreEachOneQuestionMarkInPlace)
{
    const Replacement& c = GetParam();
    size_t replaced = 99;
    EXPECT_EQ(GbkToUtf8(c.from.data(), c.from.size(), &replaced), c.to);
    EXPECT_EQ(replaced, c.replaced);
}

using qgtest::kAhUtf8;  // B0 A1

// The literal "ab\xff" "cd" is split because a hex escape runs on through hex digits, so "\xffcd"
// would be read as one escape. Rows differ in count: the last row has four problem spots and
// reports 4, while a bad pair such as F8 A1 is one '?' for both bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, GbkCodesWithoutACharacter,
    ::testing::Values(Replacement{"a user-defined pair before a character", "\xf8\xa1\xb0\xa1x", "?" + kAhUtf8 + "x",
                                  1},
                      Replacement{"the last pair before a character", "\xfe\xfe\xb0\xa1", "?" + kAhUtf8, 1},
                      Replacement{"FF in the middle",
                                  "ab\xff"
                                  "cd",
                                  "ab?cd", 1},
                      Replacement{"a lead byte before a byte that is no trail", "\xd5 \xb0\xa1", "? " + kAhUtf8, 1},
                      Replacement{"a lead byte before DEL", "\xd5\x7f", "?\x7f", 1},
                      Replacement{"a lead byte at the end", "ab\xd5", "ab?", 1},
                      Replacement{"several in a row", "\xff\xff\xf8\xa1\xd5", "????", 4}),
    qgtest::ByName());

// In this direction a character that exists in UTF-8 but has no GBK form costs one '?' for the
// whole character, while malformed input costs one per byte. For example, "\x80x\xe5\xbc" gives a
// stray byte (1) and a two-byte cut character (2), which is 3.
class Utf8WithoutAGbkForm : public ::testing::TestWithParam<Replacement>
{};

TEST_P(Utf8WithoutAGbkForm, IsOneQuestionMarkACharacterAndOneAnIllFormedByte)
{
    const Replacement& c = GetParam();
    size_t replaced = 99;
    EXPECT_EQ(Utf8ToGbk(c.from.data(), c.from.size(), &replaced), c.to);
    EXPECT_EQ(replaced, c.replaced);
}

// The string splits before "b" and "c" stop those letters from joining the preceding hex escapes.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8WithoutAGbkForm,
    ::testing::Values(Replacement{"an emoji and a Hangul syllable",
                                  "a\xf0\x9f\x98\x80"
                                  "b\xea\xb0\x80"
                                  "c",
                                  "a?b?c", 2},
                      Replacement{"the katakana middle dot", "\xe3\x83\xbb", "?", 1},
                      Replacement{"a stray continuation byte and a cut character", "\x80x\xe5\xbc", "?x??", 3},
                      Replacement{"an overlong form and a surrogate", "\xc0\xaf\xed\xa0\x80", "?????", 5}),
    qgtest::ByName());

// Every code of the table, against iconv's own reading of it: each code
// with a character converts back to itself.
TEST(GbkTable, EveryCodeWithACharacterConvertsBackToItself)
{
    // Counts the codes that convert with no replacement; only these must make the round trip.
    size_t characters = 0;
    // Leads 0x81 to 0xFE and trails 0x40 to 0xFE without 0x7F: 126 × 190 = 23,940 two-byte codes
    // tried.
    for (unsigned lead = 0x81; lead <= 0xfe; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xfe; ++trail) {
            if (trail == 0x7f)
                continue;
            const char code[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            size_t replaced = 0;
            const std::string utf8 = GbkToUtf8(code, 2, &replaced);
            // A code with no character must come out as a lone '?', so a replacement is never
            // paired with other output.
            if (replaced != 0) {
                EXPECT_EQ(utf8, "?");
                continue;
            }
            ++characters;
            // ASSERT stops at the first mismatch. Leads and trails are always two hex digits, so
            // the streamed pair reads unambiguously, for example "8140" for 81 40.
            ASSERT_EQ(Utf8ToGbk(utf8.data(), utf8.size()), std::string(code, 2)) << std::hex << lead << trail;
        }
    }
    // GBK's 21,886 codes, less the user-defined areas iconv leaves out.
    EXPECT_GT(characters, 21000u);
}

// 15,000 units of 5 GBK bytes (75,000 in all) against 9 UTF-8 bytes each (135,000). The output is
// far larger than the input, so any fixed-size or unchecked output buffer would show up here.
TEST(GbkTable, LongTextsConvertWhole)
{
    std::string gbk, utf8;
    for (int i = 0; i < 15000; ++i) {
        gbk += "\xd5\xc5\x80\x86\xb4";
        utf8 += "\xe5\xbc\xa0\xe2\x82\xac\xe5\x96\x86";
    }
    EXPECT_EQ(GbkToUtf8(gbk.data(), gbk.size()), utf8);
    EXPECT_EQ(Utf8ToGbk(utf8.data(), utf8.size()), gbk);
    // The euro sign alone grows three times.
    const std::string euros(3000, '\x80');
    // Each single byte 0x80 becomes three UTF-8 bytes, so 3,000 in gives 9,000 out.
    EXPECT_EQ(GbkToUtf8(euros.data(), euros.size()).size(), 9000u);
}

// ---- cuts ----

struct Cut {
    const char* name;
    std::string gbk;
    // The byte limit given to GbkCutLength; the text itself may be shorter.
    size_t max;
    size_t cut;       // GbkCutLength at max
    size_t wholeEnd;  // GbkWithoutCutEnd of the whole text
};
QG_PRINT_CASE_BY_NAME(Cut)

class GbkCuts : public ::testing::TestWithParam<Cut>
{};

// Both functions pair bytes from the start. With "\xd5\xc5\xc8\xfd" and max 3, the pair at byte 2
// does not fit, so the cut is 2. With "ab\xd5\xc5\xd5", the whole end is 4 because the final lone
// lead byte is dropped.
TEST_P(GbkCuts, PairBytesFromTheStart)
{
    const Cut& c = GetParam();
    EXPECT_EQ(GbkCutLength(c.gbk.data(), c.gbk.size(), c.max), c.cut);
    EXPECT_EQ(GbkWithoutCutEnd(c.gbk.data(), c.gbk.size()), c.wholeEnd);
}

// With "\xd5\x61\xd5", D5 61 is taken as one pair, so both the cut at 2 and the whole end stop
// before the last D5. The empty text with max 0 must give 0 for both.
INSTANTIATE_TEST_SUITE_P(Table, GbkCuts,
                         ::testing::Values(Cut{"a text shorter than the cut", "ab\xd5\xc5", 9, 4, 4},
                                           Cut{"a cut between two characters", "\xd5\xc5\xc8\xfd", 2, 2, 4},
                                           Cut{"a cut inside a character", "\xd5\xc5\xc8\xfd", 3, 2, 4},
                                           Cut{"a cut inside the first character", "\xd5\xc5", 1, 0, 2},
                                           Cut{"a lead byte left at the end", "ab\xd5\xc5\xd5", 9, 5, 4},
                                           // 81 81 is a pair and the 40 after it ASCII; read
                                           // backwards, 81 40 would look like the last pair.
                                           Cut{"a trail byte that reads as a lead", "\x81\x81\x40", 2, 2, 3},
                                           Cut{"a trail byte that is an ASCII letter", "\xd5\x61\xd5", 2, 2, 2},
                                           Cut{"a lead byte before ASCII in the middle", "\xd5 \xd5\xc5", 3, 2, 4},
                                           Cut{"a code without a character at the end", "ab\xf8\xa1", 3, 2, 4},
                                           Cut{"FF at the end", "ab\xff", 9, 3, 3}, Cut{"nothing", "", 0, 0, 0}),
                         qgtest::ByName());

}  // namespace
