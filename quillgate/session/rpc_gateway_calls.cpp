// The servant as the gateway's client: replies and notifications, each
// carrying the session id first.
#include "quillgate/session/rpc_quillgate.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "quillgate/log/proxy_log.h"
#include "quillgate/session/line_pace.h"
#include "quillgate/session/rpc_guard.h"
#include "quillgate/session/rpc_utf8.h"
#include "util/win32_shims.h"

typedef rpcCorvane::rpcCorvaneWebRtcGwPrx GwPrx;

namespace {

// Both hooks start null and are loaded again on every use, so a test can set or clear them from
// any thread.
std::atomic<rpcCorvaneQuillgate::CallHook> g_callStartHook{nullptr};
std::atomic<rpcCorvaneQuillgate::CallHook> g_failLineHook{nullptr};

}  // namespace

void rpcCorvaneQuillgate::SetCallStartHookForTests(CallHook hook)
{
    g_callStartHook = hook;
}

void rpcCorvaneQuillgate::SetFailLineHookForTests(CallHook hook)
{
    g_failLineHook = hook;
}

// The gateway proxy is taken fresh for each call; with none the result is -1 and neither the hook
// nor the call runs.
template <typename Call>
int rpcCorvaneQuillgate::CallGateway(const char* name, Call call)
{
    GatewayCallName naming(name);
    return RpcGuarded(name, [&] {
        GwPrx gateway = GatewayProxy();
        if (!gateway)
            return -1;
        if (const CallHook hook = g_callStartHook.load())
            hook(name);
        // A 0 return means only that the call returned: for begin_ calls the outcome arrives later
        // in CallDone, and what a throwing call yields is up to RpcGuarded.
        call(gateway);
        return 0;
    });
}

namespace {

// What Ice holds for one call besides its arguments: the request's header,
// identity and operation, the invocation with its time-out entry, the
// ticket, and the slack of the request's buffer.
const uint64_t kCallOverhead = 1024;

// This follows Ice's size encoding: a length under 255 takes one byte, and any other length takes
// five. Example: "abc" counts 4 bytes.
uint64_t ArgSize(const std::string& text)
{
    return text.size() + (text.size() < 255 ? 1 : 5);
}
uint64_t ArgSize(int)
{
    return 4;
}
uint64_t ArgSize(bool)
{
    return 1;
}

// Bytes of call data one asynchronous call holds in Ice until it is done.
template <typename... Args>
uint64_t CallSize(const char* op, const Args&... args)
{
    // Example: CallSize("replyLogin", id, 1, 2, 3) with a 36-character id gives 1024 + 10 + 37 + 4
    // + 4 + 4 = 1083.
    return kCallOverhead + strlen(op) + (ArgSize(args) + ...);
}

// One call's share of the send budget, given back exactly once: by Ice's
// completion callback, or by the caller when the call never reached Ice.
// A call someone waits for wakes them then.
class CallTicket : public Ice::LocalObject
{
public:
    CallTicket(const char* name, const std::shared_ptr<CSendBudget>& budget, uint64_t size, CWakeSignal* done)
        : m_name(name), m_budget(budget), m_size(size), m_done(done)
    {}
    // The call's name as SendAsync was given it: a literal.
    const char* Name() const { return m_name; }
    // The exchange lets exactly one of the completion callback and the failing caller return the
    // share, and the waiter is woken only after the budget has it back.
    void Settle()
    {
        if (m_settled.exchange(true))
            return;
        m_budget->Give(m_size);
        if (m_done)
            m_done->Wake();
    }

private:
    const char* const m_name;
    const std::shared_ptr<CSendBudget> m_budget;
    const uint64_t m_size;
    CWakeSignal* const m_done;
    std::atomic<bool> m_settled{false};
};
typedef IceUtil::Handle<CallTicket> CallTicketPtr;

// A two-way call's request stays in Ice until its answer or its failure,
// not just until it is written: only completion frees it. Its line is the
// only trace of a reply or notification that never arrived (a gateway too
// slow to answer, a lost connection).
class CallDone : public IceUtil::Shared
{
public:
    explicit CallDone(const std::shared_ptr<CFailedCallLines>& lines) : m_lines(lines) {}

