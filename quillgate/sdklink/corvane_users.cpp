// Login, rooms and users of the SDK client.
#include "quillgate/sdklink/corvane_connect.h"

#include <cstdlib>
#include <cstring>
#include <json/json.h>
#include <vector>

#include "quillgate/log/log_mask.h"
#include "quillgate/log/proxy_log.h"
#include "quillgate/sdklink/sdk_texts.h"
#include "util/json_utils.h"
#include "util/json_writer.h"

namespace {

// An all-ones value marking "no user". It seeds state reads so that an unanswered query yields -1,
// and it is also passed to CVAPI_LeaveRoom as the room id.
const uint32_t kNoUser = static_cast<uint32_t>(-1);
// A user's name and info as the SDK writes them.
const unsigned kUserTextSize = 256;

// Ids of the users in a room, in the SDK's order: a count query, then the
// ids with that capacity; the SDK's own count on return is what is kept.
int ReadRoomUserIds(uint32_t roomId, std::vector<uint32_t>& ids)
{
    // Cleared first, so a caller sees an empty list after an SDK error and for an empty room
    // alike. The return code is what tells the two apart.
    ids.clear();
    unsigned int count = 0;
    // A null buffer asks only for the count. A nonzero return or a count of 0 ends the read here,
    // and an empty room comes back as 0 with no ids.
    int ret = CVAPI_GetRoomOnlineUsers(roomId, nullptr, &count);
    if (ret != 0 || count == 0)
        return ret;
    ids.resize(count);
    // `filled` goes in as the buffer's capacity and comes back as the number the SDK reports.
    unsigned int filled = count;
    ret = CVAPI_GetRoomOnlineUsers(roomId, ids.data(), &filled);
    if (ret != 0) {
        ids.clear();
        return ret;
    }
    // The vector only shrinks. With a count of 5 and 3 filled, three ids remain; a reported number
    // above 5 leaves all five.
    if (filled < ids.size())
        ids.resize(filled);
    return 0;
}

// State of a user; -1 when the SDK gives none.
int ReadState(int (*query)(unsigned int, unsigned int*), uint32_t userId)
{
    // The result of `query` is not checked. If it writes nothing, the preset kNoUser casts to -1.
    unsigned int state = kNoUser;
    query(userId, &state);
    return static_cast<int>(state);
}

}  // namespace

std::string CCorvaneConnect::UserNameUtf8(uint32_t userId, const char* caller)
{
    std::string name;
    // The name is read as GBK into a buffer of kUserTextSize bytes, then converted to UTF-8.
    ReadSdkGbkText(kUserTextSize, name, [&](char* out, unsigned size) { return CVAPI_GetUserName(userId, out, size); });
    // 255 bytes give at most 765 (three for each euro sign): every buffer
    // the gateway's names pass through (1000 bytes and up) holds it whole.
    return SdkGbkToUtf8(name, caller, UserContext(static_cast<int>(userId)));
}

void CCorvaneConnect::RecordDeviceType(uint32_t userId, const char* caller)
{
    uint32_t deviceType = 0;
    // Reads a 4-byte device type. On failure it logs and returns without adding an attribute
    // record, so no record at all is kept for that user.
    const int ret = CVAPI_QueryUserState(userId, CV_USERSTATE_DEVICETYPE, &deviceType, sizeof(deviceType));
    if (ret != 0) {
        ProxyLog(16, "CCorvaneConnect::%s: query user state fail! userid:%d, infoname:%d, ret:%d", caller, userId,
                 CV_USERSTATE_DEVICETYPE, ret);
        return;
    }
    UserAttrInfo info;
    info.userId = userId;
    info.deviceType = deviceType;
    AddUserAttribut(userId, info);
    ProxyLog(4, "CCorvaneConnect::%s: userid:%d, deviceType:%d", caller, userId, deviceType);
}

// ---- login ----

int CCorvaneConnect::CheckLoginHost(const std::string& host)
{
    // A host without a colon is refused with 21; any host with one passes. Callers go on to split
    // it at the first colon.
    return host.find(':') == std::string::npos ? 21 : 0;
}

