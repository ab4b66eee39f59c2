// UTF-8 repair and the whole-character cut on any bytes: the repaired text
// is UTF-8 (as iconv reads it, not the code under test), never longer, and
// the text itself whenever the text was UTF-8; a cut piece is never empty
// nor longer than asked, and of a UTF-8 text it is UTF-8 too.
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_check.h"
#include "standins/common/strict_utf8.h"
#include "util/utf8_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const size_t max = in.ConsumeIntegralInRange<size_t>(1, 64);
    const std::string text = in.ConsumeRemainingBytesAsString();
    const bool valid = standin::IsStrictUtf8(text.data(), text.size());

    std::string repaired = text;
    const size_t replaced = RepairUtf8(repaired);
    FUZZ_CHECK(standin::IsStrictUtf8(repaired.data(), repaired.size()));
    FUZZ_CHECK(repaired.size() <= text.size());
    FUZZ_CHECK(valid == (replaced == 0));
    if (valid)
        FUZZ_CHECK(repaired == text);
    // Each replaced part is one '?' for one to three bytes.
    FUZZ_CHECK(repaired.size() + replaced >= text.size());

    for (size_t sent = 0; sent < text.size();) {
        const size_t n = Utf8CutLength(text.data() + sent, text.size() - sent, max);
        FUZZ_CHECK(n >= 1 && n <= max);
        if (valid && max >= 4)
            FUZZ_CHECK(standin::IsStrictUtf8(text.data() + sent, n));
        sent += n;
    }
    return 0;
}
