// The servant's side of the gateway's requests: every served operation is
// the same thin adapter onto the connection manager, with its trace line.
#include "quillgate/session/rpc_quillgate.h"

#include "quillgate/log/log_mask.h"
#include "quillgate/log/proxy_log.h"
#include "quillgate/session/connect_mgr.h"
#include "quillgate/session/rpc_guard.h"

// ---- served operations ----
//
// Every operation is the same thin adapter: the connection manager does
// the work inside a catch of every failure, and under debug flag 8 one
// trace line from the table below tells what was asked and answered.

namespace {

// In Slice order: the operation's name for "rpc <name> fail: %s" and the
// printf format of its trace line (SILENT ones write none). The trace
// lines are read by the gateway's operators as they stand, odd spellings
// included. Passwords and the signature are written as "***", and so are
// the password members of every text the gateway sends.
#define QG_SERVED_OPS(TRACED, SILENT)                                                                                \
    TRACED(Connect, "connect", "invoke connect reqid:%d, addrs:%s, ret:%d ")                                         \
    TRACED(Login, "login", "invoke login reqid:%d, host:%s, userName:%s, passWord:%s, passEncType:%d, ret:%d ")      \
    TRACED(LoginEx, "loginEx",                                                                                       \
           "invoke loginEx reqid:%d, nickName:%s, userId:%d, strUserId:%s, appId:%s, timeStamp:%ld, siqStr:%s, "     \
           "strParam:%s, ret:%d ")                                                                                   \
    TRACED(Logout, "logout", "invoke logout reqid:%d, ret:%d ")                                                      \
    TRACED(EnterRoom, "enterRoom", "invoke enterRoom reqid:%d, roomid:%d, roomPassWord:%s, passEncType:%d, ret:%d ") \
    TRACED(EnterRoomEx, "enterRoomEx",                                                                               \
           "invoke enterRoomEx reqid:%d, roomName:%s, roomPassWord:%s, passEncType:%d, ret:%d ")                     \
    TRACED(LeaveRoom, "leaveRoom", "invoke leaveRoom reqid:%d, ret:%d ")                                             \
    TRACED(UserCameraControl, "userCameraControl", "invoke userCameraControl reqid:%d, userid:%d, open:%d, ret:%d ") \
    TRACED(UserSpeakControl, "userSpeakControl", "invoke userSpeakControl reqid:%d, userid:%d, open:%d, ret:%d ")    \
    TRACED(UserCameraControlEx, "userCameraControlEx",                                                               \
           "invoke userCameraControlEx reqid:%d, userid:%d, open:%d, streamIndex:%d, flags:%d, strParam:%s, "        \
           "ret:%d ")                                                                                                \
    TRACED(UserSpeakControlEx, "userSpeakControlEx",                                                                 \
           "invoke userSpeakControlEx reqid:%d, userid:%d, open:%d, streamIndex:%d, flags:%d, strParam:%s, "         \
           "ret:%d ")                                                                                                \
    TRACED(ConsultParam, "consultParam", "invoke consultParam reqid:%d, type:%d, ret:%d ")                           \
    TRACED(WebrtcConsult, "webrtcConsult", "invoke webrtcConsult reqid:%d, ret:%d ")                                 \
    TRACED(VideoCallControl, "videoCallControl",                                                                     \
           "invoke videoCallControl reqid:%d, eventType:%d, userId:%d, errorCode:%d, flags:%d, param:%d, "           \
           "userStr:%s, ret:%d ")                                                                                    \
    TRACED(ObjectSetValue, "objectSetValue",                                                                         \
           "invoke objectSetValue reqid:%d, objectType:%d, objectId:%d, infoName:%d, infoValue:%s, ret:%d ")         \
    TRACED(ObjectGetValue, "objectGetValue",                                                                         \
           "invoke objectGetValue reqid:%d, objectType:%d, objectId:%d, infoName:%d, ret:%d ")                       \
    TRACED(ObjectGetIdList, "objectGetIdList", "invoke objectGetIdList reqid:%d, objectType:%d, ret:%d ")            \
    TRACED(SetSDKOptionString, "setSDKOptionString",                                                                 \
           "invoke setSDKOptionString reqid:%d, optName:%d, optVal:%s, ret:%d ")                                     \
    TRACED(SetSDKOptionInt, "setSDKOptionInt", "invoke setSDKOptionInt reqid:%d, optName:%d, optVal:%d, ret:%d ")    \
    TRACED(GetSDKOptionString, "getSDKOptionString", "invoke getSDKOptionString reqid:%d, optName:%d, ret:%d ")      \
    TRACED(GetSDKOptionInt, "getSDKOptionInt", "invoke getSDKOptionInt reqid:%d, optName:%d, ret:%d ")               \
    TRACED(SdkControl, "sdkControl", "invoke sdkControl reqid:%d, ctrlCode:%d, param:%s, ret:%d ")                   \
    TRACED(QueryUserState, "queryUserState", "invoke queryUserState reqid:%d, infoName:%d, ret:%d ")                 \
    TRACED(TransBuffer, "transBuffer", "invoke transBuffer reqid:%d, userId:%d, buf:%s, ret:%d ")                    \
    TRACED(TransBufferEx, "transBufferEx",                                                                           \
           "invoke transBufferEx reqid:%d, userId:%d, buf:%s, param1:%d, param2:%d, flags:%d, ret:%d ")              \
    TRACED(SendTextMessage, "sendTextMessage",                                                                       \
           "invoke sendTextMessage reqid:%d, userId:%d, secret:%d, buf:%s, ret:%d ")                                 \
    TRACED(StreamRecordCtrlEx, "streamRecordCtrlEx",                                                                 \
           "invoke streamRecordCtrlEx reqid:%d, userId:%d, startRecord:%d, flags:%d, param:%d, ret:%d ")             \
    TRACED(SetUserStreamInfo, "setUserStreamInfo",                                                                   \
           "invoke setUserStreamInfo reqid:%d, userId:%d, streamIndex:%d, infoName:%d, infoVal:%s, ret:%d ")         \
    TRACED(GetUserStreamInfo, "getUserStreamInfo",                                                                   \
           "invoke getUserStreamInfo reqid:%d, userId:%d, streamIndex:%d, infoName:%d, ret:%d ")                     \
    TRACED(GetRoomOnlineUsers, "getRoomOnlineUsers", "invoke getRoomOnlineUsers reqid:%d, roomId:%d, ret:%d ")       \
    TRACED(ObjectControl, "objectControl",                                                                           \
           "invoke objectControl reqid:%d, objectType:%d, objectId:%d, ctrlCode:%d, param1:%d:, ret:%d ")            \
    SILENT(HeartBeat, "heartBeat")                                                                                   \
    SILENT(SetGeneralParam, "setGeneralParam")                                                                       \
    SILENT(UserInfoControl, "userInfoControl")

// Each entry becomes kOp<id> in list order, so Connect is 0, Login is 1 and kOpCount is 34 (31
// traced plus 3 silent). The silent entries are numbered like the rest because Serve needs their
// names too.
#define QG_OP_ID(id, ...) kOp##id,
enum ServedOp { QG_SERVED_OPS(QG_OP_ID, QG_OP_ID) kOpCount };

// Built from the same list in the same order as ServedOp, so kServedOpNames[kOpLogin] (index 1) is
// "login". Moving an entry in the list moves it in both at once, and the array always has kOpCount
// entries.
#define QG_OP_NAME(id, name, ...) name,
const char* const kServedOpNames[] = {QG_SERVED_OPS(QG_OP_NAME, QG_OP_NAME)};

// Declared ahead of the trace templates because TraceOn() takes no argument that depends on Args.
// Its name is therefore looked up where the template is defined, not where it is instantiated.
bool TraceOn();

// One Trace<Op>(args...) per traced operation; the format is a literal at
// the call, so the compiler checks the arguments against it.
#define QG_OP_TRACE(id, name, format)     \
    template <typename... Args>           \
    void Trace##id(Args... args)          \
    {                                     \
        if (TraceOn())                    \
            ProxyLog(4, format, args...); \
    }
// Silent operations get no Trace function at all, so a call such as TraceHeartBeat would not
// compile.
#define QG_OP_SILENT(id, name)
// Expands to the 31 Trace functions, one per TRACED entry. Each checks TraceOn itself, so a call
// costs one flag read when tracing is off. Its arguments are still evaluated before that check,
// which is why texts go through TracedText rather than LoggedText directly. Args are taken by
// value, so a const char* from a temporary string is copied only as a pointer and must stay alive
// until ProxyLog returns.
QG_SERVED_OPS(QG_OP_TRACE, QG_OP_SILENT)

CConnectMgr& Mgr()
{
    // The single route to the connection manager singleton; every served operation and TraceOn go
    // through it.
    return CConnectMgr::GetInstance();
}

// The work of one operation; a failure becomes -1 and a log line. The
// SDK and the media library throw too (a thread they could not start):
// Ice would answer the gateway with an UnknownException instead, and no
// line would tell which request it was.
template <typename Work>
int Serve(int op, Work work)
{
    // op must be a ServedOp below kOpCount, since it indexes kServedOpNames without a check. It
    // must also name the operation actually being served, or a failure is logged under another
    // name. Taking an enum value rather than a string ties each call site to the list above.
    return RpcGuarded(kServedOpNames[op], work);
}

// Trace lines are written under debug flag 8.
bool TraceOn()
{
    // The manager's flags are read at each call, so a change to them takes effect at the next
    // request. Example: flags 12 give 12 & 8 = 8, so tracing is on; flags 4 give 4 & 8 = 0, so it
    // is off.
    return (Mgr().GetDebugFlags() & 8) != 0;
}

// A gateway's text as its trace line shows it; read only when traced.
std::string TracedText(const std::string& text)
{
    // With tracing off this returns an empty string without paying for LoggedText, and the Trace
    // call that receives it then writes nothing. The returned temporary lives until the end of the
    // full expression holding the Trace call, so its c_str() stays valid while the line is
    // written.
    return TraceOn() ? LoggedText(4, text) : std::string();
}

}  // namespace

