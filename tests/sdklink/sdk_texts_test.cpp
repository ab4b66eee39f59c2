// Texts the SDK writes into fixed buffers, each read by the rules of its
// own encoding: the same bytes end differently as UTF-8 and as GBK.
#include "quillgate/sdklink/sdk_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/case_names.h"
#include "tests/support/test_support.h"
#include "tests/support/text_samples.h"

using qgtest::kZhangGbk;
using qgtest::kZhangUtf8;
using qgtest::Repeat;

namespace {

enum Encoding { kUtf8, kGbk };

struct Read {
    const char* name;
    Encoding encoding;
    unsigned size;        // the buffer the SDK is told of
    std::string written;  // the bytes it writes, as many as fit
    std::string text;     // what is read
};
QG_PRINT_CASE_BY_NAME(Read)

const std::string kPuGbk = "\xe8\xb1";                  // 璞
const std::string kNiHao = "\xe4\xbd\xa0\xe5\xa5\xbd";  // 你好 in UTF-8; in GBK three characters

// An SDK that writes a name cut to 255 bytes and its NUL, as it does into
// a 256-byte buffer.
std::string CutByTheSdk(const std::string& text, unsigned size)
{
    return text.substr(0, size - 1) + std::string(1, '\0');
}

class SdkTexts : public ::testing::TestWithParam<Read>
{};

TEST_P(SdkTexts, EndOnAWholeCharacterOfTheirEncoding)
{
    const Read& r = GetParam();
    const auto fill = [&](char* out, unsigned size) {
        memcpy(out, r.written.data(), std::min<size_t>(size, r.written.size()));
        return 7;
    };
    std::string text = "old";
    const int ret = r.encoding == kGbk ? ReadSdkGbkText(r.size, text, fill) : ReadSdkUtf8Text(r.size, text, fill);
    EXPECT_EQ(ret, 7);
    EXPECT_EQ(text, r.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SdkTexts,
    ::testing::Values(
        // GBK names that end in a pair a UTF-8 reader takes for a cut character.
        Read{"a GBK name of one character that looks like a cut UTF-8 one", kGbk, 256, "\xec\xbf", "\xec\xbf"},
        Read{"a GBK name after ASCII", kGbk, 256, "Li" + kPuGbk, "Li" + kPuGbk},
        Read{"a GBK name after a GBK character", kGbk, 256, "\xd6\xa3\xec\xbf", "\xd6\xa3\xec\xbf"},
        // The SDK stops inside a character, then writes its NUL.
        Read{"128 GBK characters the SDK cut inside the last", kGbk, 256, CutByTheSdk(Repeat(kZhangGbk, 128), 256),
             Repeat(kZhangGbk, 127)},
        Read{"130 GBK characters the SDK cut inside one", kGbk, 256, CutByTheSdk(Repeat(kPuGbk, 130), 256),
             Repeat(kPuGbk, 127)},
        // 240 bytes into 200: no NUL, the cut at 199 falls inside a character.
        Read{"a GBK text that fills its buffer", kGbk, 200, Repeat(kZhangGbk, 120), Repeat(kZhangGbk, 99)},
        Read{"a GBK code without a character kept for the conversion", kGbk, 16, "ab\xff\xf8\xa1", "ab\xff\xf8\xa1"},
        Read{"a GBK text with an ASCII trail byte at the cut", kGbk, 3, "\x81\x81\x40", "\x81\x81"},
        // The same bytes read as either encoding.
        Read{"a text valid in both read as UTF-8", kUtf8, 6, kNiHao, "\xe4\xbd\xa0"},
        Read{"a text valid in both read as GBK", kGbk, 6, kNiHao, "\xe4\xbd\xa0\xe5"},
        // UTF-8 texts keep the rules they had.
        Read{"a UTF-8 text of 1,025 bytes in 1,024 ending inside a character", kUtf8, 1024,
             "x" + Repeat(kZhangUtf8, 341) + "y", "x" + Repeat(kZhangUtf8, 340)},
        Read{"a UTF-8 text the SDK ended with a NUL after half a character", kUtf8, 200, std::string("ab\xe4\xb8\0", 5),
             "ab"},
        Read{"a UTF-8 text with a bad byte left for the repair", kUtf8, 200, std::string("a\xff\xe4\xb8\0", 5),
             "a\xff\xe4\xb8"},
        Read{"nothing written", kGbk, 16, "", ""}, Read{"a buffer of no bytes", kUtf8, 0, "abc", ""}),
    qgtest::ByName());

}  // namespace
