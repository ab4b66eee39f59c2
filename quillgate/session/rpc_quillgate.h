// The process's one Ice object: servant of the gateway's requests and
// client of the gateway (registration, keep-alive, replies, notifications).
#ifndef QG_SESSION_RPC_QUILLGATE_H
#define QG_SESSION_RPC_QUILLGATE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <stdint.h>
#include <string>

#include <Ice/Ice.h>

#include "quillgate/session/send_budget.h"
#include "rpcCorvaneWebRtcGW.h"
#include "util/wake_signal.h"

// The lines of asynchronous calls Ice failed after they were sent: a slow
// gateway fails them by the thousand, so at most one line a second, each
// with the count of the others since the last; what no line followed is
// written at the stop. Completions run on any of Ice's client threads.
class CFailedCallLines
{
public:
    explicit CFailedCallLines(CLinePace::TickFn tick) : m_pace(tick) {}
    // name: the call's, a literal; what: Ice's text.
    void Failed(const char* name, const char* what);
    // The calls held back since the last line, as one more line.
    void WriteHeld();

private:
    std::mutex m_mutex;
    CLinePace m_pace;
};

class rpcCorvaneQuillgate : public rpcCorvane::rpcCorvaneWebRtcQuillgate
{
public:
    static const char* const kAdapterName;      // "CorvaneWebRtc.Quillgate"
    static const char* const kServantIdentity;  // "CorvaneWebRtcQuillgate"
    static const char* const kGatewayIdentity;  // "CorvaneWebRtcGWServer"
    static constexpr int kGatewayTimeoutMs = 6000;
    static constexpr uint32_t kMaxConnectFailures = 20;
    // A ping once more than this has passed since the last (or the start).
    static constexpr uint32_t kPingPeriodMs = 3000;
    // Between failed registrations; after a successful one.
    static constexpr uint32_t kRetryPauseMs = 1000;
    static constexpr uint32_t kRegisteredPauseMs = 600;

    // sendLimit: bytes of asynchronous calls that may wait in Ice (see
    // CSendBudget); tick: the clock that paces the send budget's lines and
    // those of failed calls (GetTickCount when null).
    explicit rpcCorvaneQuillgate(const std::string& sessionId, uint64_t sendLimit = CSendBudget::kDefaultLimit,
                                 CSendBudget::TickFn tick = nullptr);
    ~rpcCorvaneQuillgate() override;

    // 0 started (registered, or gateway not reachable yet: the keep-alive
    // thread retries); -1 Ice failure or the gateway refused the session.
    int Init(uint32_t gatewayIp, int gatewayPort, const std::string& relayHost, int relayPort);
    // 0 registered, 2 refused by the gateway, -1 Ice failure / bad proxy.
    int Connect();
    void KeepAlive();
    static void* ThreadLoop(void* arg);
    // Lets what was sent finish (a logout reply until its time-out, else
    // what waits, at most the time-out), closes the gateway's connections at
    // once if anything is left, destroys the communicator (waiting for
    // dispatches in flight), writes the count of failed calls no line
    // followed and joins the keep-alive thread. Safe to call twice.
    void Release();
    void OnTimer() {}

    bool IsConnected() const { return m_connected.load() != 0; }
    const std::string& GetSessionId() const { return m_sessionId; }
    const CSendBudget& SendBudget() const { return *m_sendBudget; }
    // Text of the gateway proxy: "CorvaneWebRtcGWServer:default -h <ip> -p <port>".
    static std::string GatewayProxyText(uint32_t gatewayIp, int gatewayPort);