Ice::Int rpcCorvaneQuillgate::connect(Ice::Int reqid, const std::string& addrs, const Ice::Current&)
{
    TraceConnect(reqid, TracedText(addrs).c_str(), -1);
    return -1;
}

Ice::Int rpcCorvaneQuillgate::login(Ice::Int reqid, const std::string& host, const std::string& userName,
                                    const std::string& passWord, Ice::Int passEncType, const std::string& jsonParam,
                                    const Ice::Current&)
{
    // The lambda captures by reference; Serve runs it before returning, so every argument outlives
    // it.
    const int ret =
        Serve(kOpLogin, [&] { return Mgr().Login(reqid, host, userName, passWord, passEncType, jsonParam); });
    // The trace is written after the work, so the line carries the manager's answer; a request
    // still inside the manager has written no line yet. The password reaches the manager as given,
    // only the trace shows kMaskedPassword, and jsonParam is not traced.
    TraceLogin(reqid, host.c_str(), userName.c_str(), kMaskedPassword, passEncType, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::loginEx(Ice::Int reqid, const std::string& host, const std::string& nickName,
                                      Ice::Int userId, const std::string& strUserId, const std::string& appId,
                                      Ice::Int timeStamp, const std::string& sigStr, const std::string& strParam,
                                      const std::string& jsonParam, const Ice::Current&)
{
    const int ret = Serve(kOpLoginEx, [&] {
        return Mgr().LoginEx(reqid, host, nickName, userId, strUserId, appId, timeStamp, sigStr, strParam, jsonParam);
    });
    // timeStamp is cast to long to match %ld in the format. kMaskedPassword fills the slot the
    // format labels siqStr, so the signature itself is never written. host and jsonParam are left
    // out of the line.
    TraceLoginEx(reqid, nickName.c_str(), userId, strUserId.c_str(), appId.c_str(), static_cast<long>(timeStamp),
                 kMaskedPassword, TracedText(strParam).c_str(), ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::logout(Ice::Int reqid, const Ice::Current&)
{
    // Operations whose trace holds only numbers, like this one, need no TracedText.
    const int ret = Serve(kOpLogout, [&] { return Mgr().Logout(reqid); });
    TraceLogout(reqid, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::enterRoom(Ice::Int reqid, Ice::Int roomid, const std::string& roomPassWord,
                                        Ice::Int passEncType, const Ice::Current&)
{
    const int ret = Serve(kOpEnterRoom, [&] { return Mgr().EnterRoom(reqid, roomid, roomPassWord, passEncType); });
    // roomPassWord goes to the manager unchanged; the trace line masks it.
    TraceEnterRoom(reqid, roomid, kMaskedPassword, passEncType, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::enterRoomEx(Ice::Int reqid, const std::string& roomName, const std::string& roomPassWord,
                                          Ice::Int passEncType, const Ice::Current&)
{
    const int ret =
        Serve(kOpEnterRoomEx, [&] { return Mgr().EnterRoomEx(reqid, roomName, roomPassWord, passEncType); });
    // roomName is written as received, not through TracedText.
    TraceEnterRoomEx(reqid, roomName.c_str(), kMaskedPassword, passEncType, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::leaveRoom(Ice::Int reqid, Ice::Int /*roomId*/, const Ice::Current&)
{
    // The SDK leaves whatever room the user is in.
    const int ret = Serve(kOpLeaveRoom, [&] { return Mgr().LeaveRoom(reqid); });
    TraceLeaveRoom(reqid, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::userCameraControl(Ice::Int reqid, Ice::Int userid, bool open, const Ice::Current&)
{
    const int ret = Serve(kOpUserCameraControl, [&] { return Mgr().UserCameraControl(reqid, userid, open); });
    // open goes out as 1 or 0 so the argument is an int, as %d expects.
    TraceUserCameraControl(reqid, userid, open ? 1 : 0, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::userSpeakControl(Ice::Int reqid, Ice::Int userid, bool open, const Ice::Current&)
{
    const int ret = Serve(kOpUserSpeakControl, [&] { return Mgr().UserSpeakControl(reqid, userid, open); });
    TraceUserSpeakControl(reqid, userid, open ? 1 : 0, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::userCameraControlEx(Ice::Int reqid, Ice::Int userid, bool open, Ice::Int streamIndex,
                                                  Ice::Int flags, const std::string& strParam, const Ice::Current&)
{
    const int ret = Serve(kOpUserCameraControlEx,
                          [&] { return Mgr().UserCameraControlEx(reqid, userid, open, streamIndex, flags, strParam); });
    // strParam is the only text here and goes through TracedText; streamIndex and flags are
    // written as numbers.
    TraceUserCameraControlEx(reqid, userid, open ? 1 : 0, streamIndex, flags, TracedText(strParam).c_str(), ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::userSpeakControlEx(Ice::Int reqid, Ice::Int userid, bool open, Ice::Int streamIndex,
                                                 Ice::Int flags, const std::string& strParam, const Ice::Current&)
{
    const int ret = Serve(kOpUserSpeakControlEx,
                          [&] { return Mgr().UserSpeakControlEx(reqid, userid, open, streamIndex, flags, strParam); });
    TraceUserSpeakControlEx(reqid, userid, open ? 1 : 0, streamIndex, flags, TracedText(strParam).c_str(), ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::consultParam(Ice::Int reqid, Ice::Int type, const std::string& jsonBuf,
                                           const Ice::Current&)
{
    const int ret = Serve(kOpConsultParam, [&] { return Mgr().ConsultParam(reqid, type, jsonBuf); });
    // jsonBuf goes to the manager but not into the trace line, which holds only type and the
    // answer.
    TraceConsultParam(reqid, type, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::webrtcConsult(Ice::Int reqid, const std::string& jsonBuf, const Ice::Current&)
{
    const int ret = Serve(kOpWebrtcConsult, [&] { return Mgr().WebrtcConsult(reqid, jsonBuf); });
    // No part of jsonBuf is traced; the line shows only the request id and the answer.
    TraceWebrtcConsult(reqid, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::videoCallControl(Ice::Int reqid, Ice::Int eventType, Ice::Int userId, Ice::Int errorCode,
                                               Ice::Int flags, Ice::Int param, const std::string& userStr,
                                               const Ice::Current&)
{
    const int ret = Serve(kOpVideoCallControl, [&] {
        return Mgr().VideoCallControl(reqid, eventType, userId, errorCode, flags, param, userStr);
    });
    // userStr is the only text of this line; the five numbers are written as received.
    TraceVideoCallControl(reqid, eventType, userId, errorCode, flags, param, TracedText(userStr).c_str(), ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::objectSetValue(Ice::Int reqid, Ice::Int objectType, Ice::Int objectId, Ice::Int infoName,
                                             Ice::Int valueType, const std::string& infoValue, const Ice::Current&)
{
    const int ret = Serve(kOpObjectSetValue, [&] {
        return Mgr().ObjectSetValue(reqid, objectType, objectId, infoName, valueType, infoValue);
    });
    // valueType reaches the manager but is absent from the trace line, while infoValue appears as
    // TracedText renders it.
    TraceObjectSetValue(reqid, objectType, objectId, infoName, TracedText(infoValue).c_str(), ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::objectGetValue(Ice::Int reqid, Ice::Int objectType, Ice::Int objectId, Ice::Int infoName,
                                             Ice::Int valueType, const Ice::Current&)
{
    const int ret = Serve(kOpObjectGetValue,
                          [&] { return Mgr().ObjectGetValue(reqid, objectType, objectId, infoName, valueType); });
    // Only the request's numbers and ret are written; valueType is passed on but not traced.
    TraceObjectGetValue(reqid, objectType, objectId, infoName, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::objectGetIdList(Ice::Int reqid, Ice::Int objectType, const Ice::Current&)
{
    const int ret = Serve(kOpObjectGetIdList, [&] { return Mgr().ObjectGetIdList(reqid, objectType); });
    TraceObjectGetIdList(reqid, objectType, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::setSDKOptionString(Ice::Int reqid, Ice::Int optName, const std::string& optVal,
                                                 const Ice::Current&)
{
    const int ret = Serve(kOpSetSDKOptionString, [&] { return Mgr().SetSDKOptionString(reqid, optName, optVal); });
    TraceSetSDKOptionString(reqid, optName, TracedText(optVal).c_str(), ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::setSDKOptionInt(Ice::Int reqid, Ice::Int optName, Ice::Int optVal, const Ice::Current&)
{
    const int ret = Serve(kOpSetSDKOptionInt, [&] { return Mgr().SetSDKOptionInt(reqid, optName, optVal); });
    // optVal is a number here and is written directly, unlike the string form above.
    TraceSetSDKOptionInt(reqid, optName, optVal, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::getSDKOptionString(Ice::Int reqid, Ice::Int optName, const Ice::Current&)
{
    const int ret = Serve(kOpGetSDKOptionString, [&] { return Mgr().GetSDKOptionString(reqid, optName); });
    // Whatever the manager does to fetch the option, the line shows only optName and ret.
    TraceGetSDKOptionString(reqid, optName, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::getSDKOptionInt(Ice::Int reqid, Ice::Int optName, const Ice::Current&)
{
    const int ret = Serve(kOpGetSDKOptionInt, [&] { return Mgr().GetSDKOptionInt(reqid, optName); });
    TraceGetSDKOptionInt(reqid, optName, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::sdkControl(Ice::Int reqid, Ice::Int ctrlCode, const std::string& param,
                                         const Ice::Current&)
{
    const int ret = Serve(kOpSdkControl, [&] { return Mgr().SDKControl(reqid, ctrlCode, param); });
    // param is a text and goes through TracedText, while ctrlCode is written as a number. The
    // manager's own method is SDKControl.
    TraceSdkControl(reqid, ctrlCode, TracedText(param).c_str(), ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::queryUserState(Ice::Int reqid, Ice::Int userId, Ice::Int infoName, Ice::Int valueType,
                                             const Ice::Current&)
{
    const int ret = Serve(kOpQueryUserState, [&] { return Mgr().QueryUserState(reqid, userId, infoName, valueType); });
    // The trace line has neither userId nor valueType; only infoName and the answer identify the
    // request.
    TraceQueryUserState(reqid, infoName, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::transBuffer(Ice::Int reqid, Ice::Int userId, const std::string& buf, const Ice::Current&)
{
    const int ret = Serve(kOpTransBuffer, [&] { return Mgr().TransBuffer(reqid, userId, buf); });
    // buf is a buffer carried as a string and is written only through TracedText.
    TraceTransBuffer(reqid, userId, TracedText(buf).c_str(), ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::transBufferEx(Ice::Int reqid, Ice::Int userId, const std::string& buf, Ice::Int param1,
                                            Ice::Int param2, Ice::Int flags, const Ice::Current&)
{
    const int ret =
        Serve(kOpTransBufferEx, [&] { return Mgr().TransBufferEx(reqid, userId, buf, param1, param2, flags); });
    // The arguments follow the format's order: buf comes before param1, param2 and flags, as in
    // the call itself.
    TraceTransBufferEx(reqid, userId, TracedText(buf).c_str(), param1, param2, flags, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::sendTextMessage(Ice::Int reqid, Ice::Int userId, bool secret, const std::string& buf,
                                              const Ice::Current&)
{
    const int ret = Serve(kOpSendTextMessage, [&] { return Mgr().SendTextMessage(reqid, userId, secret, buf); });
    // secret travels to the manager as a bool and is traced as 1 or 0.
    TraceSendTextMessage(reqid, userId, secret ? 1 : 0, TracedText(buf).c_str(), ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::streamRecordCtrlEx(Ice::Int reqid, Ice::Int userId, bool startRecord, Ice::Int flags,
                                                 Ice::Int param, const std::string& userStr, const Ice::Current&)
{
    const int ret = Serve(kOpStreamRecordCtrlEx,
                          [&] { return Mgr().StreamRecordCtrlEx(reqid, userId, startRecord, flags, param, userStr); });
    // userStr is passed on to the manager but not traced.
    TraceStreamRecordCtrlEx(reqid, userId, startRecord ? 1 : 0, flags, param, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::setUserStreamInfo(Ice::Int reqid, Ice::Int userId, Ice::Int streamIndex,
                                                Ice::Int infoName, const std::string& infoVal, const Ice::Current&)
{
    TraceSetUserStreamInfo(reqid, userId, streamIndex, infoName, TracedText(infoVal).c_str(), -1);
    return -1;
}

Ice::Int rpcCorvaneQuillgate::getUserStreamInfo(Ice::Int reqid, Ice::Int userId, Ice::Int streamIndex,
                                                Ice::Int infoName, const Ice::Current&)
{
    TraceGetUserStreamInfo(reqid, userId, streamIndex, infoName, -1);
    return -1;
}

Ice::Int rpcCorvaneQuillgate::getRoomOnlineUsers(Ice::Int reqid, Ice::Int roomId, const Ice::Current&)
{
    const int ret = Serve(kOpGetRoomOnlineUsers, [&] { return Mgr().GetRoomOnlineUsers(reqid, roomId); });
    TraceGetRoomOnlineUsers(reqid, roomId, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::objectControl(Ice::Int reqid, Ice::Int objectType, Ice::Int objectId, Ice::Int ctrlCode,
                                            Ice::Int param1, Ice::Int param2, Ice::Int param3, Ice::Int param4,
                                            const std::string& strParam, const Ice::Current&)
{
    const int ret = Serve(kOpObjectControl, [&] {
        return Mgr().ObjectControl(reqid, objectType, objectId, ctrlCode, param1, param2, param3, param4, strParam);
    });
    // Only param1 of the four integers is traced; param2 to param4 and strParam reach the manager
    // without appearing in the line.
    TraceObjectControl(reqid, objectType, objectId, ctrlCode, param1, ret);
    return ret;
}

Ice::Int rpcCorvaneQuillgate::heartBeat(const Ice::Current&)
{
    // A heartbeat has no reqid and the lambda captures nothing. A failure still gets Serve's log
    // line; only the trace is absent.
    return Serve(kOpHeartBeat, [] { return Mgr().HeartBeat(); });
}

Ice::Int rpcCorvaneQuillgate::setGeneralParam(Ice::Int reqid, Ice::Int paramType, const std::string& jsonParam,
                                              const Ice::Current&)
{
    // Silent whatever the debug flags are: there is no trace line, but failures are still logged
    // by Serve.
    return Serve(kOpSetGeneralParam, [&] { return Mgr().SetGeneralParam(reqid, paramType, jsonParam); });
}

Ice::Int rpcCorvaneQuillgate::userInfoControl(Ice::Int reqid, Ice::Int userId, Ice::Int ctrlCode, Ice::Int param1,
                                              Ice::Int param2, const std::string& strValue, const Ice::Current&)
{
    // As with setGeneralParam, the manager's answer is returned without any trace.
    return Serve(kOpUserInfoControl,
                 [&] { return Mgr().UserInfoControl(reqid, userId, ctrlCode, param1, param2, strValue); });
}
