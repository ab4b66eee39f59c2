/*
 * Holds the operation signatures of the two gateway interfaces as fixed tables, and converts
 * argument lists between script text, a printable call line and an Ice encapsulation. ParseArgs
 * turns script text into Values checked against an OpSig, and EncodeArgs writes those Values as
 * bytes for a dynamic invocation. DecodeArgs reads a request's bytes back into Values through the
 * same OpSig, and FormatCall prints Values for the screen. Parsing and decoding walk a signature's
 * params one letter per argument, so the letters must follow the operation's wire order.
 */
#include "optable.h"

#include "quote_bytes.h"
#include "util/cv_ioutils.h"

#include <cerrno>
#include <cstdlib>

namespace standin {

namespace {

// Order and parameter kinds as declared in rpcCorvaneWebRtcGW.ice.
const OpSig kServed[] = {
    {"connect", "is", 'i'},
    {"login", "isssis", 'i'},
    {"loginEx", "issississs", 'i'},
    {"logout", "i", 'i'},
    {"enterRoom", "iisi", 'i'},
    {"enterRoomEx", "issi", 'i'},
    {"leaveRoom", "ii", 'i'},
    {"userCameraControl", "iib", 'i'},
    {"userSpeakControl", "iib", 'i'},
    {"userCameraControlEx", "iibiis", 'i'},
    {"userSpeakControlEx", "iibiis", 'i'},
    {"consultParam", "iis", 'i'},
    {"webrtcConsult", "is", 'i'},
    {"videoCallControl", "iiiiiis", 'i'},
    {"objectSetValue", "iiiiis", 'i'},
    {"objectGetValue", "iiiii", 'i'},
    {"objectGetIdList", "ii", 'i'},
    {"setSDKOptionString", "iis", 'i'},
    {"setSDKOptionInt", "iii", 'i'},
    {"getSDKOptionString", "ii", 'i'},
    {"getSDKOptionInt", "ii", 'i'},
    {"sdkControl", "iis", 'i'},
    {"queryUserState", "iiii", 'i'},
    {"transBuffer", "iis", 'i'},
    {"transBufferEx", "iisiii", 'i'},
    {"sendTextMessage", "iibs", 'i'},
    {"streamRecordCtrlEx", "iibiis", 'i'},
    {"setUserStreamInfo", "iiiis", 'i'},
    {"getUserStreamInfo", "iiii", 'i'},
    {"getRoomOnlineUsers", "ii", 'i'},
    {"objectControl", "iiiiiiiis", 'i'},
    {"heartBeat", "", 'i'},
    {"setGeneralParam", "iis", 'i'},
    {"userInfoControl", "iiiiis", 'i'},
};

// Every entry but shutdown takes a string first. initiateQiullgateDelegate is the only one with a
// 'p' parameter, and shutdown is the only one whose result kind is 'v'.
const OpSig kGateway[] = {
    {"initiateQiullgateDelegate", "sip", 'i'},
    {"shutdown", "", 'v'},
    {"replyConnect", "sii", 'i'},
    {"replyLogin", "siii", 'i'},
    {"replyLoginEx", "siii", 'i'},
    {"replyLogout", "sii", 'i'},
    {"replyEnterRoom", "siii", 'i'},
    {"replyEnterRoomEx", "siii", 'i'},
    {"replyLeaveRoom", "sii", 'i'},
    {"replyUserCameraControl", "siii", 'i'},
    {"replyUserSpeakControl", "siii", 'i'},
    {"replyUserCameraControlEx", "siii", 'i'},
    {"replyUserSpeakControlEx", "siii", 'i'},
    {"replyConsultParam", "siiis", 'i'},
    {"replyWebrtcConsult", "siis", 'i'},
    {"replyVideoCallControl", "sii", 'i'},
    {"replyObjectSetValue", "sii", 'i'},
    {"replyObjectGetValue", "siis", 'i'},
    {"replyObjectGetIdList", "siis", 'i'},
    {"replySetSDKOptionString", "sii", 'i'},
    {"replySetSDKOptionInt", "sii", 'i'},
    {"replyGetSDKOptionString", "siiis", 'i'},
    {"replyGetSDKOptionInt", "siiii", 'i'},
    {"replySDKControl", "siis", 'i'},
    {"replyQueryUserState", "siiiis", 'i'},
    {"replyTransBuffer", "sii", 'i'},
    {"replyTransBufferEx", "siii", 'i'},
    {"replySendTextMessage", "sii", 'i'},
    {"replyStreamRecordCtrlEx", "sii", 'i'},
    {"replySetUserStreamInfo", "sii", 'i'},
    {"replyGetUserStreamInfo", "siiiis", 'i'},
    {"replyGetRoomOnlineUsers", "siiis", 'i'},
    {"replyObjectControl", "sii", 'i'},
    {"replyUserInfoControl", "sii", 'i'},
    {"notifyOnlineUser", "siis", 'i'},
    {"notifyUserAtRoom", "siisbii", 'i'},
    {"notifyWebrtcConsult", "sis", 'i'},
    {"notifyKickOut", "si", 'i'},
    {"notifyLinkClose", "si", 'i'},
    {"notifyVideoCallEvent", "siiiiiis", 'i'},
    {"notifyTransBuffer", "siis", 'i'},
    {"notifyTransBufferEx", "siisiii", 'i'},
    {"notifySendTextMessage", "siiibs", 'i'},
    {"notifyStreamRecordEx", "siisiii", 'i'},
    {"notifyCoreSDKEvent", "sis", 'i'},
    {"notifyObjectEvent", "siiiiiiis", 'i'},
    {"notifyCameraStateChange", "sii", 'i'},
    {"notifyVideoSizeChange", "sii", 'i'},
    {"notifyFriendStatus", "sissi", 'i'},
    {"notifyUserInfoUpdate", "sii", 'i'},
    {"notifyAppConfigInfo", "s", 'i'},
    {"notifyMicStateChange", "sii", 'i'},
};

// Reads one quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(const std::string& text, size_t& pos, std::string& out, std::string& err)
{
    // Skips the opening quote, which the caller has already checked.
    ++pos;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character of text leaves the loop and ends as "unterminated
        // string".
        if (pos >= text.size())
            break;
        char e = text[pos++];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // \x needs exactly two hex digits, and the bounds checks keep both reads inside text.
            // For "\x4" followed by a quote, hi is 4 but lo reads the quote as -1, so the escape
            // is refused.
            int hi = pos < text.size() ? HexDigitValue(text[pos]) : -1;
            int lo = pos + 1 < text.size() ? HexDigitValue(text[pos + 1]) : -1;
            if (hi < 0 || lo < 0) {
                err = "bad \\x escape";
                return false;
            }
            // For example, "\x1f" gives 1 * 16 + 15 = 31.
            out += static_cast<char>(hi * 16 + lo);
            pos += 2;
            break;
        }
        default:
            // Any other escaped character is refused instead of being kept, so a typo cannot pass
            // through silently.
            err = std::string("unknown escape \\") + e;
            return false;
        }
    }
    // Reached when text ends before a closing quote, including after a trailing backslash.
    err = "unterminated string";
    return false;
}

