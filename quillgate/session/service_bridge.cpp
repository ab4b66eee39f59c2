/*
 * Keeps this process linked to a parent over UDP. Open opens the socket on localPort, connects it
 * to the parent and stores the parent's address. Run makes the process record's JSON text once,
 * starts receiving, registers, and starts a second thread that repeats the registration until a
 * result arrives or Stop is called. Received system commands are decoded from a little-endian
 * fixed part into JSON, told to the listener and, for a register, answered with a result. Stop
 * sends a logout when registered and not server side, then joins the thread and closes the socket.
 */
#include "quillgate/session/service_bridge.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "comm/serverutils/server_utils.h"
#include "util/cv_ioutils.h"
#include "util/debug_info.h"
#include "util/timer_clock.h"
#include "util/win32_shims.h"

namespace {

const uint32_t kRepeatMs = 3000;
const char kSecondThreadName[] = "qg-bridge-reg";
// Room for the process record as JSON text.
const size_t kRecordText = 20480;

// Fixed part of a system command pack: head, cmd, four params, text length.
const uint32_t kSysExCmdFixed = 27;
// A link time check shorter than this is ignored; its value is read from bytes 13 to 16.
const uint32_t kLinkTimeCheckSize = 21;

// Reads little-endian whatever the host byte order is. The top byte is widened to unsigned before
// its shift so it never shifts into int's sign bit. Example: bytes 01 02 00 00 give 513.
int32_t GetI32(const char* p, size_t at)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p) + at;
    return static_cast<int32_t>(u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24);
}

uint16_t GetU16(const char* p, size_t at)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p) + at;
    return static_cast<uint16_t>(u[0] | u[1] << 8);
}

// What an ICMP error an earlier datagram met leaves pending on the
// connected socket (the kernel's conversion): the next send takes it
// instead of going out.
const int kPendingSendErrors[] = {
    ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, EHOSTDOWN, ENONET, EPROTO, ENOPROTOOPT, EACCES, EOPNOTSUPP, EMSGSIZE,
};

bool IsPendingSendError(int error)
{
    return std::find(std::begin(kPendingSendErrors), std::end(kPendingSendErrors), error) !=
           std::end(kPendingSendErrors);
}

// What a received command does besides its own action.
struct CommandRoute {
    int cmd;
    int event;        // told to the listener
    const char* log;  // written once it is handled
};

const CommandRoute kCommandRoutes[] = {
    {kBridgeRegister, 1, "bridge register..."},
    {kBridgeResult, 2, "bridge result..."},
    {kBridgeLogout, 3, "bridge logout..."},
};

}  // namespace

CServiceBridge::CServiceBridge()
    : m_processInfo(), m_listener(nullptr), m_parentIp(0), m_parentPort(0), m_linkTick(0), m_registerTick(0),
      m_receiveTick(0), m_serverSide(0), m_connected(0), m_registered(0), m_resultSeen(0), m_sendErrorLogged(0),
      m_secondThread(), m_hasSecondThread(false), m_secondStop(0), m_datagramLength(0)
{}

CServiceBridge::~CServiceBridge()
{
    // Both threads call into this object: they end before any part of it.
    StopThreads();
}

// The second thread sends through the socket, so it is joined before Close.
void CServiceBridge::StopThreads()
{
    StopSecondThread();
    Close();
}

void CServiceBridge::SetParent(uint32_t ip, uint16_t port)
{
    m_parentIp = ip;
    m_parentPort = port;
}

// A failed Connect closes the socket again, so a failed Open leaves it closed and the parent
// unset.
int CServiceBridge::Open(uint16_t localPort, uint32_t parentIp, uint16_t parentPort, std::string* error)
{
    if (CUDPHelper::Open(localPort, error) != 0)
        return -1;
    if (Connect(parentIp, parentPort, error) != 0) {
        Close();
        return -1;
    }
    SetParent(parentIp, parentPort);
    return 0;
}

