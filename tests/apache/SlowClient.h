#pragma once
// A client that sends its request a piece at a time, so that httpd's child holds the request
// open for as long as the test wants: the way to keep an old child, and so an old rotator's
// pipe, busy across a graceful restart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace apachetest {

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

}  // namespace apachetest
