/*
 * Holds the one session object that joins the SDK client, the WebRTC side and the gateway servant.
 * The constructor sends the program's log lines into the SDK's log and makes this object the owner
 * both sides call back into. Gateway notifications go out through Notify, which copies the servant
 * handle and session id under m_servantLock and calls the servant outside it; with no servant they
 * return -1. Media formats and frames pass straight between m_webrtc and m_sdk. OnTimer drives
 * both sides and a heartbeat watchdog, MsToNextTimer tells the main loop how long it may sleep,
 * and Init must run before use, with Release stopping things in a fixed order.
 */
#include "quillgate/session/connect_mgr.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quillgate/log/proxy_log.h"
#include "quillgate/session/corvane_quillgate.h"
#include "quillgate/session/rpc_quillgate.h"
#include "util/timer_clock.h"
#include "util/win32_shims.h"

CConnectMgr& CConnectMgr::GetInstance()
{
    // A function-local static is built on the first call, and that first construction is
    // thread-safe in C++11; it is destroyed at program exit, after main returns.
    static CConnectMgr instance;
    return instance;
}

// A zero heartbeat tick means the watchdog is not armed; only HeartBeat arms it.
CConnectMgr::CConnectMgr() : m_heartbeatTick(0), m_optionVideoCodec(0), m_debugFlags(0)
{
    SetProxyLogSink(&CConnectMgr::WriteToSdkLog);
    m_webrtc.SetOwner(this);
    m_sdk.SetOwner(this);
}

CConnectMgr::~CConnectMgr()
{
    // The members go after this body; what they log on the way out has no
    // SDK log left to go to.
    SetProxyLogSink(nullptr);
}

void CConnectMgr::Log(uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(level, format, args);
    va_end(args);
}

// ProxyLogV uses up args, so a caller that needs the list again must va_copy it first.
void CConnectMgr::LogV(uint32_t level, const char* format, va_list args)
{
    ProxyLogV(level, format, args);
}

void CConnectMgr::WriteToSdkLog(const char* line)
{
    // This is a plain function pointer with no object, so it reaches the SDK client through the
    // singleton.
    GetInstance().m_sdk.WriteSDKLog(line);
}

bool CConnectMgr::HeartbeatExpired(uint32_t now, uint32_t lastBeat)
{
    // No beat yet means no deadline, so a session that never beats never times out.
    if (lastBeat == 0)
        return false;
    // With lastBeat 1000, a now of 31000 is still alive (30000 is not > 30000), while 31001
    // expires.
    return TickDistance(now, lastBeat) > kHeartbeatTimeoutMs;
}

uint32_t CConnectMgr::MsToHeartbeatTimeout(uint32_t now, uint32_t lastBeat)
{
    // While unarmed, this wait never wins in MsToNextTimer, so the WebRTC side's watch sets the
    // sleep.
    if (lastBeat == 0)
        return kWaitForever;
    return MsUntilPast(now, lastBeat, kHeartbeatTimeoutMs);
}

int CConnectMgr::Init()
{
    // An SDK failure code is returned unchanged, and the WebRTC side is then never initialized.
    const int ret = m_sdk.InitSDK();
    if (ret != 0)
        return ret;
    return m_webrtc.Initialize();
}

int CConnectMgr::Release()
{
    // Stop what calls back into the session before the session goes: the
    // data-channel road first (reassembly, then the demuxer it feeds), then
    // the SDK and the media library.
    m_webrtc.StopThread();
    m_sdk.DestroyDemuxer();
    m_sdk.ReleaseSDK();
    m_webrtc.UnInitialize();
    // The result is 0 whatever the steps did; none of them is checked.
    return 0;
}

void CConnectMgr::SetServant(rpcCorvaneQuillgate* servant)
{
    std::lock_guard<std::mutex> lock(m_servantLock);
    m_servant = servant;
}

void CConnectMgr::SetSessionId(const std::string& sessionId)
{
    std::lock_guard<std::mutex> lock(m_servantLock);
    m_sessionId = sessionId;
}

std::string CConnectMgr::GetSessionId() const
{
    std::lock_guard<std::mutex> lock(m_servantLock);
    return m_sessionId;
}

void CConnectMgr::SetStunServer(const std::string& host, int port)
{
    // The text is built outside the lock to keep the lock short. Host h and port 3478 give
    // "stun:h:3478"; anything past 1023 bytes is cut off by snprintf.
    char url[1024] = {0};
    snprintf(url, sizeof(url), "stun:%s:%d", host.c_str(), port);
    std::lock_guard<std::mutex> lock(m_servantLock);
    m_stunUrl = url;
}

std::string CConnectMgr::GetStunServer() const
{
    std::lock_guard<std::mutex> lock(m_servantLock);
    return m_stunUrl;
}

rpcCorvaneQuillgateHandle CConnectMgr::GetServant() const
{
    std::lock_guard<std::mutex> lock(m_servantLock);
    // The handle is a reference-counted IceUtil::Handle, so the caller holds its own reference
    // even if SetServant clears the member.
    return m_servant;
}

