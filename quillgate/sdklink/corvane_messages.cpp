// Text messages, transparent buffers and the SDK's JSON events between the
// browser user and the other users. Buffers and events for the browser go
// in pieces of at most 6144 bytes; buffers of users whose devices speak
// GBK are converted both ways.
#include "quillgate/sdklink/corvane_connect.h"

#include <cstring>
#include <json/json.h>

#include "quillgate/log/log_mask.h"
#include "quillgate/log/proxy_log.h"
#include "quillgate/sdklink/sdk_texts.h"
#include "util/base64.h"
#include "util/guid_text.h"
#include "util/json_utils.h"
#include "util/json_writer.h"
#include "util/utf8_text.h"

namespace {

const size_t kPieceSize = 6144;
// Bytes whose base64 fills one piece exactly.
const size_t kPieceBytes = kPieceSize / 4 * 3;
// sdk function bit: buffers travel in pieces.
const uint32_t kSplitBuffers = 8;
const int kPieceOutOfSequence = -1;
const int kPieceWaiting = 0;

bool ConvertsText(uint32_t deviceType)
{
    return deviceType == 1 || deviceType == 4 || deviceType == 8;
}

// The next piece of at most max bytes of the left bytes at data, cut
// anywhere.
size_t BytePiece(const char*, size_t left, size_t max)
{
    return left < max ? left : max;
}

// Cuts size bytes into pieces of at most max, each as long as
// cut(data, left, max) says, the last one the rest:
// send(data, length, index from 1, last). Nothing for an empty text.
template <typename Cut, typename Send>
void ForEachPiece(const char* data, size_t size, size_t max, Cut cut, Send send)
{
    int index = 1;
    for (size_t sent = 0; sent < size; ++index) {
        const size_t length = cut(data + sent, size - sent, max);
        send(data + sent, length, index, sent + length == size);
        sent += length;
    }
}

// The piece JSON of a buffer for the browser: the base64 of its bytes.
// The alphabet needs no escape, so the text is the compact writer's,
// written straight.
std::string BufferPiece(const char* data, size_t length, int index, bool last)
{
    std::string piece;
    piece.reserve(length / 3 * 4 + 48);
    piece += "{\"content\":\"";
    Base64Append(piece, data, length);
    piece += "\",\"flag\":";
    piece += last ? '1' : '0';
    piece += ",\"index\":";
    piece += std::to_string(index);
    piece += '}';
    return piece;
}

Json::Value Piece(const char* data, size_t length, int index, bool last)
{
    Json::Value piece(Json::objectValue);
    piece["content"] = Json::Value(data, data + length);
    piece["flag"] = last ? 1 : 0;
    piece["index"] = index;
    return piece;
}

}  // namespace

// ---- text messages ----

int CCorvaneConnect::doSendTextMessage(int userId, bool secret, const std::string& text)
{
    const int ret = CVAPI_SendTextMessage(static_cast<unsigned>(userId), secret ? 1 : 0, text.c_str(),
                                          static_cast<unsigned>(text.size()));
    if (m_owner)
        m_owner->ReplySendTextMessage(ret);
    ProxyLog(4, "invoke CCorvaneConnect::doSendTextMessage[userId:%d] = %d", userId, ret);
    return ret;
}

void CCorvaneConnect::OnTextMessage(uint32_t fromUserId, uint32_t toUserId, int secret, const char* text, uint32_t)
{
    // The text ends at its NUL, whatever length came with it.
    if (m_owner)
        m_owner->NotifySendTextMessage(0, static_cast<int>(fromUserId), static_cast<int>(toUserId), secret != 0,
                                       text ? text : "");
}

// ---- device types ----

