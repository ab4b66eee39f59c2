#include "quillgate/sdklink/text_convert.h"

#include <cstdint>
#include <cstring>
#include <iconv.h>

#include "util/utf8_text.h"

namespace {

const unsigned kFirstLead = 0x81;
const unsigned kLastLead = 0xFE;
const unsigned kFirstTrail = 0x40;
const unsigned kLastTrail = 0xFE;
const unsigned kTrailSlots = kLastTrail - kFirstTrail + 1;  // 7F among them, never a trail
const unsigned kPairs = (kLastLead - kFirstLead + 1) * kTrailSlots;

bool IsLead(unsigned b)
{
    return b >= kFirstLead && b <= kLastLead;
}

bool IsTrail(unsigned b)
{
    return b >= kFirstTrail && b <= kLastTrail && b != 0x7F;
}

// iconv's GBK as code points of the basic plane, asked of iconv one
// character at a time, once per process.
struct GbkDecodeTable {
    uint16_t pairToUnicode[kPairs];  // 0: no character
    uint16_t byteToUnicode[0x80];    // bytes 80-FF alone (80 is the euro sign)

    GbkDecodeTable()
    {
        memset(pairToUnicode, 0, sizeof(pairToUnicode));
        memset(byteToUnicode, 0, sizeof(byteToUnicode));
        iconv_t in = iconv_open("UNICODELITTLE", "GBK");
        if (in == reinterpret_cast<iconv_t>(-1))
            return;
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            char one[1] = {static_cast<char>(b)};
            byteToUnicode[b - 0x80] = ToUnicode(in, one, 1);
        }
        for (unsigned i = 0; i < kPairs; ++i) {
            char pair[2] = {static_cast<char>(kFirstLead + i / kTrailSlots),
                            static_cast<char>(kFirstTrail + i % kTrailSlots)};
            if (IsTrail(static_cast<unsigned char>(pair[1])))
                pairToUnicode[i] = ToUnicode(in, pair, 2);
        }
        iconv_close(in);
    }

    // The code point of the whole input, else 0.
    static uint16_t ToUnicode(iconv_t cd, char* in, size_t inLen)
    {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        unsigned char unit[2] = {0, 0};
        char* outPtr = reinterpret_cast<char*>(unit);
        size_t outLeft = sizeof(unit);
        if (iconv(cd, &in, &inLen, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLen != 0 || outLeft != 0)
            return 0;
        return static_cast<uint16_t>(unit[0] | (unit[1] << 8));
    }
};

const GbkDecodeTable& DecodeTable()
{
    static const GbkDecodeTable* table = new GbkDecodeTable;
    return *table;
}

// The other way, the decode table turned round: each character GBK has
// maps to the one code it decodes from (iconv's own encoder gives the
// same). Made only once a text goes to the SDK in GBK, so a session that
// only reads names keeps its 128 KiB.
struct GbkEncodeTable {
    uint16_t toGbk[0x10000];  // lead << 8 | trail, or one byte 80-FF; 0: no form

    explicit GbkEncodeTable(const GbkDecodeTable& d)
    {
        memset(toGbk, 0, sizeof(toGbk));
        for (unsigned b = 0x80; b <= 0xFF; ++b)
            if (const uint16_t cp = d.byteToUnicode[b - 0x80])
                toGbk[cp] = static_cast<uint16_t>(b);
        for (unsigned i = 0; i < kPairs; ++i)
            if (const uint16_t cp = d.pairToUnicode[i])
                toGbk[cp] =
                    static_cast<uint16_t>((kFirstLead + i / kTrailSlots) << 8 | (kFirstTrail + i % kTrailSlots));
    }
};

const GbkEncodeTable& EncodeTable()
{
    static const GbkEncodeTable* table = new GbkEncodeTable(DecodeTable());
    return *table;
}

// The character of the GBK unit at p (unit bytes), 0 when it has none.
unsigned GbkCodePoint(const GbkDecodeTable& t, const unsigned char* p, size_t unit)
{
    if (unit == 2)
        return t.pairToUnicode[(p[0] - kFirstLead) * kTrailSlots + (p[1] - kFirstTrail)];
    return t.byteToUnicode[p[0] - 0x80];
}

}  // namespace

size_t GbkUnitLength(const char* p, size_t n)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    return n >= 2 && IsLead(s[0]) && IsTrail(s[1]) ? 2 : 1;
}

std::string GbkToUtf8(const char* data, size_t length, size_t* replaced)
{
    const GbkDecodeTable& t = DecodeTable();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    // Room stays for half as much again as the input left: a pair gives at
    // most three bytes, a byte alone one, but for the euro sign's three.
    std::string out(length + length / 2 + 1, '\0');
    char* dst = &out[0];
    size_t bad = 0;
    for (size_t i = 0; i < length;) {
        const size_t run = AsciiRun(data + i, length - i);
        memcpy(dst, p + i, run);
        dst += run;
        i += run;
        if (i == length)
            break;
        const size_t unit = GbkUnitLength(data + i, length - i);
        const unsigned cp = GbkCodePoint(t, p + i, unit);
        i += unit;
        if (cp == 0) {
            *dst++ = '?';
            ++bad;
            continue;
        }
        if (unit == 1) {
            const size_t written = static_cast<size_t>(dst - out.data());
            out.resize(out.size() + 2);
            dst = &out[written];
        }
        dst = PutUtf8(dst, cp);
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    if (replaced)
        *replaced = bad;
    return out;
}

std::string Utf8ToGbk(const char* data, size_t length, size_t* replaced)
{
    const GbkEncodeTable& t = EncodeTable();
    // Every sequence gives at most as many bytes as it had.
    std::string out(length + 1, '\0');
    char* dst = &out[0];
    size_t bad = 0;
    const auto unmapped = [&](size_t n) {
        memset(dst, '?', n);
        dst += n;
        bad += n;
    };
    ForEachUtf8(
        data, length,
        [&](const char* p, size_t n) {
            memcpy(dst, p, n);
            dst += n;
        },
        [&](const char*, size_t, uint32_t cp) {
            const unsigned gbk = cp < 0x10000 ? t.toGbk[cp] : 0;
            if (gbk == 0) {
                unmapped(1);
            } else if (gbk < 0x100) {
                *dst++ = static_cast<char>(gbk);
            } else {
                *dst++ = static_cast<char>(gbk >> 8);
                *dst++ = static_cast<char>(gbk & 0xFF);
            }
        },
        [&](const char*, size_t n) { unmapped(n); });
    out.resize(static_cast<size_t>(dst - out.data()));
    if (replaced)
        *replaced = bad;
    return out;
}

size_t GbkCutLength(const char* data, size_t length, size_t max)
{
    if (length <= max)
        return length;
    size_t i = 0;
    while (i < max) {
        const size_t unit = GbkUnitLength(data + i, length - i);
        if (i + unit > max)
            break;
        i += unit;
    }
    return i;
}

size_t GbkWithoutCutEnd(const char* data, size_t length)
{
    size_t i = 0;
    size_t last = 0;
    while (i < length) {
        last = GbkUnitLength(data + i, length - i);
        i += last;
    }
    const bool loneLead = length != 0 && last == 1 && IsLead(static_cast<unsigned char>(data[length - 1]));
    return loneLead ? length - 1 : length;
}
