// Whether bytes are UTF-8 as a strict Ice peer (Python's, Java's) reads a
// string: glibc's iconv decides, not the system's own code, so the
// stand-ins and the tests judge quillgate's texts with a reader of their own.
#ifndef STANDINS_COMMON_STRICT_UTF8_H
#define STANDINS_COMMON_STRICT_UTF8_H

#include <cstddef>
#include <iconv.h>
#include <vector>

namespace standin {

inline bool IsStrictUtf8(const void* data, size_t length)
{
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::vector<char> in(static_cast<const char*>(data), static_cast<const char*>(data) + length);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    std::vector<char> out(4 * in.size() + 4);
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    return done != static_cast<size_t>(-1) && inLeft == 0;
}

}  // namespace standin

#endif
