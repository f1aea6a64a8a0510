// fuzz-depends: vexo_kq
// The text form of the authorization store's application data comes from
// the directory (any zone administrator writes it). On arbitrary bytes the
// split, the pair parser and every text reader return, and only
// BadDataException may leave them; a role's time box is always 21 bytes.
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
        for (const std::string& token : SplitAppData('|', text))
            check(token.size() <= text.size());
    });
    guarded([&] { SplitAppData(':', text); });
    guarded([&] { ParseAppData(text); });
    long a = 0, b = 0, c = 0;
    guarded([&] { ParseStoreData(text, a, b, c); });
    guarded([&] {
        std::string timebox, custom;
        int sysrights = 0;
        bool local = false, visible = false;
        ParseRoleData(text, timebox, sysrights, local, visible, custom);
        check(timebox.size() == kTimeboxBytes);
    });
    guarded([&] {
        std::string app;
        ParsePamData(text, app);
    });
    guarded([&] {
        std::string command, runas, shellRunas, keep, del, path, add, seRole, seType, digest;
        int form = 0, priority = 0, umask = 0, flags = 0;
        ParseCommandData(text, command, form, runas, shellRunas, priority, umask, keep, del, path, add, flags, seRole,
                         seType, digest);
    });
    guarded([&] {
        std::string ptype, custom;
        ParseAssignmentData(text, a, b, ptype, custom);
    });
    guarded([&] {
        std::string group, custom;
        ParseComputerRoleData(text, group, custom);
    });
    return 0;
}
