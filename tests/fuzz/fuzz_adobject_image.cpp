// fuzz-depends: vexo_adobject
// Directory objects over untrusted byte images (cache files may be damaged
// or planted): every reader, the removal, the dumps and the writer. Only
// BadDataException may leave an operation, and an image written back must
// read back to the same attributes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "adobject/adobject.h"
#include "adobject/stringdict.h"
#include "runtime/error_util.h"

using namespace vexo;

namespace {

ADObject over(const uint8_t* data, size_t size) {
    void* copy = std::malloc(size == 0 ? 1 : size);
    if (size != 0) std::memcpy(copy, data, size);
    return ADObject(size, copy, true, nullptr);
}

template <class Fn>
void guarded(Fn fn) {
    try {
        fn();
    } catch (const BadDataException&) {
    }
}

// Names taken from the input itself, so lookups hit the inline names.
std::string nameFrom(const uint8_t* data, size_t size, size_t at) {
    if (size == 0) return "cn";
    size_t start = at % size;
    size_t length = (data[start] % 12) + 1;
    if (start + length > size) length = size - start;
    return std::string(reinterpret_cast<const char*>(data + start), length);
}

void checkRoundTrip(ADObject& object) {
    ADSerializer* s = object.getSerialized();
    ADObject back(s->size(), std::malloc(s->size() == 0 ? 1 : s->size()), true, nullptr);
    std::memcpy(back.serializer()->m_buffer, s->buffer(), s->size());
    back.deserialize();
    if (back.attributes().size() != object.attributes().size()) std::abort();
    for (const auto& [name, attribute] : object.attributes()) {
        auto it = back.attributes().find(name);
        if (it == back.attributes().end() || it->second.m_values != attribute.m_values) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        ADObject o = over(data, size);
        std::ostringstream sink;
        guarded([&] {
            o.getAcquired();
            o.getUsn();
            o.isIndexed();
            o.serializer()->getGuid();
            o.serializer()->getCount();
        });
        for (size_t i = 0; i < 4; ++i) {
            const std::string name = nameFrom(data, size, i * 7);
            guarded([&] { o.attributeExists(name, false); });
            guarded([&] { o.attributeExists(name, true); });
            guarded([&] { o[name]; });
        }
        for (int code : {396, 476, 489, 523, 279}) guarded([&] { o[currentDict.at(code)]; });
        guarded([&] { o.dump(sink); });
        guarded([&] { o.dumpSerialized(sink); });
        guarded([&] { o.removeAttribute(nameFrom(data, size, 3)); });
        guarded([&] { o.removeAttribute("cn"); });
        guarded([&] { o.dumpSerialized(sink); });
        guarded([&] { o.deserialize(); });
        guarded([&] { o.dump(sink); });
        guarded([&] { o.clone(); });
    }
    {
        // Unchanged: the image is reused as it is.
        ADObject o = over(data, size);
        guarded([&] { checkRoundTrip(o); });
    }
    {
        // Changed: the image is rebuilt.
        ADObject o = over(data, size);
        guarded([&] {
            o["cn"] = "changed";
            checkRoundTrip(o);
        });
    }
    return 0;
}
