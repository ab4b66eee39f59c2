// Texts the SDK writes into fixed buffers (object values, user states, SDK
// control answers, options, names). The SDK is told the buffer's whole size
// and may fill every byte of it, with or without a NUL after the text.
#ifndef QG_SDKLINK_SDK_TEXT_OUT_H
#define QG_SDKLINK_SDK_TEXT_OUT_H

#include <cstring>
#include <string>

#include "util/utf8_text.h"

// fill(out, size) makes the SDK call into a zeroed buffer of size bytes;
// its result is returned. text gets what the SDK wrote up to its NUL, and
// never the last byte: at most size - 1 bytes, ending on a whole UTF-8
// character when that cut would fall inside one. A UTF-8 text the SDK
// itself cut inside a character (at the buffer's end, or with a NUL after
// half of one) ends on its last whole character too.
template <typename Fill>
int ReadSdkText(unsigned int size, std::string& text, Fill fill)
{
    std::string buffer(size, '\0');
    const int ret = fill(&buffer[0], size);
    const size_t whole = Utf8WithoutCutEnd(buffer.data(), strnlen(buffer.data(), size));
    buffer.resize(size == 0 ? 0 : Utf8CutLength(buffer.data(), whole, size - 1));
    text.swap(buffer);
    return ret;
}

#endif