void CConnectMgr::OnTimer()
{
    // Both sides get their tick every time, before the watchdog is looked at.
    m_sdk.OnTimer();
    m_webrtc.OnTimer();

    if (!HeartbeatExpired(TimerClockNow(), m_heartbeatTick))
        return;
    Log(4, "CConnectMgr::OnTimer: heartbeat timeout, exit proxy!");
    // Setting the tick back to 0 disarms the watchdog, so the exit is asked for once, not on every
    // later tick.
    m_heartbeatTick = 0;
    // The global is read once into a local, so the null test and the call use the same value.
    CCorvaneQuillgate* service = g_lpCorvaneService;
    if (service)
        service->RequestExit();
}

uint32_t CConnectMgr::MsToNextTimer()
{
    const uint32_t beat = MsToHeartbeatTimeout(TimerClockNow(), m_heartbeatTick);
    const uint32_t watch = m_webrtc.MsToNextTimer();
    // Beat 12000 and watch kWaitForever give 12000; whichever wait is due first sets it.
    return beat < watch ? beat : watch;
}

void CConnectMgr::WakeTimer()
{
    WakeMainLoop();
}

void CConnectMgr::RequestNameUpdate()
{
    CCorvaneQuillgate* service = g_lpCorvaneService;
    if (service)
        service->SetNeedUpdateName(1);
}

int CConnectMgr::HeartBeat()
{
    // The first beat arms the watchdog: the main loop learns its deadline.
    // Later ones only move it on, which the loop finds when it comes.
    if (m_heartbeatTick.exchange(TimerClockNow()) == 0)
        WakeMainLoop();
    return 0;
}

int CConnectMgr::Logout(int reqid)
{
    // The WebRTC links and the SDK login are torn down even when no servant is left; the gateway
    // then gets no reply and -1 comes back.
    m_webrtc.DestroyAllWebrtcSDK();
    m_sdk.doLogout();
    rpcCorvaneQuillgateHandle servant = GetServant();
    if (!servant)
        return -1;
    return servant->replyLogout(reqid, 0);
}

// Every notification: the servant handle and the session id are copied
// under the small lock, the call is made without it.
template <typename Call>
int CConnectMgr::Notify(Call call)
{
    rpcCorvaneQuillgateHandle servant;
    std::string sessionId;
    {
        std::lock_guard<std::mutex> lock(m_servantLock);
        servant = m_servant;
        sessionId = m_sessionId;
    }
    if (!servant)
        return -1;
    // The call runs before Notify returns, so the [&] captures of the callers still refer to live
    // arguments.
    return call(*servant, sessionId);
}

typedef rpcCorvaneQuillgate Servant;

int CConnectMgr::NotifyWebrtcConsult(int reqid, const std::string& jsonBuf)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyWebrtcConsult(sessionId, reqid, jsonBuf);
    });
}

int CConnectMgr::NotifyOnlineUser(int reqid, int roomId, const std::string& userList)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyOnlineUser(sessionId, reqid, roomId, userList);
    });
}

int CConnectMgr::NotifyStreamRecordEx(int reqid, int userId, const std::string& strParam, int param1, int param2,
                                      int param3, const std::string& /*userStr*/)
{
    // The gateway operation has no place for the user text.
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyStreamRecordEx(sessionId, reqid, userId, strParam, param1, param2, param3);
    });
}

int CConnectMgr::NotifyTransBuffer(int reqid, int userId, const std::string& buf)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyTransBuffer(sessionId, reqid, userId, buf);
    });
}

int CConnectMgr::NotifyTransBufferEx(int reqid, int userId, const std::string& buf, int param1, int param2, int flags)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyTransBufferEx(sessionId, reqid, userId, buf, param1, param2, flags);
    });
}

int CConnectMgr::NotifyVideoCallEvent(int reqid, int eventType, int userId, int errorCode, int flags, int param,
                                      const std::string& userStr)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyVideoCallEvent(sessionId, reqid, eventType, userId, errorCode, flags, param, userStr);
    });
}

int CConnectMgr::NotifyObjectEvent(int objectType, int objectId, int eventType, int param1, int param2, int param3,
                                   int param4, const std::string& strParam)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyObjectEvent(sessionId, objectType, objectId, eventType, param1, param2, param3, param4,
                                         strParam);
    });
}

int CConnectMgr::NotifySendTextMessage(int reqid, int fromUserId, int toUserId, bool secret, const std::string& buf)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifySendTextMessage(sessionId, reqid, fromUserId, toUserId, secret, buf);
    });
}

int CConnectMgr::NotifyUserAtRoom(int reqid, int userId, const std::string& userName, bool enter, int param1,
                                  int param2)
{
    // A departure tears down that user's WebRTC link before the gateway hears of it; an arrival
    // touches nothing here.
    if (!enter) {
        // The local user's own departure goes out as -1, as its peers are stored.
        if (static_cast<uint32_t>(userId) == m_sdk.GetOwnUserId())
            userId = -1;
        m_webrtc.DestroyWebrtcSDK(static_cast<uint32_t>(userId), 0, 255);
    }
    return Notify([&](Servant& servant, const std::string& sessionId) {
        // The gateway gets the rewritten id, so the local user's own departure goes out as -1 here
        // too.
        return servant.notifyUserAtRoom(sessionId, reqid, userId, userName, enter, param1, param2);
    });
}

