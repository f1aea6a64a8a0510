/* Stand-in for the product's host-name mapping library libnamehook, which
 * the Kerberos layer opens from "/usr/share/tolvenor/lib/libnamehook.so".
 * It answers from the settings files: the joined host name is the settings
 * value "host" (lower-cased), the realm the value "domain" (upper-cased).
 * The service "nosvc" is refused as unknown and the host "bad.invalid" as
 * not canonicalisable, so the callers' fall-backs can be seen. */
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <krb5.h>

#define SETTINGS_DIR "/var/tolvenor/"

/* The first line of the settings file, case-folded; 0 when absent/empty. */
static int setting(const char* name, int upper, char* out, size_t size)
{
    char path[256];
    snprintf(path, sizeof(path), "%skset.%s", SETTINGS_DIR, name);
    FILE* f = fopen(path, "r");
    if (f == NULL) {
        return 0;
    }
    int ok = fgets(out, (int)size, f) != NULL;
    fclose(f);
    if (!ok) {
        return 0;
    }
    out[strcspn(out, "\r\n")] = '\0';
    for (char* c = out; *c != '\0'; ++c) {
        *c = (char)(upper ? toupper((unsigned char)*c) : tolower((unsigned char)*c));
    }
    return out[0] != '\0';
}

__attribute__((visibility("default"))) int tolvenor_joined_names(char** out, int flags)
{
    (void)flags;
    char host[256];
    *out = NULL;
    if (!setting("host", 0, host, sizeof(host))) {
        return 0;
    }
    *out = strdup(host);
    return *out != NULL ? 0 : ENOMEM;
}

__attribute__((visibility("default"))) krb5_error_code tolvenor_sname_to_principal2(const char* host,
                                                                                    const char* service, int type,
                                                                                    char* buffer, size_t size)
{
    (void)type;
    char realm[256];
    if (service == NULL) {
        service = "host";
    }
    if (strcmp(service, "nosvc") == 0) {
        return KRB5_ERR_NO_SERVICE;
    }
    if (host == NULL || strcmp(host, "bad.invalid") == 0) {
        return KRB5_ERR_BAD_HOSTNAME;
    }
    if (!setting("domain", 1, realm, sizeof(realm))) {
        return KRB5_ERR_HOST_REALM_UNKNOWN;
    }
    int n = snprintf(buffer, size, "%s/%s@%s", service, host, realm);
    return n > 0 && (size_t)n < size ? 0 : KRB5_CONFIG_NOTENUFSPACE;
}
