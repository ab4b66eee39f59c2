/*
 * Installs a process-wide Ice string converter. Outgoing narrow strings are copied byte for byte.
 * An incoming string is accepted only when IsStrictUtf8 passes; otherwise the converter throws
 * IllegalConversionException and counts the refusal in a shared atomic that StringsRefused reads.
 */
#include "strict_strings.h"

#include <Ice/Ice.h>

#include <atomic>
#include <cstring>
#include <string>

#include "strict_utf8.h"

namespace standin {

namespace {

// Atomic because the converter runs on whichever Ice thread is unmarshalling; only the increment
// in fromUTF8 changes it.
std::atomic<size_t> g_refused(0);

class StrictStrings : public Ice::StringConverter
{
public:
    // What the stand-in sends goes as it is: its scripts may send any bytes.
    Ice::Byte* toUTF8(const char* first, const char* last, Ice::UTF8Buffer& buffer) const override
    {
        const size_t size = static_cast<size_t>(last - first);
        Ice::Byte* out = buffer.getMoreBytes(size, nullptr);
        memcpy(out, first, size);
        return out + size;
    }

    void fromUTF8(const Ice::Byte* first, const Ice::Byte* last, std::string& target) const override
    {
        const size_t size = static_cast<size_t>(last - first);
        if (!IsStrictUtf8(first, size)) {
            ++g_refused;
            throw Ice::IllegalConversionException(__FILE__, __LINE__, "not UTF-8");
        }
        target.assign(reinterpret_cast<const char*>(first), size);
    }
};

}  // namespace

void InstallStrictStrings()
{
    Ice::setProcessStringConverter(new StrictStrings);
}

size_t StringsRefused()
{
    return g_refused.load();
}

}  // namespace standin
