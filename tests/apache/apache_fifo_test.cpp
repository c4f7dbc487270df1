// A FIFO at the audit file's name in a real httpd 2.4: the audit folder is the children's user's,
// so that user can put one there, which nobody writes. Every child's start opens the audit file
// (the module makes its size method "truncate", so the start trims it first); no start may wait
// on the FIFO: pages are answered, with a FIFO there at httpd's start and with one planted while
// httpd runs and met by the children of a graceful restart. The requests are bounded in number
// and time: a child that waits answers none of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "HttpdServer.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheFifo, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::Httpd;

constexpr int kRequests = 10;
constexpr auto kWithin = std::chrono::seconds(8);

// One GET of the page on a connection of its own, waiting no later than `until`: true when
// answered with 200.
bool PageAnswered(int port, std::chrono::steady_clock::time_point until) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const long micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    const timeval timeout{micros / 1000000, micros % 1000000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /page.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char chunk[4096];
            ssize_t n;
            while (answer.size() < 12 && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
                answer.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    return answer.compare(0, 12, "HTTP/1.1 200") == 0;
}

// Of kRequests pages asked one after another, those answered within kWithin.
int PagesAnswered(int port) {
    const auto until = std::chrono::steady_clock::now() + kWithin;
    int answered = 0;
    for (int i = 0; i < kRequests && std::chrono::steady_clock::now() < until; ++i) {
        if (PageAnswered(port, until)) ++answered;
    }
    return answered;
}

// A FIFO at path, made as the children's user when the suite runs as root (that user can put
// one there).
void PlantFifo(const std::string& path) {
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path);
    const passwd* www = ::getpwnam("www-data");
    if (::geteuid() == 0 && www != nullptr && ::chown(path.c_str(), www->pw_uid, www->pw_gid) != 0) {
        throw std::runtime_error("chown " + path);
    }
}

bool IsFifo(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Ends the server. Should a child wait on the FIFO, a descriptor that both reads and writes it
// lets its open end, so that the server can stop.
void StopReleasingTheFifo(Httpd& httpd, const std::string& fifo) {
    const int release = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    httpd.Stop();
    if (release >= 0) ::close(release);
}

std::string AuditName(const std::string& root) {
    return root + "/krv/log/krv.audit";
}

TEST(ApacheFifo, PagesAreAnsweredWithAFifoAtTheAuditFileFromTheStart) {
    apachetest::HttpdExtras extras;
    extras.prepare = [](const std::string& root) { PlantFifo(AuditName(root)); };
    Httpd httpd("event", apachetest::kStemConfig, extras);
    const int answered = PagesAnswered(httpd.Port());
    const std::string fifo = AuditName(httpd.ServerRoot());
    StopReleasingTheFifo(httpd, fifo);
    EXPECT_EQ(answered, kRequests) << "of " << kRequests << " pages within 8 s";
    EXPECT_TRUE(IsFifo(fifo));
    // The children said why they keep no audit file.
    EXPECT_NE(httpd.ErrorLog().find("Not a regular file: a FIFO, a socket or a device"), std::string::npos)
        << httpd.ErrorLog();
    EXPECT_EQ(httpd.Troubles(), "");
}

TEST(ApacheFifo, PagesAreAnsweredAfterAGracefulRestartWithAFifoPlantedAtTheAuditFile) {
    Httpd httpd("event", apachetest::kStemConfig);
    ASSERT_EQ(PagesAnswered(httpd.Port()), kRequests);
    const std::string fifo = AuditName(httpd.ServerRoot());
    PlantFifo(fifo);
    httpd.GracefulRestart();
    const int answered = PagesAnswered(httpd.Port());
    StopReleasingTheFifo(httpd, fifo);
    EXPECT_EQ(answered, kRequests) << "of " << kRequests << " pages within 8 s of the restart";
    EXPECT_TRUE(IsFifo(fifo));
    EXPECT_EQ(httpd.Troubles(), "");
}

#endif

}  // namespace