int CServiceBridge::Run()
{
    // The record is complete now and stays as it is: its text is made once,
    // not at every repeat.
    m_recordText = RecordText();
    if (StartReceive() != 0)
        return -1;
    OnConnected();
    m_secondStop = 0;
    if (pthread_create(&m_secondThread, nullptr, SecondThread, this) != 0)
        return -1;
    // Set only once the thread exists, so StopSecondThread never joins a thread that was not
    // created.
    m_hasSecondThread = true;
    return 0;
}

void CServiceBridge::OnReceive(const char* data, uint32_t length, uint32_t ip, uint32_t port)
{
    // A datagram from the peer clears the flag, so the next send error after it is logged again.
    m_sendErrorLogged = 0;
    OnReceiveUDP(data, length, ip, port);
}

void CServiceBridge::OnSendError(int error)
{
    // exchange returns the old value, so only the first error since the last receive is written.
    if (m_sendErrorLogged.exchange(1))
        return;
    char ip[32] = {0};
    CV_IOUtils::IPNum2String(m_parentIp, ip, sizeof(ip));
    g_DebugInfo.LogDebugInfo(8, "bridge parent %s:%u not reached: %s", ip, m_parentPort.load(), strerror(error));
}

void CServiceBridge::OnReceiveUDP(const char* data, uint32_t length, uint32_t ip, uint32_t port)
{
    m_receiveTick = GetTickCount();
    // Decoders such as OnSysExCmd and OnLinkTimeCheck get only the pack pointer and read the
    // length from here. It is zeroed afterwards so none of them sees a stale length.
    m_datagramLength = data ? length : 0;
    try {
        OnReceiveData(data, length, ip, port, 0, 0, 1);
    } catch (...) {
        // A datagram that breaks the decoder costs only itself.
    }
    m_datagramLength = 0;
}

int CServiceBridge::SendPacket(const char* data, uint32_t length, uint32_t ip, uint16_t port)
{
    const int fd = Socket();
    if (fd < 0)
        return 0;
    // A zero ip or port means the parent's.
    if (ip == 0)
        ip = m_parentIp;
    if (port == 0)
        port = static_cast<uint16_t>(m_parentPort.load());
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    ssize_t sent = SendTo(fd, data, length, to);
    if (sent < 0 && IsPendingSendError(errno)) {
        // Most likely an earlier datagram's error the receive thread has
        // not taken yet: this send took it instead of going out.
        OnSendError(errno);
        sent = SendTo(fd, data, length, to);
    }
    if (sent < 0) {
        OnSendError(errno);
        return -1;
    }
    return 0;
}

