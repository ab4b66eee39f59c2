// Texts of the conferencing system (user names, object values, video-call
// texts, buffers of some devices) and the browser's UTF-8. The system's
// texts are labelled GB2312 but are read and written as GBK, code page 936,
// its superset: what SDKs of this kind write, and what the web takes the
// label to mean. So 喆 (86 B4) passes, and the em dash and middle dot are
// U+2014 and U+00B7 (A1 AA, A1 A4).
//
// GBK is a byte (00-80, FF) or a lead byte 81-FE with a trail byte 40-7E or
// 80-FE. A trail can be an ASCII letter, so a character's bounds are found
// by pairing bytes from the start of the text, never from its end.
#ifndef QG_SDKLINK_TEXT_CONVERT_H
#define QG_SDKLINK_TEXT_CONVERT_H

#include <cstddef>
#include <string>

// Length (1 or 2) of the GBK unit at p, n > 0 bytes there: a lead byte with
// its trail, or one byte (a lead byte alone when no trail follows).
size_t GbkUnitLength(const char* p, size_t n);

// All length bytes, NULs included, the output as long as it needs to be.
// A GBK code with no character (a pair outside the table, a lead byte
// without its trail, FF) becomes one '?' and the characters around it are
// kept; a UTF-8 character without a GBK form becomes one '?', and so does
// each byte of an ill-formed UTF-8 sequence. *replaced (when given) counts
// the '?' written. The mapping is iconv's GBK, taken once into tables.
std::string GbkToUtf8(const char* data, size_t length, size_t* replaced = nullptr);
std::string Utf8ToGbk(const char* data, size_t length, size_t* replaced = nullptr);

// Length of the first piece of at most max of the length bytes at data,
// ending on a whole GBK character: a pair that would cross max is left out.
size_t GbkCutLength(const char* data, size_t length, size_t max);

// Length of the length bytes at data without a lead byte left alone at
// their end: the half character of a text cut inside one.
size_t GbkWithoutCutEnd(const char* data, size_t length);

#endif