    void Completed(const Ice::AsyncResultPtr& result)
    {
        // The cookie is the ticket handed to begin_; without one the line names the call "?" and
        // no share is given back.
        CallTicketPtr ticket = CallTicketPtr::dynamicCast(result->getCookie());
        const char* name = ticket ? ticket->Name() : "?";
        // A line that cannot be made (no memory for its text) becomes the
        // guard's line instead, and Ice's thread sees no exception.
        RpcGuarded(name, [&] {
            // Every gateway operation is two-way: what its end_ would throw.
            try {
                // A false result means the answer carries a user exception, which is thrown here
                // so that both kinds reach the catch below.
                if (!result->_waitForResponse())
                    result->_throwUserException();
            } catch (const Ice::Exception& e) {
                m_lines->Failed(name, e.what());
            }
            return 0;
        });
        // After the line, in every case: whoever waits for the share (the
        // stop, for the logout reply) sees it written.
        if (ticket)
            ticket->Settle();
    }

private:
    const std::shared_ptr<CFailedCallLines> m_lines;
};
typedef IceUtil::Handle<CallDone> CallDonePtr;

}  // namespace

// Only the pacing decision is taken under the lock; the hook and the log write run outside it, so
// concurrent failures do not wait on logging.
void CFailedCallLines::Failed(const char* name, const char* what)
{
    uint64_t held = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A held-back failure only adds to the count; it runs no hook and writes no line.
        if (!m_pace.Take(held))
            return;
    }
    if (const rpcCorvaneQuillgate::CallHook hook = g_failLineHook.load())
        hook(name);
    // Ice breaks its text before the detail: one line, the count on it.
    std::string text = what;
    // Every newline becomes a space, so Ice's multi-line text stays one log line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (held == 0)
        ProxyLog(16, "rpc %s fail: %s", name, text.c_str());
    else
        ProxyLog(16, "rpc %s fail: %s (%llu more calls failed since the last line)", name, text.c_str(),
                 static_cast<unsigned long long>(held));
}

// Written by the owner at its stop; when nothing was held back since the last line, no line is
// written.
void CFailedCallLines::WriteHeld()
{
    uint64_t held = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held = m_pace.TakeHeld();
    }
    if (held != 0)
        ProxyLog(16, "rpc %llu more calls failed since the last line", static_cast<unsigned long long>(held));
}

// Completed runs on an Ice thread once each call begun with this callback ends, whether it was
// answered or failed.
Ice::CallbackPtr rpcCorvaneQuillgate::NewCallDone(const std::shared_ptr<CFailedCallLines>& lines)
{
    return Ice::newCallback(CallDonePtr(new CallDone(lines)), &CallDone::Completed);
}

template <typename Begin>
int rpcCorvaneQuillgate::SendAsync(const char* name, bool reply, uint64_t size, Begin begin, CWakeSignal* done)
{
    // The share is taken before anything else; when the budget refuses, the result is -1 with no
    // line written and nothing allocated.
    if (!(reply ? m_sendBudget->TakeReply(size) : m_sendBudget->TakeNotification(size)))
        return -1;
    // The ticket shares ownership of the budget, so a late completion can still give the share
    // back.
    CallTicketPtr ticket = new (std::nothrow) CallTicket(name, m_sendBudget, size, done);
    if (!ticket) {
        // No ticket exists to settle here, so the share is given back directly.
        m_sendBudget->Give(size);
        ProxyLog(16, "rpc %s fail: %s", name, "no memory for the call");
        return -1;
    }
    const int ret = CallGateway(name, [&](const GwPrx& gw) { begin(gw, ticket); });
    // A call that did not reach Ice (no proxy, or an exception from begin_) returns its share
    // here; if Ice did take the ticket, Settle's exchange keeps the share from being returned
    // twice.
    if (ret != 0)
        ticket->Settle();
    return ret;
}

// ---- gateway client: replies (asynchronous) ----

// Replies always go; notifications past the send limit are dropped.
#define QG_SEND_ASYNC(reply, name, op, ...)                                                                      \
    SendAsync(name, reply, CallSize(#op, __VA_ARGS__), [&](const GwPrx& gw, const Ice::LocalObjectPtr& ticket) { \
        gw->begin_##op(__VA_ARGS__, m_callDone, ticket);                                                         \
    })
// #op turns the operation's name into text, so its length is counted in the size, and the
// arguments are written once for both the size and the begin_ call.
#define QG_SEND_REPLY(name, op, ...) QG_SEND_ASYNC(true, name, op, __VA_ARGS__)
#define QG_SEND_NOTIFY(name, op, ...) QG_SEND_ASYNC(false, name, op, __VA_ARGS__)

int rpcCorvaneQuillgate::replyLogin(int reqid, int userId, int errorCode)
{
    // Every reply sends this session's m_sessionId first, ahead of the request id it answers.
    return QG_SEND_REPLY("replyLogin", replyLogin, m_sessionId, reqid, userId, errorCode);
}

