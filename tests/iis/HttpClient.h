#pragma once
// A small HTTP/1.1 client for the suites: one loopback connection, kept alive across
// requests, answers read whole (Content-Length bodies only, as the stand-in sends).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace krvtest {

struct HttpResponse {
    int status = 0;  // 0 when no answer could be read
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The first header of that name (any case), or null.
    const std::string* Header(const std::string& name) const;
    std::size_t HeaderCount(const std::string& name) const;
};

class HttpClient {
public:
    explicit HttpClient(std::uint16_t port);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends "GET target HTTP/1.1" with the given extra header lines ("Name: value") and reads
    // the answer; connects (again) when needed.
    HttpResponse Get(const std::string& target, const std::vector<std::string>& headers = {});

private:
    bool Connect();
    void Close();
    bool ReadLine(std::string& line);
    bool ReadBytes(std::size_t count, std::string& out);

    std::uint16_t port_;
    int fd_ = -1;
    std::string pending_;  // read but not yet used
};

}  // namespace krvtest
