// Read or remove one top-level member of a JSON text without keeping a
// document. Each call parses the whole text; members that precede a syntax
// error still count, and no reader here throws. Below them, the pieces of a
// text the browser split: read whole, their contents kept as written, to be
// decoded once joined.
#ifndef QG_UTIL_JSON_UTILS_H
#define QG_UTIL_JSON_UTILS_H

#include <cstddef>
#include <string>

// NUL-terminated texts and fixed buffers. Outputs are written only when the
// member is found with a usable kind; callers preset them.
class CJsonUtils
{
public:
    // A string member (cut to size - 1 bytes, terminated) or an object
    // member as compact JSON text. size 0 writes nothing.
    static void GetStrValue(char* json, const char* key, char* out, unsigned int size);
    // An int member, or a string member read with strtol base 10.
    static void GetIntValue(char* json, const char* key, unsigned int& out);
};

// std::string texts. Every operation returns -1 for an empty json or key,
// otherwise 0.
class CJsonTools
{
public:
    virtual ~CJsonTools() {}

    // out becomes the string member's text (up to a NUL byte), the object
    // member's compact JSON text, or empty when there is no such member.
    static int GetStringValue(const std::string& json, const std::string& key, std::string& out);
    // An int member, or a string member read with strtol base 10; out is
    // left alone otherwise.
    static int GetIntValue(const std::string& json, const std::string& key, int& out);
    // Any number member, or a string member read with strtod; out is left
    // alone otherwise.
    static int GetDoubleValue(const std::string& json, const std::string& key, double& out);
    // When the root object holds key: out becomes the compact JSON text of
    // the root without it. Otherwise out is left alone.
    static int RemoveKey(const std::string& json, const std::string& key, std::string& out);
};

// One piece of a text the browser split: {"index":n,"flag":n,"content":"..."}.
struct JsonPiece {
    int index = 0;        // 1 for the first piece; 0 when missing or of another kind
    int flag = 0;         // non-zero on the last piece
    std::string content;  // what stands between the content's quotes, escapes still in it
};

// Reads a piece as a whole document. Escapes of surrogate halves
// (\uD800-\uDFFF) are read wherever they stand, paired or not: a browser
// that cuts a text between the halves of a pair writes each half alone.
// index and flag read as CJsonTools::GetIntValue reads them. False, with
// piece left alone, when the text is not a JSON object or its content is
// missing or no string.
bool ReadJsonPiece(const std::string& text, JsonPiece& piece);

// The text of a JSON string's body (what stands between its quotes, or the
// bodies of several joined): \" \\ \/ \b \f \n \r \t and \uXXXX
// decoded, \u0000 as a NUL byte, a high and a low surrogate half in a row
// as one 4-byte UTF-8 character, any other half as one '?' (counted in
// *replaced when given). Every other byte is copied as it is, a backslash
// that begins no escape too. Never longer than the body.
std::string DecodeJsonStringBody(const char* body, size_t length, size_t* replaced = nullptr);

#endif
