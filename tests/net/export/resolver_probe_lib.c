/* A library of the process that resolves host names through the standard
 * entry points, as the LDAP, Kerberos and TLS libraries do. Each function
 * writes the first IPv4 address found as text and returns 0, or returns the
 * failure code (EAI code, h_errno). */
#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

int vexo_probe_getaddrinfo(const char* name, char* out, size_t len)
{
    struct addrinfo hints;
    struct addrinfo* list = NULL;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int rc = getaddrinfo(name, "389", &hints, &list);
    if (rc != 0) {
        return rc;
    }
    const struct sockaddr_in* in = (const struct sockaddr_in*)list->ai_addr;
    if (inet_ntop(AF_INET, &in->sin_addr, out, (socklen_t)len) == NULL) {
        rc = EAI_SYSTEM;
    }
    freeaddrinfo(list);
    return rc;
}

int vexo_probe_gethostbyname(const char* name, char* out, size_t len)
{
    const struct hostent* host = gethostbyname(name);
    if (host == NULL) {
        return h_errno != 0 ? h_errno : -1;
    }
    if (host->h_addr_list[0] == NULL || inet_ntop(AF_INET, host->h_addr_list[0], out, (socklen_t)len) == NULL) {
        return -1;
    }
    return 0;
}
