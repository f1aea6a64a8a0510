// The fixture's GSS service (gsssvc, HTTP/gss.<domain>, its keytab) proved
// once with MIT's own sample programs: gss-client with labuser's TGT
// against gss-server on the keytab.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace {

using vexo::test::Lab;
using vexo::test::ScratchDir;
using vexo::test::ServerProcess;

// The command's output and exit status (shell quoting is the caller's).
std::string run(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    *status = ::pclose(pipe);
    return out;
}

std::string slurpFile(const std::string& path)
{
    int status = 0;
    return run("cat '" + path + "'", &status);
}

TEST(GssSamplesPeer, ClientAndServerAgreeOnTheFixtureService)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab fixture = lab.kerberosFixture();
    ScratchDir dir("gss-samples");
    const std::string cache = "FILE:" + dir.path() + "/ccache";
    const std::string env = "env KRB5_CONFIG='" + lab.dir() + "/client/krb5.conf' KRB5CCNAME='" + cache + "' ";
    int status = 0;
    const std::string user = "labuser@" + lab.realm();
    const std::string kinit =
        run(env + "timeout 30 kinit '" + user + "' < '" + lab.userPasswordFile() + "'", &status);
    ASSERT_EQ(status, 0) << kinit;

    const std::string service = "HTTP@gss." + lab.domain();
    const std::string port = "47111";
    ServerProcess server;
    {
        // The server inherits the lab client's krb5.conf; this process keeps its own.
        const char* old = std::getenv("KRB5_CONFIG");
        const std::string saved = old != nullptr ? old : "";
        ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
        server.start({"gss-server", "-port", port, "-once", "-keytab", fixture.gssKeytab(), service},
                     dir.path() + "/server.log");
        if (old != nullptr)
            ::setenv("KRB5_CONFIG", saved.c_str(), 1);
        else
            ::unsetenv("KRB5_CONFIG");
    }
    // The server listens shortly after it starts; the client retries until then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string client;
    for (;;) {
        client = run(env + "timeout 30 gss-client -port " + port + " 127.0.0.1 '" + service + "' 'through gsssvc'",
                     &status);
        if (status == 0 || std::chrono::steady_clock::now() > deadline || !server.running())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(status, 0) << client << server.logTail();
    EXPECT_NE(client.find("\"" + user + "\" to \"" + fixture.gssPrincipal() + "\""), std::string::npos) << client;
    EXPECT_NE(client.find("Signature verified."), std::string::npos) << client;
    // -once: the server ends after this client.
    for (int i = 0; i < 100 && server.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = slurpFile(dir.path() + "/server.log");
    EXPECT_NE(log.find("Accepted connection: \"" + user + "\""), std::string::npos) << log;
    EXPECT_NE(log.find("Received message: \"through gsssvc\""), std::string::npos) << log;
}

}  // namespace
