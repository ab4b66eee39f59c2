#include "util/json_utils.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include <json/json.h>

#include "util/json_writer.h"
#include "util/utf8_text.h"

namespace {

// The reader gives up on nesting deeper than this many levels.
const int kReadableDepth = 999;

// Empties the containers at the readable depth, so the text of what a
// reader built before giving up on depth reads again.
void cutToReadableDepth(Json::Value& value, int depth)
{
    if (!value.isArray() && !value.isObject())
        return;
    if (depth >= kReadableDepth) {
        value = Json::Value(value.type());
        return;
    }
    for (Json::Value& child : value)
        cutToReadableDepth(child, depth + 1);
}

// Parses [begin, end) with comments kept. The reader's verdict is not
// consulted: whatever it built before an error or an exception (such as too
// deep nesting, then cut to a depth it reads) stays in root.
void parseText(const char* begin, const char* end, Json::Value& root)
{
    if (begin == nullptr || begin == end || *begin == '\0')
        return;
    try {
        Json::Reader reader;
        reader.parse(begin, end, root, true);
    } catch (const std::exception&) {
        cutToReadableDepth(root, 1);
    }
}

// The root object's member named key (up to its first NUL), or null when
// the document holds nothing or no such member.
const Json::Value* findMember(const Json::Value& root, const char* key)
{
    if (key == nullptr || !root.isObject() || root.empty())
        return nullptr;
    return root.find(key, key + std::strlen(key));
}

int toInt32(const char* text)
{
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(value)));
}

// Reads one member into out; false when it is missing or of another kind.
bool readInt(const Json::Value* member, int& out)
{
    if (member == nullptr)
        return false;
    if (member->isInt()) {
        out = member->asInt();
        return true;
    }
    if (member->isString()) {
        out = toInt32(member->asCString());
        return true;
    }
    return false;
}

// The member's text as handed out: a string up to its first NUL byte, an
// object as compact JSON text. False for other kinds.
bool readText(const Json::Value* member, std::string& out)
{
    if (member == nullptr)
        return false;
    if (member->isString()) {
        out = member->asCString();
        return true;
    }
    if (member->isObject()) {
        out = cv::toStyledString(*member);
        return true;
    }
    return false;
}