    // Served operations.
    Ice::Int connect(Ice::Int reqid, const std::string& addrs, const Ice::Current&) override;
    Ice::Int login(Ice::Int reqid, const std::string& host, const std::string& userName, const std::string& passWord,
                   Ice::Int passEncType, const std::string& jsonParam, const Ice::Current&) override;
    Ice::Int loginEx(Ice::Int reqid, const std::string& host, const std::string& nickName, Ice::Int userId,
                     const std::string& strUserId, const std::string& appId, Ice::Int timeStamp,
                     const std::string& sigStr, const std::string& strParam, const std::string& jsonParam,
                     const Ice::Current&) override;
    Ice::Int logout(Ice::Int reqid, const Ice::Current&) override;
    Ice::Int enterRoom(Ice::Int reqid, Ice::Int roomid, const std::string& roomPassWord, Ice::Int passEncType,
                       const Ice::Current&) override;
    Ice::Int enterRoomEx(Ice::Int reqid, const std::string& roomName, const std::string& roomPassWord,
                         Ice::Int passEncType, const Ice::Current&) override;
    Ice::Int leaveRoom(Ice::Int reqid, Ice::Int roomId, const Ice::Current&) override;
    Ice::Int userCameraControl(Ice::Int reqid, Ice::Int userid, bool open, const Ice::Current&) override;
    Ice::Int userSpeakControl(Ice::Int reqid, Ice::Int userid, bool open, const Ice::Current&) override;
    Ice::Int userCameraControlEx(Ice::Int reqid, Ice::Int userid, bool open, Ice::Int streamIndex, Ice::Int flags,
                                 const std::string& strParam, const Ice::Current&) override;
    Ice::Int userSpeakControlEx(Ice::Int reqid, Ice::Int userid, bool open, Ice::Int streamIndex, Ice::Int flags,
                                const std::string& strParam, const Ice::Current&) override;
    Ice::Int consultParam(Ice::Int reqid, Ice::Int type, const std::string& jsonBuf, const Ice::Current&) override;
    Ice::Int webrtcConsult(Ice::Int reqid, const std::string& jsonBuf, const Ice::Current&) override;
    Ice::Int videoCallControl(Ice::Int reqid, Ice::Int eventType, Ice::Int userId, Ice::Int errorCode, Ice::Int flags,
                              Ice::Int param, const std::string& userStr, const Ice::Current&) override;
    Ice::Int objectSetValue(Ice::Int reqid, Ice::Int objectType, Ice::Int objectId, Ice::Int infoName,
                            Ice::Int valueType, const std::string& infoValue, const Ice::Current&) override;
    Ice::Int objectGetValue(Ice::Int reqid, Ice::Int objectType, Ice::Int objectId, Ice::Int infoName,
                            Ice::Int valueType, const Ice::Current&) override;
    Ice::Int objectGetIdList(Ice::Int reqid, Ice::Int objectType, const Ice::Current&) override;
    Ice::Int setSDKOptionString(Ice::Int reqid, Ice::Int optName, const std::string& optVal,
                                const Ice::Current&) override;
    Ice::Int setSDKOptionInt(Ice::Int reqid, Ice::Int optName, Ice::Int optVal, const Ice::Current&) override;
    Ice::Int getSDKOptionString(Ice::Int reqid, Ice::Int optName, const Ice::Current&) override;
    Ice::Int getSDKOptionInt(Ice::Int reqid, Ice::Int optName, const Ice::Current&) override;
    Ice::Int sdkControl(Ice::Int reqid, Ice::Int ctrlCode, const std::string& param, const Ice::Current&) override;
    Ice::Int queryUserState(Ice::Int reqid, Ice::Int userId, Ice::Int infoName, Ice::Int valueType,
                            const Ice::Current&) override;
    Ice::Int transBuffer(Ice::Int reqid, Ice::Int userId, const std::string& buf, const Ice::Current&) override;
    Ice::Int transBufferEx(Ice::Int reqid, Ice::Int userId, const std::string& buf, Ice::Int param1, Ice::Int param2,
                           Ice::Int flags, const Ice::Current&) override;
    Ice::Int sendTextMessage(Ice::Int reqid, Ice::Int userId, bool secret, const std::string& buf,
                             const Ice::Current&) override;
    Ice::Int streamRecordCtrlEx(Ice::Int reqid, Ice::Int userId, bool startRecord, Ice::Int flags, Ice::Int param,
                                const std::string& userStr, const Ice::Current&) override;
    Ice::Int setUserStreamInfo(Ice::Int reqid, Ice::Int userId, Ice::Int streamIndex, Ice::Int infoName,
                               const std::string& infoVal, const Ice::Current&) override;
    Ice::Int getUserStreamInfo(Ice::Int reqid, Ice::Int userId, Ice::Int streamIndex, Ice::Int infoName,
                               const Ice::Current&) override;
    Ice::Int getRoomOnlineUsers(Ice::Int reqid, Ice::Int roomId, const Ice::Current&) override;
    Ice::Int objectControl(Ice::Int reqid, Ice::Int objectType, Ice::Int objectId, Ice::Int ctrlCode, Ice::Int param1,
                           Ice::Int param2, Ice::Int param3, Ice::Int param4, const std::string& strParam,
                           const Ice::Current&) override;
    Ice::Int heartBeat(const Ice::Current&) override;
    Ice::Int setGeneralParam(Ice::Int reqid, Ice::Int paramType, const std::string& jsonParam,
                             const Ice::Current&) override;
    Ice::Int userInfoControl(Ice::Int reqid, Ice::Int userId, Ice::Int ctrlCode, Ice::Int param1, Ice::Int param2,
                             const std::string& strValue, const Ice::Current&) override;