// With base 0, strtoll accepts decimal, 0x hex and leading-0 octal. The range runs from INT32_MIN
// to UINT32_MAX, so a value above 2^31-1 wraps through uint32_t to a negative int, while
// 99999999999 is refused.
bool ParseInt(const std::string& tok, Ice::Int& v)
{
    if (tok.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(tok.c_str(), &end, 0);
    // The *end check refuses trailing text such as "12x". errno catches overflow of long long
    // itself.
    if (errno != 0 || *end != '\0' || n < INT32_MIN || n > UINT32_MAX)
        return false;
    v = static_cast<Ice::Int>(static_cast<uint32_t>(n));  // 0xffffffff reads as -1
    return true;
}

}  // namespace

// Each count comes from its array's size, so adding or removing a table entry needs no other
// change.
const OpTable kServedOps = {"::rpcCorvane::rpcCorvaneWebRtcQuillgate", kServed, sizeof(kServed) / sizeof(kServed[0])};
const OpTable kGatewayOps = {"::rpcCorvane::rpcCorvaneWebRtcGw", kGateway, sizeof(kGateway) / sizeof(kGateway[0])};

// Linear scan that returns the first entry with that name, or nullptr when no entry matches.
const OpSig* OpTable::Find(const std::string& name) const
{
    for (size_t k = 0; k < count; ++k) {
        if (name == ops[k].name)
            return &ops[k];
    }
    return nullptr;
}

std::string Quote(const std::string& bytes)
{
    return QuoteBytes(bytes.data(), bytes.size());
}

std::string FormatCall(const std::string& op, const std::vector<Value>& args)
{
    std::string out = op + "(";
    for (size_t k = 0; k < args.size(); ++k) {
        if (k)
            out += ", ";
        const Value& v = args[k];
        switch (v.kind) {
        case 'i':
            out += std::to_string(v.i);
            break;
        case 'b':
            out += v.b ? "true" : "false";
            break;
        case 'p':
            // An empty proxy text prints as null. This mirrors EncodeArgs, which writes a null
            // proxy for empty text, and DecodeArgs, which leaves the text empty for a null proxy.
            out += v.s.empty() ? "null" : Quote(v.s);
            break;
        default:
            out += Quote(v.s);
            break;
        }
    }
    return out + ")";
}