// The value of the four hex digits at p (n bytes there), or -1 when there
// are not four.
long hexQuad(const char* p, size_t n)
{
    if (n < 4)
        return -1;
    long value = 0;
    for (size_t k = 0; k < 4; ++k) {
        const char c = p[k];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool isSurrogate(long unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// A copy of text with every escape of a surrogate half written \u003F: the
// reader refuses a high half without its pair, and a copy of the same
// length keeps every member's offsets valid in text. A backslash always
// begins an escape of two characters at least, so an escaped backslash
// before a 'u' is no escape of a half.
std::string withoutSurrogateEscapes(const std::string& text)
{
    std::string copy = text;
    for (size_t i = 0; i + 1 < copy.size(); ++i) {
        if (copy[i] != '\\')
            continue;
        if (copy[i + 1] == 'u' && isSurrogate(hexQuad(copy.data() + i + 2, copy.size() - i - 2)))
            copy.replace(i + 2, 4, "003F");
        ++i;
    }
    return copy;
}

// The escapes of one character after the backslash, and what they stand for.
const struct {
    char escape;
    char byte;
} kShortEscapes[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                     {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};

// The byte the escape of one character e stands for, or -1 when e begins none.
int shortEscapeByte(char e)
{
    for (const auto& s : kShortEscapes)
        if (s.escape == e)
            return static_cast<unsigned char>(s.byte);
    return -1;
}

}  // namespace

void CJsonUtils::GetStrValue(char* json, const char* key, char* out, unsigned int size)
{
    if (json == nullptr || out == nullptr || size == 0)
        return;
    try {
        Json::Value root;
        parseText(json, json + std::strlen(json), root);
        std::string text;
        if (!readText(findMember(root, key), text))
            return;
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
        out[size - 1] = '\0';
    } catch (const std::exception&) {
    }
}

void CJsonUtils::GetIntValue(char* json, const char* key, unsigned int& out)
{
    if (json == nullptr)
        return;
    try {
        Json::Value root;
        parseText(json, json + std::strlen(json), root);
        int value = 0;
        if (readInt(findMember(root, key), value))
            out = static_cast<unsigned int>(value);
    } catch (const std::exception&) {
    }
}

int CJsonTools::GetStringValue(const std::string& json, const std::string& key, std::string& out)
{
    if (json.empty() || key.empty())
        return -1;
    try {
        Json::Value root;
        parseText(json.data(), json.data() + json.size(), root);
        std::string text;
        readText(findMember(root, key.c_str()), text);
        out.swap(text);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    } catch (const std::exception&) {
        out.clear();
        return 0;
    }
}

int CJsonTools::GetIntValue(const std::string& json, const std::string& key, int& out)
{
    if (json.empty() || key.empty())
        return -1;
    try {
        Json::Value root;
        parseText(json.data(), json.data() + json.size(), root);
        readInt(findMember(root, key.c_str()), out);
    } catch (const std::exception&) {
    }
    return 0;
}

int CJsonTools::GetDoubleValue(const std::string& json, const std::string& key, double& out)
{
    if (json.empty() || key.empty())
        return -1;
    try {
        Json::Value root;
        parseText(json.data(), json.data() + json.size(), root);
        const Json::Value* member = findMember(root, key.c_str());
        if (member == nullptr)
            return 0;
        if (member->isDouble())
            out = member->asDouble();
        else if (member->isString())
            out = std::strtod(member->asCString(), nullptr);
    } catch (const std::exception&) {
    }
    return 0;
}

int CJsonTools::RemoveKey(const std::string& json, const std::string& key, std::string& out)
{
    if (json.empty() || key.empty())
        return -1;
    try {
        Json::Value root;
        parseText(json.data(), json.data() + json.size(), root);
        if (!root.isObject() || !root.isMember(key.c_str()))
            return 0;
        root.removeMember(key.c_str());
        out = cv::toStyledString(root);
    } catch (const std::exception&) {
    }
    return 0;
}

bool ReadJsonPiece(const std::string& text, JsonPiece& piece)
{
    try {
        const std::string readable = withoutSurrogateEscapes(text);
        Json::Value root;
        Json::Reader reader;
        if (readable.empty() || !reader.parse(readable.data(), readable.data() + readable.size(), root, false) ||
            !root.isObject())
            return false;
        const Json::Value* content = findMember(root, "content");
        if (content == nullptr || !content->isString())
            return false;
        // The content's literal, quotes included, as the original text has it.
        const ptrdiff_t start = content->getOffsetStart();
        const ptrdiff_t limit = content->getOffsetLimit();
        if (start < 0 || limit - start < 2 || static_cast<size_t>(limit) > text.size() || text[start] != '"' ||
            text[limit - 1] != '"')
            return false;
        JsonPiece read;
        readInt(findMember(root, "index"), read.index);
        readInt(findMember(root, "flag"), read.flag);
        read.content.assign(text, static_cast<size_t>(start) + 1, static_cast<size_t>(limit - start) - 2);
        piece = std::move(read);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string DecodeJsonStringBody(const char* body, size_t length, size_t* replaced)
{
    std::string out;
    out.reserve(length);
    size_t halves = 0;
    for (size_t i = 0; i < length;) {
        // Bytes up to the next backslash are the text itself.
        const void* slash = memchr(body + i, '\\', length - i);
        const size_t run = slash ? static_cast<size_t>(static_cast<const char*>(slash) - (body + i)) : length - i;
        out.append(body + i, run);
        i += run;
        if (i == length)
            break;
        // body[i] is a backslash.
        const char e = i + 1 < length ? body[i + 1] : '\0';
        if (e == 'u') {
            const long unit = hexQuad(body + i + 2, length - i - 2);
            if (unit >= 0) {
                i += 6;
                if (!isSurrogate(unit)) {
                    AppendUtf8(out, static_cast<uint32_t>(unit));
                    continue;
                }
                // A high half joins the low half escaped right after it.
                const long low = unit < 0xDC00 && i + 1 < length && body[i] == '\\' && body[i + 1] == 'u'
                                     ? hexQuad(body + i + 2, length - i - 2)
                                     : -1;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    AppendUtf8(out, static_cast<uint32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                    i += 6;
                } else {
                    out += '?';
                    ++halves;
                }
                continue;
            }
        } else if (const int byte = shortEscapeByte(e); byte >= 0) {
            out += static_cast<char>(byte);
            i += 2;
            continue;
        }
        // A backslash that begins no escape is kept.
        out += '\\';
        ++i;
    }
    if (replaced)
        *replaced = halves;
    return out;
}
