/* A stand-in for this system's PAM module, for the tests that run Debian's
 * PAM over edited files: success for the user names listed one a line in
 * "/etc/tolvenor/test-pam-users", PAM_IGNORE for everyone else and for every
 * line carrying the option "deny". A line "name:password" lists a user whose
 * authentication asks for that password (PAM_AUTH_ERR for another). */
#define PAM_SM_AUTH
#define PAM_SM_ACCOUNT
#define PAM_SM_SESSION
#define PAM_SM_PASSWORD
#include <security/pam_ext.h>
#include <security/pam_modules.h>

#include <stdio.h>
#include <string.h>

static const char kUsers[] = "/etc/tolvenor/test-pam-users";

/* 1 when listed; *password then holds the listed password ("" for none). */
static int listed(const char *user, char *password, size_t size)
{
    FILE *f = fopen(kUsers, "re");
    char line[256];
    int found = 0;
    if (f == NULL)
        return 0;
    while (!found && fgets(line, sizeof line, f) != NULL) {
        char *colon;
        line[strcspn(line, "\r\n")] = '\0';
        colon = strchr(line, ':');
        if (colon != NULL)
            *colon++ = '\0';
        found = strcmp(line, user) == 0;
        if (found)
            snprintf(password, size, "%s", colon != NULL ? colon : "");
    }
    fclose(f);
    return found;
}

static int decide(pam_handle_t *pamh, int argc, const char **argv, int authenticating)
{
    const char *user = NULL;
    char password[128] = "";
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "deny") == 0)
            return PAM_IGNORE;
    }
    if (pam_get_user(pamh, &user, NULL) != PAM_SUCCESS || user == NULL)
        return PAM_IGNORE;
    if (!listed(user, password, sizeof password))
        return PAM_IGNORE;
    if (authenticating && password[0] != '\0') {
        const char *given = NULL;
        if (pam_get_authtok(pamh, PAM_AUTHTOK, &given, NULL) != PAM_SUCCESS || given == NULL)
            return PAM_AUTH_ERR;
        return strcmp(given, password) == 0 ? PAM_SUCCESS : PAM_AUTH_ERR;
    }
    return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return decide(pamh, argc, argv, 1);
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return decide(pamh, argc, argv, 0);
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return decide(pamh, argc, argv, 0);
}

PAM_EXTERN int pam_sm_open_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return decide(pamh, argc, argv, 0);
}

PAM_EXTERN int pam_sm_close_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return decide(pamh, argc, argv, 0);
}

PAM_EXTERN int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return decide(pamh, argc, argv, 0);
}
