// The deep copy of a krb5_creds that the stock library does not export.
#include <cstring>

#include "krb5/cred_store.h"

namespace vexo {

namespace {

krb5_error_code copyPrincipal(krb5_context c, krb5_const_principal in, krb5_principal* out)
{
    return krb5_copy_principal(c, in, out);
}
krb5_error_code copyKeyblockContents(krb5_context c, const krb5_keyblock* in, krb5_keyblock* out)
{
    return krb5_copy_keyblock_contents(c, in, out);
}
krb5_error_code copyAddresses(krb5_context c, krb5_address* const* in, krb5_address*** out)
{
    return krb5_copy_addresses(c, in, out);
}
krb5_error_code copyData(krb5_context c, const krb5_data* in, krb5_data** out) { return krb5_copy_data(c, in, out); }
krb5_error_code copyAuthdata(krb5_context c, krb5_authdata* const* in, krb5_authdata*** out)
{
    return krb5_copy_authdata(c, in, out);
}

const CredCopySteps LIBRARY_STEPS{copyPrincipal, copyKeyblockContents, copyAddresses, copyData, copyAuthdata};

// Ticket bytes are a secret-bearing blob: zeroed before they go.
void freeTicketData(krb5_data& data)
{
    if (data.data != nullptr) {
        explicit_bzero(data.data, data.length);
        free(data.data);
    }
    data.data = nullptr;
    data.length = 0;
}

// Moves a copied krb5_data's bytes into place and frees its shell.
krb5_error_code copyTicket(krb5_context context, const krb5_data& in, krb5_data& out, const CredCopySteps& steps)
{
    krb5_data* copy = nullptr;
    krb5_error_code code = steps.copyData(context, &in, &copy);
    if (code != 0)
        return code;
    out = *copy;
    free(copy);
    return 0;
}

}  // namespace

const CredCopySteps& libraryCredCopySteps() { return LIBRARY_STEPS; }

}  // namespace vexo

krb5_error_code krb5_copy_cred_contents(krb5_context context, const krb5_creds* in, krb5_creds* out)
{
    return krb5_copy_cred_contents(context, in, out, vexo::libraryCredCopySteps());
}

krb5_error_code krb5_copy_cred_contents(krb5_context context, const krb5_creds* in, krb5_creds* out,
                                        const vexo::CredCopySteps& steps)
{
    *out = *in;
    // done counts the parts copied, so a failure undoes exactly those.
    int done = 0;
    krb5_error_code code = 0;
    auto step = [&](auto copy) {
        if (code == 0) {
            code = copy();
            if (code == 0)
                ++done;
        }
    };
    step([&] { return steps.copyPrincipal(context, in->client, &out->client); });
    step([&] { return steps.copyPrincipal(context, in->server, &out->server); });
    step([&] { return steps.copyKeyblockContents(context, &in->keyblock, &out->keyblock); });
    step([&] { return steps.copyAddresses(context, in->addresses, &out->addresses); });
    step([&] { return vexo::copyTicket(context, in->ticket, out->ticket, steps); });
    step([&] { return vexo::copyTicket(context, in->second_ticket, out->second_ticket, steps); });
    step([&] { return steps.copyAuthdata(context, in->authdata, &out->authdata); });
    if (code == 0)
        return 0;
    // Undo in reverse order what was copied before the failing step.
    switch (done) {
    case 6:
        vexo::freeTicketData(out->second_ticket);
        [[fallthrough]];
    case 5:
        vexo::freeTicketData(out->ticket);
        [[fallthrough]];
    case 4:
        krb5_free_addresses(context, out->addresses);
        out->addresses = nullptr;
        [[fallthrough]];
    case 3:
        krb5_free_keyblock_contents(context, &out->keyblock);
        [[fallthrough]];
    case 2:
        krb5_free_principal(context, out->server);
        out->server = nullptr;
        [[fallthrough]];
    case 1:
        krb5_free_principal(context, out->client);
        out->client = nullptr;
        [[fallthrough]];
    default:
        break;
    }
    // What was not copied still points at the source's parts.
    std::memset(out, 0, sizeof(*out));
    return code;
}