// `name` labels the log lines. `sdkLogin` performs the SDK login and returns its code. `logLine`
// gets the parsed address, the port and the final code.
template <typename SdkLogin, typename LogLine>
int CCorvaneConnect::LoginWith(const char* name, const std::string& host, const std::string& jsonParam,
                               SdkLogin sdkLogin, LogLine logLine)
{
    const int refused = CheckLoginHost(host);
    if (refused != 0)
        return refused;
    const size_t colon = host.find(':');
    const std::string address = host.substr(0, colon);
    // The colon is known to exist, so `colon + 1` is at worst the terminating NUL. The port is
    // parsed from the digits after the first colon: "a:8906" gives address "a" and port 8906, and
    // "a:" gives port 0.
    const uint32_t port = static_cast<uint32_t>(strtol(host.c_str() + colon + 1, nullptr, 10));

    // CJsonUtils reads from a writable NUL-terminated copy.
    std::vector<char> params(jsonParam.begin(), jsonParam.end());
    params.push_back('\0');
    unsigned int platformType = 0;
    unsigned int browserType = 0;
    // Both values start at 0 and are stored on the members before the auth-pass step. A login that
    // fails later still leaves them set.
    CJsonUtils::GetIntValue(params.data(), "platformtype", platformType);
    CJsonUtils::GetIntValue(params.data(), "browsertype", browserType);
    m_platformType = platformType;
    m_browserType = browserType;

    // As long as the parameter text, with room for the NUL.
    std::vector<char> authPass(params.size(), 0);
    CJsonUtils::GetStrValue(params.data(), "serverauthpass", authPass.data(),
                            static_cast<unsigned int>(authPass.size()));
    // An empty pass skips CVAPI_SetServerAuthPass entirely.
    if (authPass[0] != '\0') {
        ProxyLog(4, "CCorvaneConnect::%s: set server auth pass!", name);
        const int ret = CVAPI_SetServerAuthPass(authPass.data());
        if (ret != 0) {
            ProxyLog(16, "CCorvaneConnect::%s: SetServerAuthPass fail! pass:%s, ret:%d", name, kMaskedPassword, ret);
            // This is the one failure here that also answers the owner, with ReplyLogin(-1, ret).
            // Connect and login failures only return their code.
            if (m_owner)
                m_owner->ReplyLogin(-1, ret);
            return ret;
        }
    }

    // A session still open goes first.
    if (m_ownUserId != kNoUser || m_connected != 0)
        CVAPI_Logout();

    int ret = CVAPI_Connect(address.c_str(), port);
    if (ret == 0) {
        // Marked connected as soon as the connect succeeds, even if `sdkLogin` then fails, so the
        // next login runs CVAPI_Logout first.
        m_connected = 1;
        ret = sdkLogin();
    }
    // Logged for success and failure alike. When the connect fails, `ret` is the connect's code.
    logLine(address, port, ret);
    return ret;
}

int CCorvaneConnect::doLogin(const std::string& host, const std::string& userName, const std::string& passWord,
                             int passEncType, const std::string& jsonParam)
{
    // The lambdas capture by reference and are called inside LoginWith, while these arguments are
    // still in scope.
    return LoginWith(
        "doLogin", host, jsonParam,
        [&] { return CVAPI_Login(userName.c_str(), passWord.c_str(), static_cast<unsigned int>(passEncType)); },
        [&](const std::string& address, uint32_t port, int ret) {
            ProxyLog(4, "invoke CCorvaneConnect::doLogin[%s:%d], username;%s, pass:%s, passEncType:%d, ret:%d",
                     address.c_str(), port, userName.c_str(), kMaskedPassword, passEncType, ret);
        });
}

int CCorvaneConnect::doLoginEx(const std::string& host, const std::string& nickName, int userId,
                               const std::string& strUserId, const std::string& appId, int timeStamp,
                               const std::string& sigStr, const std::string& strParam, const std::string& jsonParam)
{
    return LoginWith(
        "doLoginEx", host, jsonParam,
        [&] {
            return CVAPI_LoginEx(nickName.c_str(), static_cast<unsigned int>(userId), strUserId.c_str(), appId.c_str(),
                                 static_cast<unsigned int>(timeStamp), sigStr.c_str(), strParam.c_str());
        },
        [&](const std::string&, uint32_t, int ret) {
            // Only the signature is masked. `strParam` goes through LoggedText at level 4.
            ProxyLog(4,
                     "invoke CCorvaneConnect::doLoginEx, nickName;%s, userId:%d, strUserId:%s, appId:%s, "
                     "timeStamp:%d, sigStr:%s, strParam:%s, ret:%d",
                     nickName.c_str(), userId, strUserId.c_str(), appId.c_str(), timeStamp, kMaskedPassword,
                     LoggedText(4, strParam).c_str(), ret);
        });
}

