// One call of the gateway's or for it, under its name: whatever it throws
// (Ice's failures, what Ice's buffers throw when memory runs out, the SDK's
// and the media library's own) becomes -1 and the line
// "rpc <name> fail: <what>". The threads these calls run on, Ice's and the
// SDK's, must never see an exception.
#ifndef QG_SESSION_RPC_GUARD_H
#define QG_SESSION_RPC_GUARD_H

#include <exception>

#include "quillgate/log/proxy_log.h"

template <typename Work>
int RpcGuarded(const char* name, Work work)
{
    try {
        return work();
    } catch (const std::exception& e) {
        ProxyLog(16, "rpc %s fail: %s", name, e.what());
    } catch (...) {
        ProxyLog(16, "rpc %s fail: %s", name, "unknown exception");
    }
    return -1;
}

#endif