int rpcCorvaneQuillgate::replyLogout(int reqid, int errorCode)
{
    // The process ends after this reply. The stop waits for it (Release),
    // not the gateway's logout call, which is answered at once.
    Ice::AsyncResultPtr sent;
    // m_logoutDone is passed as the ticket's done signal, so the stop is woken once this reply has
    // completed.
    const int ret = SendAsync("replyLogout", true, CallSize("replyLogout", m_sessionId, reqid, errorCode),
                              [&](const GwPrx& gw, const Ice::LocalObjectPtr& ticket) {
                                  sent = gw->begin_replyLogout(m_sessionId, reqid, errorCode, m_callDone, ticket);
                              },
                              &m_logoutDone);
    // When the reply cannot be sent, the result is stored nowhere and no service exit is requested
    // here.
    if (ret != 0)
        return ret;
    {
        // The result and the send tick are stored together under the lock, for the stop to wait
        // on.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logoutReply = sent;
        m_logoutTick = GetTickCount();
    }
    RequestServiceExit();
    return 0;
}

int rpcCorvaneQuillgate::replyEnterRoom(int reqid, int errorCode, int roomId)
{
    return QG_SEND_REPLY("replyEnterRoom", replyEnterRoom, m_sessionId, reqid, errorCode, roomId);
}

int rpcCorvaneQuillgate::replyLeaveRoom(int reqid, int errorCode)
{
    return QG_SEND_REPLY("begin_replyLeaveRoom", replyLeaveRoom, m_sessionId, reqid, errorCode);
}

int rpcCorvaneQuillgate::replyUserCameraControl(int reqid, int userId, int errorCode)
{
    return QG_SEND_REPLY("replyUserCameraControl", replyUserCameraControl, m_sessionId, reqid, userId, errorCode);
}

int rpcCorvaneQuillgate::replyUserSpeakControl(int reqid, int userId, int errorCode)
{
    return QG_SEND_REPLY("replyUserSpeakControl", replyUserSpeakControl, m_sessionId, reqid, userId, errorCode);
}

int rpcCorvaneQuillgate::replyUserCameraControlEx(int reqid, int userId, int errorCode)
{
    return QG_SEND_REPLY("replyUserCameraControlEx", replyUserCameraControlEx, m_sessionId, reqid, userId, errorCode);
}

int rpcCorvaneQuillgate::replyUserSpeakControlEx(int reqid, int userId, int errorCode)
{
    return QG_SEND_REPLY("replyUserSpeakControlEx", replyUserSpeakControlEx, m_sessionId, reqid, userId, errorCode);
}

// userId is not forwarded; the gateway gets errorCode before type and the JSON text.
int rpcCorvaneQuillgate::replyConsultParam(int reqid, int /*userId*/, int errorCode, int type,
                                           const std::string& jsonBuf)
{
    return QG_SEND_REPLY("replyConsultParam", replyConsultParam, m_sessionId, reqid, errorCode, type, jsonBuf);
}

// Unlike the order of this method's parameters, the gateway call takes errorCode before the JSON
// text.
int rpcCorvaneQuillgate::replyWebrtcConsult(int reqid, int /*userId*/, const std::string& jsonBuf, int errorCode)
{
    return QG_SEND_REPLY("replyWebRTCConsult", replyWebrtcConsult, m_sessionId, reqid, errorCode, jsonBuf);
}

int rpcCorvaneQuillgate::replyObjectSetValue(int reqid, int errorCode)
{
    return QG_SEND_REPLY("replyObjectSetValue", replyObjectSetValue, m_sessionId, reqid, errorCode);
}

int rpcCorvaneQuillgate::replyObjectGetValue(int reqid, int errorCode, const std::string& infoValue)
{
    return QG_SEND_REPLY("replyObjectGetValue", replyObjectGetValue, m_sessionId, reqid, errorCode, infoValue);
}

// objectType is not forwarded; only the error code and the id list text go out.
int rpcCorvaneQuillgate::replyObjectGetIdList(int reqid, int errorCode, int /*objectType*/, const std::string& idList)
{
    return QG_SEND_REPLY("replyObjectGetIdList", replyObjectGetIdList, m_sessionId, reqid, errorCode, idList);
}

int rpcCorvaneQuillgate::replySetSDKOptionString(int reqid, int errorCode)
{
    return QG_SEND_REPLY("replySetSDKOptionString", replySetSDKOptionString, m_sessionId, reqid, errorCode);
}

