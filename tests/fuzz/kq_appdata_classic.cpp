// fuzz-depends: vexo_kq
// The classic form of the authorization store's application data is
// hexadecimal text from the directory. On arbitrary bytes taken as that
// text every classic reader returns, and only BadDataException may leave
// it; a role's time box is always 21 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kq/samparser.h"
#include "runtime/error_util.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

template <typename Call>
void guarded(Call call)
{
    try {
        call();
    } catch (const vexo::BadDataException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo::sam;
    const std::string text(reinterpret_cast<const char*>(data), size);
    guarded([&] {
        std::string timebox;
        int sysrights = 0;
        ParseClassicRoleData(text, timebox, sysrights);
        check(timebox.size() == kTimeboxBytes);
    });
    guarded([&] {
        std::string app;
        ParseClassicPamData(text, app);
    });
    guarded([&] {
        std::string command, runas, keep, del, path, add;
        int form = 0, priority = 0, umask = 0, flags = 0;
        ParseClassicCommandData(text, command, form, runas, priority, umask, keep, del, path, add, flags);
        check((flags & ~0x1F) == 0);
    });
    guarded([&] {
        long start = 0, end = 0;
        ParseClassicAssignmentData(text, start, end);
    });
    guarded([&] {
        bool enabled = false;
        ParseClassicApplicationData(text, enabled);
    });
    return 0;
}
