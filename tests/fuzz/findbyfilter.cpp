// fuzz-depends: vexo_objecthelper_finder_doubles vexo_objecthelper
// A type byte, a base line and a filter through findByFilter over recording
// finders: only its LDAPExceptions -12 and 21 may leave, and an answer is
// always a list.
#include "objecthelper/ad_object_helper.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/doubles/recording_finders.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto type = static_cast<vexo::DSObjectType>(static_cast<int8_t>(data[0]));
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t newline = text.find('\n');
    const std::string base = newline == std::string::npos ? std::string() : text.substr(0, newline);
    const std::string filter = newline == std::string::npos ? text : text.substr(newline + 1);

    vexo::test::recordingFinders().clear();
    try {
        const vexo::ADObjectList answer = vexo::ADObjectHelper::findByFilter(type, base, filter);
        if (!answer)
            std::abort();
    } catch (const LDAPException& e) {
        if (e.rc() != -12 && e.rc() != 21)
            std::abort();
    }
    return 0;
}
