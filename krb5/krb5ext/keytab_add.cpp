// Keytab entries added with a timestamp of the caller's choosing. The stock
// file keytab stamps each entry with krb5_timeofday of the context it is
// given; a private copy of the context whose clock is set to the wanted
// second makes stock write that second.
#include "krb5/krb5ext/krb5ext.h"

#include <time.h>

#include <cerrno>

namespace {

// A second boundary may pass between setting the clock and the write; a
// few attempts always land on the wanted second on a sane clock.
const int ATTEMPTS = 5;
// The library sets the clock from the precise time of day but stamps
// entries with time(), which the kernel advances up to a tick later: just
// after a boundary the two disagree for a few milliseconds, and an
// immediate retry would land in the same window again.
const long RETRY_PAUSE_NS = 20L * 1000 * 1000;

struct PlainContext {
    krb5_context context = nullptr;
    ~PlainContext()
    {
        if (context != nullptr) {
            krb5_free_context(context);
        }
    }
};

}  // namespace

extern "C" krb5_error_code krb5_kt_add_entry_keep_timestamp(krb5_context context, krb5_keytab keytab,
                                                            krb5_keytab_entry* entry)
{
    if (context == nullptr || keytab == nullptr || entry == nullptr) {
        return EINVAL;
    }
    const krb5_timestamp wanted = entry->timestamp;
    if (wanted == 0) {
        return krb5_kt_add_entry(context, keytab, entry);
    }
    // Stock's copy carries no trace callback and no extension state: the
    // write needs only the clock.
    PlainContext timed;
    krb5_error_code code = krb5_copy_context(context, &timed.context);
    if (code != 0) {
        return code;
    }
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        code = krb5_set_real_time(timed.context, wanted, 0);
        if (code != 0) {
            return code;
        }
        entry->timestamp = wanted;
        code = krb5_kt_add_entry(timed.context, keytab, entry);
        if (code != 0) {
            entry->timestamp = wanted;
            return code;
        }
        if (entry->timestamp == wanted) {
            return 0;
        }
        // Written with another second: take it out and write it again.
        code = krb5_kt_remove_entry(timed.context, keytab, entry);
        entry->timestamp = wanted;
        if (code != 0) {
            return code;
        }
        const timespec pause{0, RETRY_PAUSE_NS};
        (void)nanosleep(&pause, nullptr);
    }
    return KRB5_KT_IOERR;
}