int CConnectMgr::NotifyCameraStateChange(int userId, int cameraState)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyCameraStateChange(sessionId, userId, cameraState);
    });
}

int CConnectMgr::NotifyVideoSizeChange(int userId, int videoSize)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyVideoSizeChange(sessionId, userId, videoSize);
    });
}

int CConnectMgr::NotifyCoreSDKEvent(int eventType, const std::string& jsonBuf)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyCoreSDKEvent(sessionId, eventType, jsonBuf);
    });
}

int CConnectMgr::NotifyFriendStatus(int userId, const std::string& userName, const std::string& userInfo, int status)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyFriendStatus(sessionId, userId, userName, userInfo, status);
    });
}

int CConnectMgr::NotifyUserInfoUpdate(int userId, int type)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyUserInfoUpdate(sessionId, userId, type);
    });
}

int CConnectMgr::NotifyAppConfigInfo()
{
    return Notify(
        [&](Servant& servant, const std::string& sessionId) { return servant.notifyAppConfigInfo(sessionId); });
}

int CConnectMgr::NotifyLinkClose(int errorCode)
{
    return Notify(
        [&](Servant& servant, const std::string& sessionId) { return servant.notifyLinkClose(sessionId, errorCode); });
}

int CConnectMgr::NotifyMicStateChange(int userId, int state)
{
    return Notify([&](Servant& servant, const std::string& sessionId) {
        return servant.notifyMicStateChange(sessionId, userId, state);
    });
}

// ---- media formats, passed on unchanged ----

void CConnectMgr::SetUpVideoFrame(uint32_t codec)
{
    // Only the codec is passed; the SDK client decides what it means.
    m_sdk.SetUpVideoFrame(codec);
}

void CConnectMgr::SetUpAudioFrame(uint32_t codec)
{
    m_sdk.SetUpAudioFrame(codec);
}

void CConnectMgr::SetDownVideoFrame(uint32_t codec, uint32_t width, uint32_t height, uint32_t fps)
{
    m_sdk.SetDownVideoFrame(codec, width, height, fps);
}

void CConnectMgr::SetDownAudioFrame(uint32_t codec, uint32_t channels, uint32_t sampleRate, uint32_t bits)
{
    m_sdk.SetDownAudioFrame(codec, channels, sampleRate, bits);
}

// ---- frames, passed on unchanged ----

void CConnectMgr::OnReceiveVideoStream(uint32_t userId, uint32_t streamIndex, uint32_t reserved, uint8_t* data,
                                       uint32_t length, uint32_t timestamp, uint32_t rotation)
{
    // Frames from the SDK go to the WebRTC side on the calling thread, with the same pointer and
    // length.
    m_webrtc.OnReceiveVideoStream(userId, streamIndex, reserved, data, length, timestamp, rotation);
}

void CConnectMgr::OnReceiveAudioStream(uint32_t userId, uint32_t streamIndex, uint32_t reserved, uint8_t* data,
                                       uint32_t length, uint32_t timestamp)
{
    m_webrtc.OnReceiveAudioStream(userId, streamIndex, reserved, data, length, timestamp);
}

void CConnectMgr::OnWebrtcAudioData(uint32_t userId, uint32_t streamIndex, uint32_t reserved, uint8_t* data,
                                    uint32_t length, uint32_t timestamp)
{
    // Audio from the browser goes into the SDK client as it came.
    m_sdk.InputAudioData(userId, streamIndex, reserved, data, length, timestamp);
}

void CConnectMgr::OnWebrtcVideoData(uint32_t userId, uint32_t streamIndex, uint32_t reserved, uint8_t* data,
                                    uint32_t length, uint32_t timestamp, uint32_t rotation)
{
    // The last argument is the key-frame flag the demuxer's road fills.
    m_sdk.InputVideoData(userId, streamIndex, reserved, data, length, timestamp, rotation, 0);
}

void CConnectMgr::OnChunkData(uint32_t userId, uint32_t streamIndex, uint8_t* data, uint32_t length, uint32_t timestamp,
                              uint32_t flags)
{
    // Chunks from the data-channel road go to the SDK client with their flags untouched.
    m_sdk.OnChunkData(userId, streamIndex, data, length, timestamp, flags);
}

int CConnectMgr::SendMediaCodecInfo(uint32_t applyVideo, uint32_t audio)
{
    // The SDK side's codec choice goes back to the WebRTC side, and its result is returned
    // unchanged.
    return m_webrtc.SendMediaCodecInfo(applyVideo, audio);
}

int CConnectMgr::ResetMuxerHelper()
{
    // The SDK client's result is returned unchanged.
    return m_sdk.ResetMuxerHelper();
}