uint32_t CCorvaneConnect::BufferDeviceType(uint32_t userId, const char* caller, const char* queryCaller, int& queryRet)
{
    queryRet = 0;
    UserAttrInfo info;
    if (GetUserAttribut(userId, info) == 0)
        return info.deviceType;

    ProxyLog(16, "CCorvaneConnect::%s: get user attribute fail, add user attribute again! userid:%d", caller, userId);
    uint32_t deviceType = 0;
    queryRet = CVAPI_QueryUserState(userId, CV_USERSTATE_DEVICETYPE, &deviceType, sizeof(deviceType));
    if (queryRet != 0) {
        ProxyLog(16, "CCorvaneConnect::%s: query user state fail! userid:%d, infoname:%d, ret:%d", queryCaller, userId,
                 CV_USERSTATE_DEVICETYPE, queryRet);
        deviceType = 0;
    }
    // Added only when still missing: a join another thread began meanwhile stays.
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(m_attrMutex);
        auto it = m_userAttrs.find(userId);
        if (it == m_userAttrs.end()) {
            UserAttrInfo fresh;
            fresh.userId = userId;
            fresh.deviceType = deviceType;
            m_userAttrs.emplace(userId, fresh);
            added = true;
        } else {
            deviceType = it->second.deviceType;
        }
    }
    if (added)
        ProxyLog(4, "CCorvaneConnect::AddUserAttribut: add user attr info!");
    return deviceType;
}

// ---- buffers from the browser ----

int CCorvaneConnect::TakeBufferPiece(uint32_t userId, uint32_t deviceType, int index, int flag,
                                     const std::string& content, std::string& out, uint32_t& lastIndex)
{
    // One lock over the whole step: two threads never see the same state.
    std::lock_guard<std::mutex> lock(m_attrMutex);
    auto it = m_userAttrs.find(userId);
    if (it == m_userAttrs.end()) {
        UserAttrInfo fresh;
        fresh.userId = userId;
        fresh.deviceType = deviceType;
        it = m_userAttrs.emplace(userId, fresh).first;
    }
    UserAttrInfo& user = it->second;
    if (index == 1) {
        user.lastIndex = 0;
        user.joined.clear();
    }
    lastIndex = user.lastIndex;
    if (static_cast<int64_t>(index) != static_cast<int64_t>(user.lastIndex) + 1)
        return kPieceOutOfSequence;
    user.joined += content;
    user.lastIndex = static_cast<uint32_t>(index);
    if (flag == 0)
        return kPieceWaiting;
    out.swap(user.joined);
    user.joined.clear();
    user.lastIndex = 0;
    return 1;
}

template <typename SdkSend, typename Reply>
int CCorvaneConnect::TransBufferWith(const char* name, int userId, const std::string& buf, SdkSend sdkSend, Reply reply)
{
    const uint32_t user = static_cast<uint32_t>(userId);
    const bool split = (m_sdkFunctions & kSplitBuffers) != 0;
    // A piece that cannot be read touches nothing: the browser may send it again.
    JsonPiece piece;
    if (split && !ReadJsonPiece(buf, piece)) {
        ProxyLog(16, "[%s()]=%d, line:%d, piece cannot be read! userid:%d, bufLen:%d, buf:%s", name, 21, __LINE__,
                 userId, static_cast<int>(buf.size()), LoggedText(16, buf).c_str());
        return 21;
    }
    int queryRet = 0;
    const uint32_t deviceType = BufferDeviceType(user, name, "doTransBuffer", queryRet);

    // Contents are joined as the browser wrote them and decoded once, so the
    // halves of a pair cut between two pieces meet; the whole text is then
    // converted once.
    std::string text;
    if (split) {
        std::string joined;
        uint32_t lastIndex = 0;
        const int taken = TakeBufferPiece(user, deviceType, piece.index, piece.flag, piece.content, joined, lastIndex);
        if (taken == kPieceOutOfSequence) {
            ProxyLog(16, "[%s()]=%d, line:%d, content is not intact! preindex:%d, recindex:%d", name, 21, __LINE__,
                     lastIndex, piece.index);
            return 21;
        }
        if (taken == kPieceWaiting)
            return 0;
        size_t halves = 0;
        text = DecodeJsonStringBody(joined.data(), joined.size(), &halves);
        if (halves != 0)
            ProxyLog(16, "CCorvaneConnect::%s: %d surrogate halves have no other half, sent as '?'! userid:%d", name,
                     static_cast<int>(halves), userId);
    } else {
        text = buf;
    }
    if (ConvertsText(deviceType))
        text = SdkUtf8ToGbk(text, name, UserContext(static_cast<int>(userId)));

    const int ret = sdkSend(text);
    reply(ret);
    ProxyLog(4, "invoke CCorvaneConnect::%s[userId:%d, deviceType:%d, strBuf:%s, bufLen:%d] = %d", name, userId,
             deviceType, LoggedText(4, buf).c_str(), static_cast<int>(buf.size()), ret);
    return ret;
}