int rpcCorvaneQuillgate::replySetSDKOptionInt(int reqid, int errorCode)
{
    return QG_SEND_REPLY("replySetSDKOptionInt", replySetSDKOptionInt, m_sessionId, reqid, errorCode);
}

int rpcCorvaneQuillgate::replyGetSDKOptionString(int reqid, int errorCode, int optName, const std::string& optVal)
{
    return QG_SEND_REPLY("replyGetSDKOptionString", replyGetSDKOptionString, m_sessionId, reqid, errorCode, optName,
                         optVal);
}

int rpcCorvaneQuillgate::replyGetSDKOptionInt(int reqid, int errorCode, int optName, int optVal)
{
    return QG_SEND_REPLY("replyGetSDKOptionInt", replyGetSDKOptionInt, m_sessionId, reqid, errorCode, optName, optVal);
}

int rpcCorvaneQuillgate::replySDKControl(int reqid, int errorCode, const std::string& jsonBuf)
{
    return QG_SEND_REPLY("replySDKControl", replySDKControl, m_sessionId, reqid, errorCode, jsonBuf);
}

int rpcCorvaneQuillgate::replyQueryUserState(int reqid, int errorCode, int userId, int infoName,
                                             const std::string& infoValue)
{
    return QG_SEND_REPLY("replyQueryUserState", replyQueryUserState, m_sessionId, reqid, errorCode, userId, infoName,
                         infoValue);
}

int rpcCorvaneQuillgate::replyTransBuffer(int reqid, int errorCode)
{
    return QG_SEND_REPLY("replyTransBuffer", replyTransBuffer, m_sessionId, reqid, errorCode);
}

int rpcCorvaneQuillgate::replyTransBufferEx(int reqid, int errorCode, int param)
{
    return QG_SEND_REPLY("replyTransBufferEx", replyTransBufferEx, m_sessionId, reqid, errorCode, param);
}

int rpcCorvaneQuillgate::replySendTextMessage(int reqid, int errorCode)
{
    return QG_SEND_REPLY("replySendTextMessage", replySendTextMessage, m_sessionId, reqid, errorCode);
}

int rpcCorvaneQuillgate::replyStreamRecordCtrlEx(int reqid, int errorCode)
{
    return QG_SEND_REPLY("replyStreamRecordCtrlEx", replyStreamRecordCtrlEx, m_sessionId, reqid, errorCode);
}

int rpcCorvaneQuillgate::replyGetRoomOnlineUsers(int reqid, int errorCode, int roomId, const std::string& userList)
{
    return QG_SEND_REPLY("replyGetRoomOnlineUsers", replyGetRoomOnlineUsers, m_sessionId, reqid, errorCode, roomId,
                         userList);
}

int rpcCorvaneQuillgate::replyUserInfoControl(int reqid, int errorCode)
{
    return QG_SEND_REPLY("replyUserInfoControl", replyUserInfoControl, m_sessionId, reqid, errorCode);
}

// ---- gateway client: notifications ----

#define QG_SEND_SYNC(name, ...) CallGateway(name, [&](const GwPrx& gw) { gw->__VA_ARGS__; })

// Notifications use the session id their caller passes, not m_sessionId.
int rpcCorvaneQuillgate::notifyOnlineUser(const std::string& sessionId, int reqid, int roomId,
                                          const std::string& userList)
{
    return QG_SEND_NOTIFY("notifyOnlineUser", notifyOnlineUser, sessionId, reqid, roomId, userList);
}

int rpcCorvaneQuillgate::notifyUserAtRoom(const std::string& sessionId, int reqid, int userId,
                                          const std::string& userName, bool enter, int param1, int param2)
{
    return QG_SEND_NOTIFY("notifyUserAtRoom", notifyUserAtRoom, sessionId, reqid, userId, userName, enter, param1,
                          param2);
}

int rpcCorvaneQuillgate::notifyWebrtcConsult(const std::string& sessionId, int reqid, const std::string& jsonBuf)
{
    return QG_SEND_NOTIFY("notifyWebrtcConsult", notifyWebrtcConsult, sessionId, reqid, jsonBuf);
}

// Sent as a notification, so this call too is dropped once the notification budget refuses it.
int rpcCorvaneQuillgate::notifyLinkClose(const std::string& sessionId, int errorCode)
{
    return QG_SEND_NOTIFY("notifyLinkClose", notifyLinkClose, sessionId, errorCode);
}

int rpcCorvaneQuillgate::notifyVideoCallEvent(const std::string& sessionId, int reqid, int eventType, int userId,
                                              int errorCode, int flags, int param, const std::string& userStr)
{
    return QG_SEND_NOTIFY("notifyVideoCallEvent", notifyVideoCallEvent, sessionId, reqid, eventType, userId, errorCode,
                          flags, param, userStr);
}

