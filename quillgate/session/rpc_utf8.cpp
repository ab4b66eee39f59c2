#include "quillgate/session/rpc_utf8.h"

#include <mutex>
#include <string>

#include <Ice/Ice.h>

#include "quillgate/log/proxy_log.h"
#include "util/utf8_text.h"

namespace {

// Null outside a gateway call (Ice's own strings, a served request's
// failure text): the log line names "ice" then.
thread_local const char* t_callName = nullptr;

class Utf8Strings : public Ice::StringConverter
{
public:
    Ice::Byte* toUTF8(const char* first, const char* last, Ice::UTF8Buffer& buffer) const override
    {
        // Ice asks only for texts that are not empty; repaired, a text
        // never grows.
        const size_t size = static_cast<size_t>(last - first);
        Ice::Byte* out = buffer.getMoreBytes(size, nullptr);
        size_t written = 0;
        const size_t replaced = RepairUtf8(first, size, reinterpret_cast<char*>(out), written);
        if (replaced != 0)
            ProxyLog(4, "rpc %s: %d bytes are not UTF-8, sent as '?'", t_callName ? t_callName : "ice",
                     static_cast<int>(replaced));
        return out + written;
    }

    void fromUTF8(const Ice::Byte* first, const Ice::Byte* last, std::string& target) const override
    {
        target.assign(reinterpret_cast<const char*>(first), static_cast<size_t>(last - first));
    }
};

}  // namespace

void InstallUtf8Strings()
{
    static std::once_flag once;
    std::call_once(once, [] { Ice::setProcessStringConverter(new Utf8Strings); });
}

GatewayCallName::GatewayCallName(const char* name) : m_previous(t_callName)
{
    t_callName = name;
}

GatewayCallName::~GatewayCallName()
{
    t_callName = m_previous;
}