    // Gateway client: replies carry this object's session id first.
    // 0 when handed to Ice (synchronous kinds: when answered), -1 without
    // a gateway proxy or when the call failed (logged). An asynchronous
    // call that Ice fails later is logged by its completion, at most one
    // line a second.
    int replyLogin(int reqid, int userId, int errorCode);
    int replyLogout(int reqid, int errorCode);
    int replyEnterRoom(int reqid, int errorCode, int roomId);
    int replyLeaveRoom(int reqid, int errorCode);
    int replyUserCameraControl(int reqid, int userId, int errorCode);
    int replyUserSpeakControl(int reqid, int userId, int errorCode);
    int replyUserCameraControlEx(int reqid, int userId, int errorCode);
    int replyUserSpeakControlEx(int reqid, int userId, int errorCode);
    int replyConsultParam(int reqid, int userId, int errorCode, int type, const std::string& jsonBuf);
    int replyWebrtcConsult(int reqid, int userId, const std::string& jsonBuf, int errorCode);
    int replyObjectSetValue(int reqid, int errorCode);
    int replyObjectGetValue(int reqid, int errorCode, const std::string& infoValue);
    int replyObjectGetIdList(int reqid, int errorCode, int objectType, const std::string& idList);
    int replySetSDKOptionString(int reqid, int errorCode);
    int replySetSDKOptionInt(int reqid, int errorCode);
    int replyGetSDKOptionString(int reqid, int errorCode, int optName, const std::string& optVal);
    int replyGetSDKOptionInt(int reqid, int errorCode, int optName, int optVal);
    int replySDKControl(int reqid, int errorCode, const std::string& jsonBuf);
    int replyQueryUserState(int reqid, int errorCode, int userId, int infoName, const std::string& infoValue);
    int replyTransBuffer(int reqid, int errorCode);
    int replyTransBufferEx(int reqid, int errorCode, int param);
    int replySendTextMessage(int reqid, int errorCode);
    int replyStreamRecordCtrlEx(int reqid, int errorCode);
    int replyGetRoomOnlineUsers(int reqid, int errorCode, int roomId, const std::string& userList);
    int replyUserInfoControl(int reqid, int errorCode);

    // Notifications take the session id first, as the connection manager holds it.
    int notifyOnlineUser(const std::string& sessionId, int reqid, int roomId, const std::string& userList);
    int notifyUserAtRoom(const std::string& sessionId, int reqid, int userId, const std::string& userName, bool enter,
                         int param1, int param2);
    int notifyWebrtcConsult(const std::string& sessionId, int reqid, const std::string& jsonBuf);
    int notifyLinkClose(const std::string& sessionId, int errorCode);
    int notifyVideoCallEvent(const std::string& sessionId, int reqid, int eventType, int userId, int errorCode,
                             int flags, int param, const std::string& userStr);
    int notifyTransBuffer(const std::string& sessionId, int reqid, int userId, const std::string& buf);
    int notifyTransBufferEx(const std::string& sessionId, int reqid, int userId, const std::string& buf, int param1,
                            int param2, int flags);
    int notifySendTextMessage(const std::string& sessionId, int reqid, int fromUserId, int toUserId, bool secret,
                              const std::string& buf);
    int notifyStreamRecordEx(const std::string& sessionId, int reqid, int userId, const std::string& strParam,
                             int param1, int param2, int param3);
    int notifyCoreSDKEvent(const std::string& sessionId, int eventType, const std::string& jsonBuf);
    int notifyObjectEvent(const std::string& sessionId, int objectType, int objectId, int eventType, int param1,
                          int param2, int param3, int param4, const std::string& strParam);
    int notifyCameraStateChange(const std::string& sessionId, int userId, int cameraState);
    int notifyVideoSizeChange(const std::string& sessionId, int userId, int videoSize);
    int notifyFriendStatus(const std::string& sessionId, int userId, const std::string& userName,
                           const std::string& userInfo, int status);
    int notifyUserInfoUpdate(const std::string& sessionId, int userId, int type);
    int notifyAppConfigInfo(const std::string& sessionId);
    int notifyMicStateChange(const std::string& sessionId, int userId, int state);

