// A browser piece's reader and the string-body decoder on any bytes: a piece
// read gives a content found in its text, any text the JSON reader takes
// whole is read as a piece too, and where no surrogate half stands alone
// the body decodes as the JSON reader decodes the content. Decoding never
// grows a text and keeps a UTF-8 text UTF-8.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "standins/common/strict_utf8.h"
#include "util/json_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    size_t replaced = 0;
    const std::string decoded = DecodeJsonStringBody(text.data(), text.size(), &replaced);
    FUZZ_CHECK(decoded.size() <= text.size());
    if (standin::IsStrictUtf8(text.data(), text.size()))
        FUZZ_CHECK(standin::IsStrictUtf8(decoded.data(), decoded.size()));

    JsonPiece piece;
    const bool read = ReadJsonPiece(text, piece);
    if (read)
        FUZZ_CHECK(text.find(piece.content) != std::string::npos);

    Json::Value root;
    bool parsed = false;
    try {
        parsed = !text.empty() && Json::Reader().parse(text.data(), text.data() + text.size(), root, false);
    } catch (const std::exception&) {
    }
    if (!parsed || !root.isObject() || !root.isMember("content") || !root["content"].isString())
        return 0;
    FUZZ_CHECK(read);
    size_t halves = 0;
    const std::string content = DecodeJsonStringBody(piece.content.data(), piece.content.size(), &halves);
    if (halves == 0)
        FUZZ_CHECK(content == root["content"].asString());
    return 0;
}