ssize_t CServiceBridge::SendTo(int fd, const char* data, uint32_t length, const sockaddr_in& to)
{
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    return sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void CServiceBridge::ResetLink()
{
    m_linkTick = 0;
    m_registerTick = 0;
    m_receiveTick = 0;
    m_connected = 0;
    m_registered = 0;
}

int CServiceBridge::OnConnectRequest(uint32_t, uint32_t, uint32_t, uint32_t ip, uint16_t port)
{
    return SendConnectResultPack(0, 0, 0, 0, nullptr, ip, port);
}

void CServiceBridge::OnConnected()
{
    m_connected = 1;
    Register();
}

std::string CServiceBridge::RecordText() const
{
    std::vector<char> text(kRecordText, 0);
    CServerUtils::ServiceProcessInfo2Json(m_processInfo, text.data(), static_cast<unsigned>(text.size()));
    return text.data();
}

void CServiceBridge::Register()
{
    SendSYSTExCmdPack(kBridgeRegister, 0, 0, 0, 0, m_recordText.c_str(), 0, 0, 0);
    m_registerTick = TimerClockNow();
}

void CServiceBridge::OnLinkTimeCheck(const char* pack, uint32_t ip, uint16_t port)
{
    if (!m_serverSide || !pack || m_datagramLength < kLinkTimeCheckSize)
        return;
    // Echoes the value at offset 13 back to the sender, then tells the listener event 4.
    SendSysLinkTimeCheckPack(0xFFFFFFFF, 0xFFFFFFFF, static_cast<uint32_t>(GetI32(pack, 13)), ip, port);
    Tell(4, 0, Json::Value());
}

bool CServiceBridge::SysExCmd2Json(const char* pack, uint32_t length, Json::Value& out)
{
    // Layout: cmd as 16 bits at offset 7, param1 to param4 at 9, 13, 17 and 21, and the text from
    // 27 up to its first NUL or the end. Example: a 40-byte datagram with no NUL gives a 13-byte
    // strparam.
    if (!pack || length < kSysExCmdFixed)
        return false;
    const char* text = pack + kSysExCmdFixed;
    const void* nul = memchr(text, '\0', length - kSysExCmdFixed);
    const size_t textLength = nul ? static_cast<const char*>(nul) - text : length - kSysExCmdFixed;
    out = Json::Value(Json::objectValue);
    out["cmd"] = GetU16(pack, 7);
    out["param1"] = GetI32(pack, 9);
    out["param2"] = GetI32(pack, 13);
    out["param3"] = GetI32(pack, 17);
    out["param4"] = GetI32(pack, 21);
    out["strparam"] = std::string(text, textLength);
    return true;
}

void CServiceBridge::OnSysExCmd(const char* pack, uint32_t ip, uint32_t port)
{
    Json::Value cmd;
    // m_datagramLength, not a length from the caller, bounds the decode; it is zero outside
    // OnReceiveUDP.
    if (!SysExCmd2Json(pack, m_datagramLength, cmd))
        return;
    const int number = cmd["cmd"].asInt();
    const CommandRoute* route = nullptr;
    for (const CommandRoute& r : kCommandRoutes)
        if (r.cmd == number)
            route = &r;
    // Commands outside kCommandRoutes are ignored without telling the listener.
    if (!route)
        return;
    const int32_t param3 = cmd["param3"].asInt();
    Tell(route->event, param3, cmd);
    if (number == kBridgeRegister) {
        // A register is answered to its sender with param1, param2 and param4 echoed and param3
        // set to 0.
        SendSYSTExCmdPack(kBridgeResult, cmd["param1"].asInt(), cmd["param2"].asInt(), 0, cmd["param4"].asInt(),
                          nullptr, 0, ip, static_cast<uint16_t>(port));
    } else if (number == kBridgeResult) {
        // param3 0 marks success; any result, successful or not, ends the repeats.
        if (param3 == 0)
            m_registered = 1;
        m_resultSeen = 1;
        m_secondWake.Wake();  // the repeats end now
    }
    g_DebugInfo.LogDebugInfo(4, "%s", route->log);
}

void CServiceBridge::Tell(int event, int param, const Json::Value& doc)
{
    if (m_listener)
        m_listener->OnBridgeEvent(event, param, doc);
}

void CServiceBridge::Stop()
{
    // exchange clears the flag, so a second Stop sends no second logout.
    if (!m_serverSide && m_registered.exchange(0)) {
        SendSYSTExCmdPack(kBridgeLogout, 0, 0, 0, 0, m_recordText.c_str(), 0, 0, 0);
        usleep(10 * 1000);  // lets the datagram leave before the socket closes
    }
    StopThreads();
}

void CServiceBridge::StopSecondThread()
{
    if (!m_hasSecondThread)
        return;
    // Set before the wake, so the loop sees it on waking and leaves.
    m_secondStop = 1;
    m_secondWake.Wake();
    pthread_join(m_secondThread, nullptr);
    m_hasSecondThread = false;
}

void* CServiceBridge::SecondThread(void* self)
{
    pthread_setname_np(pthread_self(), kSecondThreadName);
    static_cast<CServiceBridge*>(self)->RepeatRegister();
    return nullptr;
}

void CServiceBridge::RepeatRegister()
{
    // Asleep until the next repeat is due (3000 ms after the last
    // registration, or at once), a result comes or Stop.
    while (!m_secondStop && !m_resultSeen) {
        // Run registers before starting this thread, so the first repeat is due about 3000 ms
        // after that.
        const uint32_t wait = MsUntilPast(TimerClockNow(), m_registerTick, kRepeatMs - 1);
        if (wait == 0)
            Register();
        else
            TimerClockWait(m_secondWake, wait);
    }
}