int CCorvaneConnect::doLogout()
{
    // Cached cameras are dropped before the SDK logout. The user attributes are cleared after it.
    DropCachedCameras("doLogout");
    // The own id stays, so the next login logs out first.
    CVAPI_Logout();
    m_connected = 0;
    ClearUserAttribut();
    // Returns 0 whatever CVAPI_Logout did.
    return 0;
}

// ---- rooms ----

int CCorvaneConnect::doEnterRoom(int roomId, const std::string& roomPassWord, int passEncType)
{
    // The next data-channel chunk restarts the stream.
    m_firstChunkSent = 0;
    const int ret = CVAPI_EnterRoom(static_cast<unsigned int>(roomId), roomPassWord.c_str(),
                                    static_cast<unsigned int>(passEncType));
    ProxyLog(4, "invoke CCorvaneConnect::CVAPI_EnterRoom[roomid:%d,roomPassWord:%s,passEncType:%d] = %d", roomId,
             kMaskedPassword, passEncType, ret);
    return ret;
}

int CCorvaneConnect::doEnterRoomEx(const std::string& roomName, const std::string& roomPassWord)
{
    m_firstChunkSent = 0;
    const int ret = CVAPI_EnterRoomEx(roomName.c_str(), roomPassWord.c_str());
    ProxyLog(4, "invoke CCorvaneConnect::doEnterRoomEx[roomName:%s,roomPassWord:%s] = %d", roomName.c_str(),
             kMaskedPassword, ret);
    return ret;
}

int CCorvaneConnect::doLeaveRoom()
{
    // Local user attributes, media formats and camera cache are cleared before the SDK call,
    // whether or not leaving succeeds.
    ClearUserAttribut();
    ClearMediaFormats();
    DropCachedCameras("doLeaveRoom");
    // Whatever room the gateway names: the SDK holds one.
    const int ret = CVAPI_LeaveRoom(kNoUser);
    if (m_owner)
        m_owner->ReplyLeaveRoom(ret);
    ProxyLog(4, "invoke CCorvaneConnect::doLeaveRoom = %d", ret);
    return ret;
}

int CCorvaneConnect::doGetRoomOnlineUsers(int roomId)
{
    std::vector<uint32_t> ids;
    const int ret = ReadRoomUserIds(static_cast<uint32_t>(roomId), ids);
    // An empty room has nothing to answer.
    if (ret == 0 && !ids.empty()) {
        if (m_owner)
            m_owner->ReplyGetRoomOnlineUsers(roomId, IdListText(ids), 0);
    }
    // Logged for every outcome, including an empty room that sent no reply.
    ProxyLog(4, "invoke CCorvaneConnect::doGetRoomOnlineUsers[roomid:%d] = %d", roomId, ret);
    return ret;
}

int CCorvaneConnect::CollectRoomUsers(uint32_t roomId, std::string& out)
{
    std::vector<uint32_t> ids;
    const int ret = ReadRoomUserIds(roomId, ids);
    if (ret != 0)
        return ret;
    if (ids.empty()) {
        // An empty room gets only an empty `useridlist`, with no `userlist` key.
        out = "{\"useridlist\":[]}";
        return 0;
    }
    Json::Value root(Json::objectValue);
    Json::Value& idList = root["useridlist"];
    Json::Value& userList = root["userlist"];
    idList = Json::Value(Json::arrayValue);
    userList = Json::Value(Json::arrayValue);
    for (uint32_t id : ids) {
        // Each id appears twice: in `useridlist` and as `userid` in its `userlist` entry.
        idList.append(static_cast<int>(id));
        // The name first, then the states: the SDK is asked in that order.
        Json::Value user(Json::objectValue);
        user["username"] = UserNameUtf8(id, "OnOnlineUser");
        // Each state is -1 when the SDK leaves it unwritten.
        user["camerastate"] = ReadState(&CVAPI_GetCameraState, id);
        user["speakstate"] = ReadState(&CVAPI_GetSpeakState, id);
        user["userid"] = static_cast<int>(id);
        userList.append(user);
        // Recording the device type is a side effect of building the list. A failed query is only
        // logged and the user stays in the list.
        RecordDeviceType(id, "OnOnlineUser");
    }
    out = cv::toStyledString(root);
    return 0;
}