int CCorvaneConnect::doTransBuffer(int reqid, int userId, const std::string& buf)
{
    return TransBufferWith(
        "doTransBuffer", userId, buf,
        [&](const std::string& text) {
            return CVAPI_TransBuffer(static_cast<unsigned>(userId), text.data(), static_cast<unsigned>(text.size()));
        },
        [&](int ret) {
            if (m_owner)
                m_owner->ReplyTransBuffer(reqid, ret);
        });
}

int CCorvaneConnect::doTransBufferEx(int reqid, int userId, const std::string& buf, int wParam, int lParam, int flags)
{
    unsigned int taskId = static_cast<unsigned int>(-1);
    return TransBufferWith(
        "doTransBufferEx", userId, buf,
        [&](const std::string& text) {
            return CVAPI_TransBufferEx(static_cast<unsigned>(userId), text.data(), static_cast<unsigned>(text.size()),
                                       static_cast<unsigned>(wParam), static_cast<unsigned>(lParam),
                                       static_cast<unsigned>(flags), &taskId);
        },
        [&](int ret) {
            if (m_owner)
                m_owner->ReplyTransBufferEx(reqid, ret, static_cast<int>(taskId));
        });
}

// ---- buffers and events for the browser ----

template <typename Notify>
void CCorvaneConnect::SendBufferUp(const char* name, uint32_t userId, const unsigned char* data, uint32_t length,
                                   Notify notify)
{
    // The text ends at its NUL, and never beyond the length.
    const char* text = data ? reinterpret_cast<const char*>(data) : "";
    size_t size = data ? strnlen(text, length) : 0;
    int queryRet = 0;
    const uint32_t deviceType = BufferDeviceType(userId, name, name, queryRet);
    std::string converted;
    if (ConvertsText(deviceType)) {
        converted = SdkGbkToUtf8(text, size, name, UserContext(static_cast<int>(userId)));
        text = converted.data();
        size = converted.size();
    }
    if (!(m_sdkFunctions & kSplitBuffers)) {
        notify(std::string(text, size));
        return;
    }
    // Encoded piece by piece: whole groups of three bytes encode alone, so
    // each piece is the next 6144 characters of the whole text's base64.
    ForEachPiece(text, size, kPieceBytes, BytePiece, [&](const char* piece, size_t n, int index, bool last) {
        notify(BufferPiece(piece, n, index, last));
    });
}

void CCorvaneConnect::OnTransBuffer(uint32_t userId, const unsigned char* data, uint32_t length)
{
    SendBufferUp("OnTransBuffer", userId, data, length, [&](const std::string& text) {
        if (m_owner)
            m_owner->NotifyTransBuffer(0, static_cast<int>(userId), text);
    });
}

void CCorvaneConnect::OnTransBufferEx(uint32_t userId, const unsigned char* data, uint32_t length, uint32_t wParam,
                                      uint32_t lParam, uint32_t taskId)
{
    SendBufferUp("OnTransBufferEx", userId, data, length, [&](const std::string& text) {
        if (m_owner)
            m_owner->NotifyTransBufferEx(0, static_cast<int>(userId), text, static_cast<int>(wParam),
                                         static_cast<int>(lParam), static_cast<int>(taskId));
    });
}

void CCorvaneConnect::OnCorvaneCoreSDKEvent(uint32_t eventType, const char* json)
{
    const std::string text = json ? json : "";
    if (text.size() <= kPieceSize) {
        if (m_owner)
            m_owner->NotifyCoreSDKEvent(static_cast<int>(eventType), text);
    } else {
        // The browser joins the contents by index, whatever their lengths;
        // no piece ends inside a UTF-8 character.
        const std::string uuid = NewGuidText();
        ForEachPiece(text.data(), text.size(), kPieceSize, Utf8CutLength,
                     [&](const char* piece, size_t size, int index, bool last) {
                         Json::Value value = Piece(piece, size, index, last);
                         value["spliceflag"] = 1;
                         value["uuid"] = uuid;
                         if (m_owner)
                             m_owner->NotifyCoreSDKEvent(static_cast<int>(eventType), cv::toStyledString(value));
                     });
    }
    ProxyLog(4, "CCorvaneConnect::OnCorvaneCoreSDKEvent: eventType:%d, jsonBuf:%s, %s", eventType, text.c_str(),
             text.c_str());
}