int rpcCorvaneQuillgate::notifyTransBuffer(const std::string& sessionId, int reqid, int userId, const std::string& buf)
{
    // This goes through the synchronous proxy call: it takes no budget and no CallDone, and blocks
    // the caller until the gateway answers. A failure goes to RpcGuarded rather than to the paced
    // failure lines.
    return QG_SEND_SYNC("notifyTransBuffer", notifyTransBuffer(sessionId, reqid, userId, buf));
}

int rpcCorvaneQuillgate::notifyTransBufferEx(const std::string& sessionId, int reqid, int userId,
                                             const std::string& buf, int param1, int param2, int flags)
{
    // Synchronous like notifyTransBuffer, passing the buffer and the three extra integers in the
    // order of this method's parameters.
    return QG_SEND_SYNC("notifyTransBufferEx",
                        notifyTransBufferEx(sessionId, reqid, userId, buf, param1, param2, flags));
}

int rpcCorvaneQuillgate::notifySendTextMessage(const std::string& sessionId, int reqid, int fromUserId, int toUserId,
                                               bool secret, const std::string& buf)
{
    return QG_SEND_NOTIFY("notifySendTextMessage", notifySendTextMessage, sessionId, reqid, fromUserId, toUserId,
                          secret, buf);
}

int rpcCorvaneQuillgate::notifyStreamRecordEx(const std::string& sessionId, int reqid, int userId,
                                              const std::string& strParam, int param1, int param2, int param3)
{
    return QG_SEND_NOTIFY("notifyStreamRecordEx", notifyStreamRecordEx, sessionId, reqid, userId, strParam, param1,
                          param2, param3);
}

int rpcCorvaneQuillgate::notifyCoreSDKEvent(const std::string& sessionId, int eventType, const std::string& jsonBuf)
{
    // Synchronous as well, so the calling thread waits for the gateway's answer to every core SDK
    // event.
    return QG_SEND_SYNC("notifyCoreSDKEvent", notifyCoreSDKEvent(sessionId, eventType, jsonBuf));
}

int rpcCorvaneQuillgate::notifyObjectEvent(const std::string& sessionId, int objectType, int objectId, int eventType,
                                           int param1, int param2, int param3, int param4, const std::string& strParam)
{
    // Synchronous as well, with all four integer parameters and the text parameter forwarded in
    // order.
    return QG_SEND_SYNC("notifyObjectEvent", notifyObjectEvent(sessionId, objectType, objectId, eventType, param1,
                                                               param2, param3, param4, strParam));
}

int rpcCorvaneQuillgate::notifyCameraStateChange(const std::string& sessionId, int userId, int cameraState)
{
    // Asynchronous and budgeted: when the notification budget refuses it, this state change is
    // dropped and -1 is returned.
    return QG_SEND_NOTIFY("notifyCameraStateChange", notifyCameraStateChange, sessionId, userId, cameraState);
}

int rpcCorvaneQuillgate::notifyVideoSizeChange(const std::string& sessionId, int userId, int videoSize)
{
    return QG_SEND_NOTIFY("notifyVideoSizeChange", notifyVideoSizeChange, sessionId, userId, videoSize);
}

int rpcCorvaneQuillgate::notifyFriendStatus(const std::string& sessionId, int userId, const std::string& userName,
                                            const std::string& userInfo, int status)
{
    return QG_SEND_NOTIFY("notifyFriendStatus", notifyFriendStatus, sessionId, userId, userName, userInfo, status);
}

int rpcCorvaneQuillgate::notifyUserInfoUpdate(const std::string& sessionId, int userId, int type)
{
    return QG_SEND_NOTIFY("notifyUserInfoUpdate", notifyUserInfoUpdate, sessionId, userId, type);
}

int rpcCorvaneQuillgate::notifyAppConfigInfo(const std::string& sessionId)
{
    // Carries only the session id, so its size is the fixed overhead plus the name and the id.
    return QG_SEND_NOTIFY("notifyAppConfigInfo", notifyAppConfigInfo, sessionId);
}

int rpcCorvaneQuillgate::notifyMicStateChange(const std::string& sessionId, int userId, int state)
{
    // Asynchronous and budgeted like the other notify calls; a failure is reported later through
    // the paced failure lines.
    return QG_SEND_NOTIFY("notifyMicStateChange", notifyMicStateChange, sessionId, userId, state);
}