void CCorvaneConnect::OnOnlineUser(uint32_t count, uint32_t roomId)
{
    std::string text;
    // The list comes from a fresh SDK query. `count` from the callback is only logged.
    const int ret = CollectRoomUsers(roomId, text);
    // The owner is notified only when the query succeeded, including for an empty room.
    if (ret == 0 && m_owner)
        m_owner->NotifyOnlineUser(0, static_cast<int>(roomId), text);
    ProxyLog(4, "CCorvaneConnect::OnOnlineUser dwUserCount:%d, dwRoomId:%d, result:%d", count, roomId, ret);
}

// ---- users ----

void CCorvaneConnect::OnUserAtRoom(uint32_t userId, uint32_t enter)
{
    // The name is read for both entering and leaving users.
    const std::string name = UserNameUtf8(userId, "OnUserAtRoom");
    int cameraState = -1;
    int speakState = -1;
    // A leave (enter == 0) drops the user's attributes and reports both states as -1. Any nonzero
    // `enter` counts as entering.
    if (enter == 0) {
        DelUserAttribut(userId);
    } else {
        cameraState = ReadState(&CVAPI_GetCameraState, userId);
        speakState = ReadState(&CVAPI_GetSpeakState, userId);
        RecordDeviceType(userId, "OnUserAtRoom");
    }
    if (m_owner)
        m_owner->NotifyUserAtRoom(0, static_cast<int>(userId), name, enter != 0, cameraState, speakState);
}

void CCorvaneConnect::OnFriendStatus(uint32_t userId, uint32_t status)
{
    const std::string name = UserNameUtf8(userId, "OnFriendStatus");
    std::string info;
    // The extra info is read as UTF-8 directly, unlike the name, which is converted from GBK.
    ReadSdkUtf8Text(kUserTextSize, info,
                    [&](char* out, unsigned size) { return CVAPI_GetUserInfo(userId, CV_USERINFO_EXTRA, out, size); });
    if (m_owner)
        m_owner->NotifyFriendStatus(static_cast<int>(userId), name, info, static_cast<int>(status));
}

int CCorvaneConnect::doUserSpeakControl(int userId, bool open)
{
    // `open` is passed to the SDK as 1 or 0. The owner's reply carries the SDK code unchanged.
    const int ret = CVAPI_UserSpeakControl(static_cast<unsigned int>(userId), open ? 1 : 0);
    ProxyLog(4, "invoke CCorvaneConnect::doUserSpeakControl: dwUserid:%d, ret:%d", userId, ret);
    if (m_owner)
        m_owner->ReplyUserSpeakControl(userId, ret);
    return ret;
}

int CCorvaneConnect::doUserSpeakControlEx(int userId, bool open, int streamIndex, int flags,
                                          const std::string& strParam)
{
    // The stream index, flags and parameter text pass straight through. Only `open` is reduced to
    // 1 or 0.
    const int ret = CVAPI_UserSpeakControlEx(static_cast<unsigned int>(userId), open ? 1 : 0,
                                             static_cast<unsigned int>(streamIndex), static_cast<unsigned int>(flags),
                                             strParam.c_str());
    ProxyLog(4,
             "invoke CCorvaneConnect::doUserSpeakControlEx: dwUserid:%d, bopen:%d, dwStreamIndex:%d, "
             "dwFlags:%d, iRet:%d",
             userId, open ? 1 : 0, streamIndex, flags, ret);
    if (m_owner)
        m_owner->ReplyUserSpeakControlEx(userId, ret);
    return ret;
}

std::string CCorvaneConnect::IdListText(const std::vector<uint32_t>& ids)
{
    // Builds {"jsonbuf":[ids...]}, with each id cast to int. An empty vector yields an empty
    // array.
    Json::Value root(Json::objectValue);
    Json::Value& list = root["jsonbuf"];
    list = Json::Value(Json::arrayValue);
    for (uint32_t id : ids)
        list.append(static_cast<int>(id));
    return cv::toStyledString(root);
}
