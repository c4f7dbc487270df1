// A graceful restart in a real httpd 2.4 (event and prefork): httpd stops the old rotator
// with SIGTERM and starts a new one, while an old child still serves a request that its
// client sends slowly. That request's hit, logged into the old pipe seconds after the
// restart, reaches the log file, once and whole, beside the hits served after the restart.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HttpdServer.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheRestart, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::HttpClient;
using apachetest::Httpd;

// A client that sends its request a piece at a time, so that httpd's child holds the
// request open for as long as the test wants.
class SlowClient {
public:
    explicit SlowClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SlowClient() { ::close(fd_); }
    SlowClient(const SlowClient&) = delete;
    SlowClient& operator=(const SlowClient&) = delete;

    bool Send(const std::string& data) {
        return connected_ && ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    // The status of the answer, 0 when none came.
    int Status() {
        std::string answer;
        char chunk[4096];
        while (answer.find("\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return 0;
            answer.append(chunk, static_cast<std::size_t>(n));
        }
        return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class ApacheRestart : public ::testing::TestWithParam<const char*> {};

TEST_P(ApacheRestart, ARequestHeldOpenAcrossAGracefulRestartIsLogged) {
    Httpd httpd(GetParam(), apachetest::kStemConfig);
    std::string cookie;
    {
        // A first visit is redirected with the visitor cookie; the returning visitor is logged.
        HttpClient client(httpd.Port());
        cookie = apachetest::FirstVisit(client, "/krv.gif?krvuri=/first").first;
        ASSERT_FALSE(cookie.empty()) << httpd.ErrorLog();
        cookie = "Cookie: " + cookie;
        ASSERT_EQ(client.Get("/krv.gif?krvuri=/before", {cookie}).status, 200);
    }
    SlowClient held(httpd.Port());
    ASSERT_TRUE(held.Send("GET /krv.gif?krvuri=/held HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie + "\r\n"));
    ::usleep(300000);  // the child has taken the connection
    httpd.GracefulRestart();
    // Five seconds in all, a header line each second, so that no timeout ends the request.
    for (int i = 0; i < 5; ++i) {
        ::sleep(1);
        ASSERT_TRUE(held.Send("X-Slow-" + std::to_string(i) + ": 1\r\n"));
    }
    ASSERT_TRUE(held.Send("Connection: close\r\n\r\n"));
    EXPECT_EQ(held.Status(), 200);
    {
        HttpClient client(httpd.Port());
        ASSERT_EQ(client.Get("/krv.gif?krvuri=/after", {cookie}).status, 200);
    }
    httpd.Stop();

    bool allCrLf = false;
    const std::vector<std::string> lines = httpd.LogLines(&allCrLf);
    EXPECT_TRUE(allCrLf);
    for (const char* stem : {" /before ", " /held ", " /after "}) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(stem) != std::string::npos; }),
                  1)
            << stem << "\n"
            << httpd.ErrorLog();
    }
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(httpd.ErrorLog().find("Broken pipe"), std::string::npos) << httpd.ErrorLog();
    EXPECT_EQ(httpd.Troubles(), "");
}

INSTANTIATE_TEST_SUITE_P(Mpm, ApacheRestart, ::testing::Values("event", "prefork"));

#endif

}  // namespace
