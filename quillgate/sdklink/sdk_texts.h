// Texts between the SDK and the gateway. The gateway speaks UTF-8. Of the
// SDK's texts, some are UTF-8 already and pass as they are (text messages,
// user states, user info, options, SDK control); the conferencing system's
// own (user names, object values, video-call texts, buffers of some
// devices) are GBK and are converted both ways. Each text is read by the
// rules of its own encoding.
#ifndef QG_SDKLINK_SDK_TEXTS_H
#define QG_SDKLINK_SDK_TEXTS_H

#include <cstring>
#include <string>

#include "quillgate/log/proxy_log.h"
#include "quillgate/sdklink/text_convert.h"
#include "util/utf8_text.h"

// ---- texts the SDK writes into fixed buffers ----
// The SDK is told the buffer's whole size and may fill every byte of it,
// with or without a NUL after the text, and may stop inside a character.

// fill(out, size) makes the SDK call into a zeroed buffer of size bytes;
// its result is returned. text gets what the SDK wrote up to its NUL, at
// most size - 1 bytes, cut by cut(data, length, max) and ended by
// wholeEnd(data, length), which leaves out a character the SDK cut.
template <typename Cut, typename WholeEnd, typename Fill>
int ReadSdkTextWith(unsigned int size, std::string& text, Cut cut, WholeEnd wholeEnd, Fill fill)
{
    std::string buffer(size, '\0');
    const int ret = fill(&buffer[0], size);
    const size_t written = strnlen(buffer.data(), size);
    buffer.resize(size == 0 ? 0 : wholeEnd(buffer.data(), cut(buffer.data(), written, size - 1)));
    text.swap(buffer);
    return ret;
}

// A UTF-8 text: it ends on a whole UTF-8 character; a cut sequence at its
// end is left out when the rest is well-formed (other bytes are repaired
// on their way to the gateway).
template <typename Fill>
int ReadSdkUtf8Text(unsigned int size, std::string& text, Fill fill)
{
    return ReadSdkTextWith(size, text, Utf8CutLength, Utf8WithoutCutEnd, fill);
}

// A GBK text, still GBK: it ends on a whole GBK character, a lead byte
// left alone at its end left out.
template <typename Fill>
int ReadSdkGbkText(unsigned int size, std::string& text, Fill fill)
{
    return ReadSdkTextWith(size, text, GbkCutLength, GbkWithoutCutEnd, fill);
}

// ---- GBK <-> UTF-8 on the SDK's roads ----
// A code or character that has no counterpart is one '?', and costs one
// line naming the road: "CCorvaneConnect::<caller>: ... sent as '?'!
// <context()>", context() made only then (e.g. UserContext's "userid:2001").

inline auto UserContext(int userId)
{
    return [userId] { return "userid:" + std::to_string(userId); };
}

template <typename Context>
std::string SdkGbkToUtf8(const char* gbk, size_t length, const char* caller, Context context)
{
    size_t replaced = 0;
    std::string utf8 = GbkToUtf8(gbk, length, &replaced);
    if (replaced != 0)
        ProxyLog(16, "CCorvaneConnect::%s: %d codes are not GBK, sent as '?'! %s", caller, static_cast<int>(replaced),
                 context().c_str());
    return utf8;
}

template <typename Context>
std::string SdkGbkToUtf8(const std::string& gbk, const char* caller, Context context)
{
    return SdkGbkToUtf8(gbk.data(), gbk.size(), caller, context);
}

template <typename Context>
std::string SdkUtf8ToGbk(const std::string& utf8, const char* caller, Context context)
{
    size_t replaced = 0;
    std::string gbk = Utf8ToGbk(utf8.data(), utf8.size(), &replaced);
    if (replaced != 0)
        ProxyLog(16, "CCorvaneConnect::%s: %d characters have no GBK form, sent as '?'! %s", caller,
                 static_cast<int>(replaced), context().c_str());
    return gbk;
}

#endif
