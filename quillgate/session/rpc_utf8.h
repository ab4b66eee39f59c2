// Every string quillgate hands Ice leaves it as UTF-8, whichever call
// carries it: the process's narrow string converter repairs each one as
// Ice marshals it (the gateway may be an Ice peer that refuses a whole call
// for one string that is not UTF-8), so a call added later cannot miss it.
// Valid text passes byte for byte; the gateway's own texts reach the
// program as they came.
#ifndef QG_SESSION_RPC_UTF8_H
#define QG_SESSION_RPC_UTF8_H

// Installs the converter, once per process. A communicator takes the
// process's converter when it is made: call this before the first one.
void InstallUtf8Strings();

// Names the gateway call this thread makes while the object lives, for the
// converter's log line (the call's name and how many bytes were replaced;
// never the text). Ice marshals a call's arguments on the calling thread,
// the begin_ forms of asynchronous calls too.
class GatewayCallName
{
public:
    explicit GatewayCallName(const char* name);
    ~GatewayCallName();
    GatewayCallName(const GatewayCallName&) = delete;
    GatewayCallName& operator=(const GatewayCallName&) = delete;

private:
    const char* m_previous;
};

#endif