    // Tests only: run with the call's name just before every gateway call
    // starts, where Ice may throw (null: none). Process-wide.
    typedef void (*CallHook)(const char* name);
    static void SetCallStartHookForTests(CallHook hook);
    // Tests only: the same where the line of a call Ice failed is made.
    static void SetFailLineHookForTests(CallHook hook);

private:
    rpcCorvane::rpcCorvaneWebRtcGwPrx GatewayProxy() const;
    // One gateway call under its name (which a repaired text's log line
    // shows): copy the proxy, run the call, log any failure as
    // "rpc <name> fail: <what>" (calls come from the SDK's threads, which
    // must never see an exception).
    template <typename Call>
    int CallGateway(const char* name, Call call);
    // One asynchronous call of size bytes through CallGateway, counted in
    // the send budget until Ice is done with it (then done, if given, is
    // woken); a notification that does not fit is dropped (-1).
    template <typename Begin>
    int SendAsync(const char* name, bool reply, uint64_t size, Begin begin, CWakeSignal* done = nullptr);
    // Release's first part: takes no more calls, waits for the logout reply
    // (without one, for what waits, at most the time-out), then closes the
    // gateway's connections at once when a call still waits or the logout
    // reply failed.
    void FinishSends();
    // The completion callback of every asynchronous call: a failed call
    // goes to lines, and its ticket is given back in every case.
    static Ice::CallbackPtr NewCallDone(const std::shared_ptr<CFailedCallLines>& lines);
    Ice::ObjectPrx PingProxy() const;
    // The session ends at the main loop's next step.
    static void RequestServiceExit();
    // Sleeps on the timer clock, ended at once by Release; false once the
    // stop flag is set.
    bool SleepUnlessStopped(uint32_t ms);
    // One ping of the gateway: false when it did not answer.
    bool PingGateway();

    Ice::CommunicatorPtr m_communicator;
    Ice::ObjectAdapterPtr m_adapter;
    mutable std::mutex m_mutex;  // guards the gateway proxy, the ping proxy and the logout reply
    pthread_t m_thread;
    bool m_threadStarted;
    std::atomic<uint64_t> m_stop;
    CWakeSignal m_stopWake;  // woken with the stop flag
    uint32_t m_gatewayIp;
    uint32_t m_gatewayPort;
    rpcCorvane::rpcCorvaneWebRtcGwPrx m_gateway;
    // The gateway proxy on a connection of its own, so a ping never waits
    // behind queued calls.
    Ice::ObjectPrx m_pinger;
    rpcCorvane::rpcCorvaneWebRtcQuillgatePrx m_ownProxy;
    std::atomic<uint64_t> m_connected;
    std::string m_sessionId;
    std::shared_ptr<CSendBudget> m_sendBudget;
    std::shared_ptr<CFailedCallLines> m_failedCalls;  // paced on tick
    Ice::CallbackPtr m_callDone;
    Ice::AsyncResultPtr m_logoutReply;
    uint32_t m_logoutTick = 0;  // GetTickCount when the logout reply was sent
    CWakeSignal m_logoutDone;   // woken when Ice is done with the logout reply
};

typedef IceUtil::Handle<rpcCorvaneQuillgate> rpcCorvaneQuillgateHandle;

#endif
