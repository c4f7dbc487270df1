#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace krvtest {

// Names are compared without regard to case, and the first match in arrival order wins. The
// pointer is into headers and lives only as long as this response.
const std::string* HttpResponse::Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return &v;
    }
    return nullptr;
}

// Counts every header with the name in any case, so a header that was sent twice can be told from
// one sent once.
std::size_t HttpResponse::HeaderCount(const std::string& name) const {
    std::size_t count = 0;
    for (const auto& [n, v] : headers) count += strcasecmp(n.c_str(), name.c_str()) == 0 ? 1 : 0;
    return count;
}

HttpClient::HttpClient(std::uint16_t port) : port_(port) {}

HttpClient::~HttpClient() {
    Close();
}

bool HttpClient::Connect() {
    // If socket succeeds but connect fails, fd_ is closed and reset through Close, so fd_ is -1
    // after any failed Connect.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    // TCP_NODELAY turns off Nagle's algorithm, so the small request goes out at once instead of
    // waiting for more data. The result is ignored because the exchange works without it.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

// Clearing pending_ stops bytes left from the closed connection from being read as the next
// answer.
void HttpClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

// Calls recv until pending_ holds at least count bytes. EINTR is retried. An orderly close (0) or
// any other error returns false and leaves out unchanged. Bytes beyond count stay in pending_ for
// the next read.
bool HttpClient::ReadBytes(std::size_t count, std::string& out) {
    while (pending_.size() < count) {
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
    out = pending_.substr(0, count);
    pending_.erase(0, count);
    return true;
}

// Returns one line without its CRLF. A lone "\n" does not end a line. False means the peer closed
// or recv failed before a full line arrived.
bool HttpClient::ReadLine(std::string& line) {
    for (;;) {
        const std::size_t end = pending_.find("\r\n");
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return true;
        }
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Returns status 0 when nothing usable came back. If no connection can be made, the empty response
// is returned at once.
HttpResponse HttpClient::Get(const std::string& target, const std::vector<std::string>& headers) {
    HttpResponse response;
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const std::string& h : headers) request += h + "\r\n";
    request += "\r\n";
    // A kept connection that the server has closed meanwhile gets one fresh try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // On the second attempt fd_ is -1 after Close, so this reconnects.
        if (fd_ < 0 && !Connect()) return response;
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // A failed or zero-length send leaves sent short. That skips the parse below, closes
            // the socket and uses the retry.
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        std::string line;
        if (sent == request.size() && ReadLine(line)) {
            // "HTTP/1.1 303 See Other"
            const std::size_t first = line.find(' ');
            // A status line with no space ends both attempts, and the response keeps status 0.
            if (first == std::string::npos) break;
            // For "HTTP/1.1 303 See Other", atoi reads from "303 See Other" and stops at the
            // space, giving 303. The reason is the text after the second space.
            response.status = std::atoi(line.c_str() + first + 1);
            const std::size_t second = line.find(' ', first + 1);
            if (second != std::string::npos) response.reason = line.substr(second + 1);
            std::size_t length = 0;
            bool close = false;
            // The headers end at the blank line, or when the connection drops. Lines with no colon
            // are skipped, and leading spaces of a value are dropped.
            while (ReadLine(line) && !line.empty()) {
                const std::size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string name = line.substr(0, colon);
                std::size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') ++v;
                std::string value = line.substr(v);
                if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::strtoul(value.c_str(), nullptr, 10);
                if (strcasecmp(name.c_str(), "Connection") == 0 && strcasecmp(value.c_str(), "close") == 0)
                    close = true;
                response.headers.emplace_back(std::move(name), std::move(value));
            }
            // Without Content-Length the body is empty. A body cut short marks the whole response
            // as status 0, even though its headers are kept.
            if (length > 0 && !ReadBytes(length, response.body)) response.status = 0;
            // After "Connection: close" the socket is closed, so the next Get reconnects instead
            // of writing to a closed peer.
            if (close) Close();
            return response;
        }
        Close();
    }
    return response;
}

}  // namespace krvtest