// Spaces, tabs and commas separate arguments in any mix, so "6, -1, false" and "6 -1 false" parse
// alike. out is cleared first, so a failed parse leaves only the arguments read before the error.
bool ParseArgs(const std::string& text, const OpSig& sig, std::vector<Value>& out, std::string& err)
{
    out.clear();
    size_t pos = 0;
    for (const char* kind = sig.params;; ++kind) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ','))
            ++pos;
        // Once the kinds run out, any text left is an error that reports the expected count. For
        // userCameraControl ("iib"), "1 2 true 4" gives "userCameraControl takes 3 arguments".
        if (*kind == '\0') {
            if (pos < text.size()) {
                err = std::string(sig.name) + " takes " + std::to_string(out.size()) + " arguments";
                return false;
            }
            return true;
        }
        // Text ran out first, so the message gives the full parameter count. For example, "1 2"
        // against "iib" gives "needs 3 arguments".
        if (pos >= text.size()) {
            err = std::string(sig.name) + " needs " + std::to_string(std::string(sig.params).size()) + " arguments";
            return false;
        }
        Value v;
        v.kind = *kind;
        if (*kind == 's' || *kind == 'p') {
            if (text[pos] != '"') {
                err = "argument " + std::to_string(out.size() + 1) + " must be a quoted string";
                return false;
            }
            if (!ReadQuoted(text, pos, v.s, err))
                return false;
        } else {
            // A non-string token runs up to the next separator or the end of text.
            size_t end = text.find_first_of(" \t,", pos);
            std::string tok = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? text.size() : end;
            bool ok = true;
            if (*kind == 'b') {
                // Only true, false, 1 and 0 are accepted. "yes" fails with "bad bool 'yes'".
                ok = tok == "true" || tok == "false" || tok == "1" || tok == "0";
                v.b = tok == "true" || tok == "1";
            } else {
                ok = ParseInt(tok, v.i);
            }
            if (!ok) {
                err = "argument " + std::to_string(out.size() + 1) + ": bad " + (*kind == 'b' ? "bool" : "int") + " '" +
                      tok + "'";
                return false;
            }
        }
        out.push_back(v);
    }
}

// Writes the values in the order given and does not check any signature, so the list must already
// match the target operation, as ParseArgs ensures.
std::vector<Ice::Byte> EncodeArgs(const Ice::CommunicatorPtr& com, const std::vector<Value>& args)
{
    Ice::OutputStream out(com);
    out.startEncapsulation();
    for (const Value& v : args) {
        switch (v.kind) {
        case 'i':
            out.write(v.i);
            break;
        case 'b':
            out.write(v.b);
            break;
        case 'p':
            out.write(v.s.empty() ? Ice::ObjectPrx() : com->stringToProxy(v.s));
            break;
        default:
            // The false argument skips the string converter, so the bytes go into the stream as
            // they are.
            out.write(v.s, false);
            break;
        }
    }
    out.endEncapsulation();
    std::vector<Ice::Byte> bytes;
    out.finished(bytes);
    return bytes;
}

// The bytes carry no types, so the signature's letters decide what is read at each step.
std::vector<Value> DecodeArgs(const Ice::CommunicatorPtr& com, const Ice::EncodingVersion& enc, const OpSig& sig,
                              const std::vector<Ice::Byte>& bytes)
{
    Ice::InputStream in(com, enc, bytes);
    std::vector<Value> args;
    in.startEncapsulation();
    for (const char* kind = sig.params; *kind; ++kind) {
        Value v;
        v.kind = *kind;
        switch (*kind) {
        case 'i':
            in.read(v.i);
            break;
        case 'b':
            in.read(v.b);
            break;
        case 'p': {
            Ice::ObjectPrx p;
            in.read(p);
            // A null proxy leaves s empty, so FormatCall prints it as null.
            if (p)
                v.s = com->proxyToString(p);
            break;
        }
        default:
            // Through the process's string converter, as a generated
            // skeleton reads it.
            try {
                in.read(v.s);
            } catch (const Ice::StringConversionException&) {
                // Rethrown with the 1-based argument number so the refusal can name it. A bad
                // fourth parameter gives "argument 4 is not UTF-8".
                throw Ice::StringConversionException(__FILE__, __LINE__,
                                                     "argument " + std::to_string(args.size() + 1) + " is not UTF-8");
            }
            break;
        }
        args.push_back(v);
    }
    in.endEncapsulation();
    return args;
}

}  // namespace standin
