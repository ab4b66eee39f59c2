// UTF-8 as a strict reader takes it (Ice's in Python or Java): no overlong
// forms, no surrogates, nothing above U+10FFFF. Texts of the conferencing
// system may hold anything; these make them fit without growing.
#ifndef QG_UTIL_UTF8_TEXT_H
#define QG_UTIL_UTF8_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

// The character at p (n > 0 bytes there): its length when it is
// well-formed, with its code point in cp. Otherwise 0, and subpart gets the
// length (1 to 3) of its maximal subpart: the bytes that begin a
// well-formed character but stop short of one, or the one byte that begins
// none. A decoder replaces each such subpart as one.
size_t ReadUtf8Char(const char* p, size_t n, uint32_t& cp, size_t& subpart);

// Length of the run of ASCII bytes at p (n bytes there).
size_t AsciiRun(const char* p, size_t n);

// Writes the UTF-8 form of cp (1 to 4 bytes) at dst and returns the end;
// cp is below U+110000 and no surrogate. Inline: conversions call it for
// every character.
inline char* PutUtf8(char* dst, uint32_t cp)
{
    if (cp < 0x80) {
        *dst = static_cast<char>(cp);
        return dst + 1;
    }
    size_t n;
    if (cp < 0x800) {
        dst[0] = static_cast<char>(0xC0 | (cp >> 6));
        n = 2;
    } else if (cp < 0x10000) {
        dst[0] = static_cast<char>(0xE0 | (cp >> 12));
        n = 3;
    } else {
        dst[0] = static_cast<char>(0xF0 | (cp >> 18));
        n = 4;
    }
    // The continuation bytes carry six bits each, lowest last.
    for (size_t k = n - 1; k > 0; --k, cp >>= 6)
        dst[k] = static_cast<char>(0x80 | (cp & 0x3F));
    return dst + n;
}

// The same appended to out.
void AppendUtf8(std::string& out, uint32_t cp);

// Walks the length bytes at text: each run of ASCII bytes as run(p, n),
// each well-formed character as character(p, n, cp), each ill-formed part
// (a maximal subpart) as illFormed(p, n).
template <typename Run, typename Character, typename IllFormed>
void ForEachUtf8(const char* text, size_t length, Run run, Character character, IllFormed illFormed)
{
    for (size_t i = 0; i < length;) {
        const size_t ascii = AsciiRun(text + i, length - i);
        if (ascii != 0) {
            run(text + i, ascii);
            i += ascii;
            if (i == length)
                break;
        }
        uint32_t cp = 0;
        size_t subpart = 0;
        if (ReadUtf8Char(text + i, length - i, cp, subpart) != 0)
            character(text + i, subpart, cp);
        else
            illFormed(text + i, subpart);
        i += subpart;
    }
}

// Copies length bytes at text into out (room for length bytes; out may be
// text itself): well-formed characters byte for byte, each ill-formed
// subsequence (maximal subpart) as one '?'. written gets the output's
// length, never more than length. Returns how many bytes were replaced.
size_t RepairUtf8(const char* text, size_t length, char* out, size_t& written);
// The same on a string, in place.
size_t RepairUtf8(std::string& text);

// Length of the first piece of at most max of the length bytes at data,
// ending on a whole character: a piece that would end inside a well-formed
// character ends before it. Bytes that are no whole character there (a
// sequence cut short included) are cut at max; a piece is never empty when
// max is not 0.
size_t Utf8CutLength(const char* data, size_t length, size_t max);

// Length of the length bytes at data without the character their end cut
// short: when they are well-formed UTF-8 up to a last sequence that begins
// a character and stops at the end, that sequence is left out. Otherwise
// (a text that is not UTF-8 elsewhere too) the whole length.
size_t Utf8WithoutCutEnd(const char* data, size_t length);

#endif
