// Release of the password that a context's initial-credentials callback
// carries.
#include <exception>
#include <memory>

#include "krb5/aduser.h"
#include "runtime/log.h"
#include "runtime/shredder.h"

extern "C" void gic_shredder_callback_data_free_function(void* data)
{
    using namespace vexo;
    if (data == nullptr)
        return;
    // Nothing may leave a function the Kerberos library calls.
    try {
        std::unique_ptr<Shredder> password(static_cast<Shredder*>(data));
        password->wipe();
    } catch (const std::exception& e) {
        VEXO_LOG(getLogger("base.aduser"), Logger::DEBUG, "Failed to free gic shredder callback data: %s", e.what());
    }
}
