// GBK and UTF-8 conversions and the GBK cuts on any bytes: the UTF-8 they
// give is UTF-8, a text converted whole converts back to itself, and a cut
// never falls inside a character.
#include <cstdint>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_check.h"
#include "quillgate/sdklink/text_convert.h"
#include "util/utf8_text.h"

namespace {

bool IsUtf8(const std::string& text)
{
    std::string copy = text;
    return RepairUtf8(copy) == 0;
}

size_t Count(const std::string& text, char c)
{
    size_t n = 0;
    for (char b : text)
        n += b == c;
    return n;
}

void CheckFromGbk(const std::string& gbk, size_t max)
{
    size_t replaced = 0;
    const std::string utf8 = GbkToUtf8(gbk.data(), gbk.size(), &replaced);
    FUZZ_CHECK(IsUtf8(utf8));
    FUZZ_CHECK(replaced <= Count(utf8, '?'));
    if (replaced == 0 && Count(gbk, '?') == 0) {
        size_t back = 0;
        FUZZ_CHECK(Utf8ToGbk(utf8.data(), utf8.size(), &back) == gbk);
        FUZZ_CHECK(back == 0);
    }

    // A cut on a whole character: both sides convert to the whole's text.
    const size_t cut = GbkCutLength(gbk.data(), gbk.size(), max);
    FUZZ_CHECK(cut <= max || cut == gbk.size());
    FUZZ_CHECK(cut <= gbk.size());
    FUZZ_CHECK(GbkToUtf8(gbk.data(), cut) + GbkToUtf8(gbk.data() + cut, gbk.size() - cut) == utf8);
    const size_t whole = GbkWithoutCutEnd(gbk.data(), gbk.size());
    FUZZ_CHECK(whole == gbk.size() || whole + 1 == gbk.size());
}

void CheckFromUtf8(const std::string& utf8)
{
    size_t replaced = 0;
    const std::string gbk = Utf8ToGbk(utf8.data(), utf8.size(), &replaced);
    FUZZ_CHECK(gbk.size() <= utf8.size());
    if (replaced == 0) {
        FUZZ_CHECK(IsUtf8(utf8));
        FUZZ_CHECK(GbkToUtf8(gbk.data(), gbk.size()) == utf8);
        FUZZ_CHECK(GbkWithoutCutEnd(gbk.data(), gbk.size()) == gbk.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const size_t max = in.ConsumeIntegralInRange<size_t>(0, 512);
    const std::string text = in.ConsumeRemainingBytesAsString();
    CheckFromGbk(text, max);
    CheckFromUtf8(text);
    return 0;
}
