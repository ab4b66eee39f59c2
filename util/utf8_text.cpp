/*
 * Decodes and checks UTF-8 one character at a time with ReadUtf8Char, which the header's
 * ForEachUtf8 drives after AsciiRun skips ASCII runs eight bytes at a time. RepairUtf8 and
 * Utf8WithoutCutEnd act as callbacks on that walk. Utf8CutLength steps back over continuation
 * bytes from a cut and asks ReadUtf8Char whether a character straddles it.
 */
#include "util/utf8_text.h"

#include <cstring>

namespace {

bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

}  // namespace

size_t ReadUtf8Char(const char* p, size_t n, uint32_t& cp, size_t& subpart)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    const unsigned c = s[0];
    subpart = 1;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The second byte's range is narrower after E0, ED, F0 and F4: that
    // keeps out overlong forms, surrogates and code points past U+10FFFF.
    size_t length;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        // Continuation bytes 80-BF, C0, C1 and F5-FF begin no character, which leaves a subpart of
        // one byte.
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned b = k < n ? s[k] : 0;
        // A missing or out-of-range byte ends the subpart just before it: E2 82 followed by 41
        // gives subpart 2.
        if (k >= n || b < lo || b > hi) {
            subpart = k;
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    subpart = length;
    return length;
}

size_t AsciiRun(const char* p, size_t n)
{
    size_t i = 0;
    while (i + 8 <= n) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        // Any byte with its top bit set stops the eight-byte step, and the byte loop below finds
        // exactly where it is.
        if (word & 0x8080808080808080ull)
            break;
        i += 8;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80)
        ++i;
    return i;
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    char bytes[4];
    out.append(bytes, static_cast<size_t>(PutUtf8(bytes, cp) - bytes));
}

size_t RepairUtf8(const char* text, size_t length, char* out, size_t& written)
{
    size_t replaced = 0;
    size_t w = 0;
    // The output never runs ahead of the input, so out may be text.
    const auto keep = [&](const char* p, size_t n) {
        // When repairing in place, bytes before the first replacement are already where they
        // belong.
        if (out + w != p)
            memmove(out + w, p, n);
        w += n;
    };
    ForEachUtf8(
        text, length, keep, [&](const char* p, size_t n, uint32_t) { keep(p, n); },
        [&](const char*, size_t n) {
            // There is one '?' for a subpart of at least one byte, so w never passes the read
            // position.
            out[w++] = '?';
            replaced += n;
        });
    written = w;
    return replaced;
}

size_t RepairUtf8(std::string& text)
{
    if (text.empty())
        return 0;
    size_t written = 0;
    const size_t replaced = RepairUtf8(text.data(), text.size(), &text[0], written);
    text.resize(written);
    return replaced;
}

size_t Utf8CutLength(const char* data, size_t length, size_t max)
{
    if (length <= max || !IsContinuation(static_cast<unsigned char>(data[max])))
        return length <= max ? length : max;
    // A character has at most three bytes after its first.
    size_t start = max;
    // Example: bytes 41 E4 B8 AD with max 3. data[3] and data[2] are continuations, so start stops
    // at 2, then drops to 1, where the E4 lead begins.
    while (start > 0 && max - start < 3 && IsContinuation(static_cast<unsigned char>(data[start - 1])))
        --start;
    if (start == 0)
        return max;
    --start;
    uint32_t cp = 0;
    size_t subpart = 0;
    const size_t character = ReadUtf8Char(data + start, length - start, cp, subpart);
    // The three-byte character at 1 ends at 4, past 3, so the piece is 1. A character starting at
    // 0 is cut at max instead, which keeps the piece non-empty. An ill-formed sequence reads as 0
    // and is also cut at max.
    return start != 0 && start + character > max ? start : max;
}

size_t Utf8WithoutCutEnd(const char* data, size_t length)
{
    size_t whole = length;
    bool wellFormed = true;
    ForEachUtf8(
        data, length, [](const char*, size_t) {}, [](const char*, size_t, uint32_t) {},
        [&](const char* p, size_t n) {
            const unsigned char lead = static_cast<unsigned char>(*p);
            // A maximal subpart that reaches the end and starts with a lead
            // byte is a character the end stopped short of.
            if (p + n == data + length && lead >= 0xC2 && lead <= 0xF4)
                whole = static_cast<size_t>(p - data);
            else
                wellFormed = false;
        });
    return wellFormed ? whole : length;
}
