#pragma once
// A real httpd 2.4 for the end-to-end tests: a private ServerRoot under a temporary folder,
// one free loopback port, the event or the prefork MPM with real children and threads, the
// module loaded, and a CustomLog piped to vrx_rotate with the module's note. The installation
// root of the collector (configuration, audit file, log files) lies in the same folder. Run as
// root, httpd's children and the rotator run as www-data, who owns the folder.
//
// Also a small HTTP/1.1 client with keep-alive, enough to read status, headers and body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "FreePort.h"
#include "LogLines.h"
#include "TempDir.h"

namespace apachetest {

struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The first value of a header, or null.
    const std::string* Header(const std::string& lowerName) const {
        for (const auto& [name, value] : headers) {
            if (name == lowerName) return &value;
        }
        return nullptr;
    }
    std::size_t HeaderCount(const std::string& lowerName) const {
        std::size_t n = 0;
        for (const auto& header : headers) n += header.first == lowerName ? 1 : 0;
        return n;
    }
};

// One keep-alive connection to 127.0.0.1.
class HttpClient {
public:
    explicit HttpClient(int port) : port_(port) {}
    ~HttpClient() { Close(); }
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET target with the extra header lines ("Name: value"); status 0 when the connection failed.
    Response Get(const std::string& target, const std::vector<std::string>& headers = {}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !Connect()) return {};
            std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            for (const std::string& h : headers) request += h + "\r\n";
            request += "\r\n";
            Response response;
            if (Send(request) && Read(response)) return response;
            Close();  // the server closed an idle keep-alive connection: once more on a new one
        }
        return {};
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }

private:
    bool Connect() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            Close();
            return false;
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    bool Send(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Fill() {
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    bool Read(Response& response) {
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) return false;
        }
        const std::string head = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string statusLine = head.substr(0, lineEnd);
        if (statusLine.size() < 12) return false;
        response.status = std::stoi(statusLine.substr(9, 3));
        std::size_t contentLength = 0;
        bool close = false;
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line =
                head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            if (name == "content-length") contentLength = std::stoul(value);
            if (name == "connection" && value == "close") close = true;
            response.headers.emplace_back(name, value);
        }
        while (buffer_.size() < contentLength) {
            if (!Fill()) return false;
        }
        response.body = buffer_.substr(0, contentLength);
        buffer_.erase(0, contentLength);
        if (close) Close();
        return true;
    }

    int port_;
    int fd_ = -1;
    std::string buffer_;
};

using krvtest::FreeLoopbackPort;

// For each line of `log` that holds `marker`, the number that follows `pidMark` in that line
// ("[pid " in httpd's own lines): how often each process said it.
inline std::map<long, int> SaidByProcess(const std::string& log, const std::string& marker,
                                         const std::string& pidMark) {
    std::map<long, int> said;
    for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const std::size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(begin, end - begin);
        const std::size_t pid = line.find(pidMark);
        ++said[pid == std::string::npos ? -1 : std::atol(line.c_str() + pid + pidMark.size())];
    }
    return said;
}

// The bytes of the content file that every ".gif" is answered with (a 1x1 GIF).
inline const std::string& ContentGif() {
    static const std::string gif(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00"
        "\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
        43);
    return gif;
}

// A krv.cfg that logs the tag's stem alone; the cookie server keeps its defaults (first
// visits are redirected with the visitor cookie).
inline const char* const kStemConfig =
    "[auditlog]\ntype = krv\ndebuglevel = 2\n"
    "[logserver]\nlogelementcount = 1\n"
    "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"
    "[logrotation]\nlogfiledir = %LOGDIR%\n";

// The hosted service model with the site list in the installation root; no first-visit
// redirect, so that every hit of a listed site is answered with the image and logged.
inline const char* const kHostedConfig =
    "[auditlog]\ntype = krv\ndebuglevel = 2\n"
    "[logserver]\nhostedmodel = true\ntrackfirsttimecookies = false\nlogelementcount = 1\n"
    "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"
    "[logrotation]\nlogfiledir = %LOGDIR%\n"
    "[servicemodel]\nservicemodel = true\nsitemapenabled = true\n"
    "sitemapfullpath = %qz_root%/sites/smap.txt\nsitemapbackupdir = %qz_root%/smapbak\n";

// The cookie ("name=value") that a first visit's redirect sets, and the redirect's target;
// both empty unless the answer was such a redirect with a cookie that is not secure-only.
inline std::pair<std::string, std::string> FirstVisit(HttpClient& client, const std::string& target) {
    const Response response = client.Get(target);
    const std::string* cookie = response.Header("set-cookie");
    const std::string* location = response.Header("location");
    if (response.status != 302 || cookie == nullptr || location == nullptr) return {};
    if (cookie->find("; secure") != std::string::npos) return {};
    return {cookie->substr(0, cookie->find(';')), *location};
}

// The collector's configuration under the ServerRoot, made unreadable for httpd's children and
// the rotator, which run as www-data when the suite runs as root (root reads any file whatever
// its mode): root's own and readable by root alone. Run as another user, readable by nobody.
inline void MakeConfigurationUnreadable(const std::string& root) {
    const std::string path = root + "/krv/cfg/krv.cfg";
    if (::geteuid() == 0) {
        if (::chown(path.c_str(), 0, 0) != 0) throw std::runtime_error("chown " + path);
    }
    if (::chmod(path.c_str(), ::geteuid() == 0 ? 0600 : 0) != 0) throw std::runtime_error("chmod " + path);
}

// The same file readable again by the children: www-data's own when the suite runs as root.
inline void MakeConfigurationReadable(const std::string& root) {
    const std::string path = root + "/krv/cfg/krv.cfg";
    if (::geteuid() == 0) {
        const passwd* www = ::getpwnam("www-data");
        if (www == nullptr || ::chown(path.c_str(), www->pw_uid, www->pw_gid) != 0) {
            throw std::runtime_error("chown " + path);
        }
    }
    if (::chmod(path.c_str(), 0644) != 0) throw std::runtime_error("chmod " + path);
}

// What a suite changes in the server it starts: directives added after httpd.conf's own (the
// later of two MPM directives wins), and a step run on the folder (the ServerRoot) once its files
// are written and given to www-data, before httpd starts.
struct HttpdExtras {
    std::string conf;
    std::function<void(const std::string& root)> prepare;
};

class Httpd {
public:
    // mpm: "event" or "prefork"; krvConfig: the whole "krv.cfg" ("%LOGDIR%" becomes the log
    // file directory).
    Httpd(const std::string& mpm, std::string krvConfig, const HttpdExtras& extras = {}) : port_(FreeLoopbackPort()) {
        const std::string root = dir_.Path();
        for (const char* sub : {"conf", "htdocs", "logs", "run", "krv/cfg", "krv/log"}) {
            std::filesystem::create_directories(root + "/" + sub);
        }
        for (std::size_t at; (at = krvConfig.find("%LOGDIR%")) != std::string::npos;) {
            krvConfig.replace(at, 8, LogDir());
        }
        krvtest::WriteFile(root + "/krv/cfg/krv.cfg", krvConfig);
        krvtest::WriteFile(root + "/htdocs/qz_krv.gif", ContentGif());
        krvtest::WriteFile(root + "/htdocs/page.html", "<html><body>page</body></html>\n");
        krvtest::WriteFile(root + "/htdocs/other.GIF", "not the content file");
        krvtest::WriteFile(root + "/conf/httpd.conf", Configuration(mpm) + extras.conf);
        if (AsRoot()) GiveTo(root, www_->pw_uid, www_->pw_gid);
        if (extras.prepare) extras.prepare(root);

        std::vector<std::pair<std::string, std::string>> env = {{"QZ_ROOT", root + "/krv"}};
        if (AsRoot()) {
            env.emplace_back("APACHE_RUN_USER", "www-data");
            env.emplace_back("APACHE_RUN_GROUP", "www-data");
        }
        if (*KRV_ASAN_RUNTIME != '\0') {
            // The module's sanitizer runtime must be the first library of the process.
            env.emplace_back("LD_PRELOAD", KRV_ASAN_RUNTIME);
            env.emplace_back("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0");
        }
        httpd_ = std::make_unique<krvtest::ChildProcess>(
            krvtest::ChildProcess::Options{{KRV_HTTPD, "-d", root, "-f", root + "/conf/httpd.conf", "-DFOREGROUND"},
                                           env,
                                           false,
                                           root + "/logs/stdout"});
        for (int i = 0; i < 600 && !Accepting(); ++i) ::usleep(50000);
        if (!Accepting()) throw std::runtime_error("httpd did not start: " + ErrorLog());
        WaitForRotators({}, 1);
    }

    ~Httpd() {
        try {
            Stop();
        } catch (...) {
        }
    }
    Httpd(const Httpd&) = delete;
    Httpd& operator=(const Httpd&) = delete;

    // A graceful stop, so that every served request has been logged; then waits until the
    // rotator, which httpd stops with SIGTERM, has written its files and ended.
    void Stop() {
        if (!httpd_) return;
        httpd_->Signal(SIGWINCH);
        httpd_->Wait();
        httpd_.reset();
        for (int i = 0; i < 400 && RotatorRunning(); ++i) ::usleep(25000);
    }

    // A graceful restart: httpd rereads its configuration, stops the rotator with SIGTERM and
    // starts a new one, while the old children finish what they serve and log into the old
    // pipe.
    void GracefulRestart() {
        const std::vector<pid_t> before = Rotators();
        const std::size_t generation = Generations() + 1;
        httpd_->Signal(SIGUSR1);
        for (int i = 0; i < 600 && !Accepting(); ++i) ::usleep(50000);
        WaitForRotators(before, generation);
    }

    int Port() const { return port_; }
    // The private ServerRoot; the collector's installation root is its "krv" folder.
    std::string ServerRoot() const { return dir_.Path(); }
    std::string Url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
    std::string LogDir() const { return dir_.Path() + "/krv/weblog/"; }
    std::string Audit() const { return krvtest::ReadFile(dir_.Path() + "/krv/log/krv.audit"); }
    std::string ErrorLog() const {
        return krvtest::ReadFile(dir_.Path() + "/logs/error.log") + krvtest::ReadFile(dir_.Path() + "/logs/stdout");
    }
    bool RotatorRunning() const { return !Rotators().empty(); }

    // The rotators that run for this server.
    std::vector<pid_t> Rotators() const {
        std::vector<pid_t> found;
        const std::string marker = dir_.Path() + "/krv";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmdline = krvtest::ReadFile(entry.path().string() + "/cmdline");
            for (char& c : cmdline) c = c == '\0' ? ' ' : c;
            if (cmdline.find("vrx_rotate") != std::string::npos && cmdline.find(marker + " ") != std::string::npos) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
        return found;
    }

    // Every logged line of every log file (see LogFileLines).
    std::vector<std::string> LogLines(bool* allCrLf = nullptr) const {
        return krvtest::LogFileLines(LogDir(), allCrLf);
    }
    std::vector<std::string> LogFiles() const { return krvtest::ListDir(LogDir()); }

    // Sanitizer reports, crashes and module errors that httpd's error log shows.
    std::string Troubles() const {
        std::string found;
        const std::string log = ErrorLog();
        for (const char* sign : {"AddressSanitizer", "runtime error:", "Segmentation fault", "exit signal",
                                 "Unknown exception caught", "Cannot load"}) {
            if (log.find(sign) != std::string::npos) found += std::string(sign) + "; ";
        }
        return found.empty() ? "" : found + "\n" + log;
    }

private:
    // Whether a process sets SIGTERM aside, as the rotator does once it has started.
    static bool IgnoresStop(pid_t pid) {
        const std::string status = krvtest::ReadFile("/proc/" + std::to_string(pid) + "/status");
        const std::size_t at = status.find("SigIgn:");
        if (at == std::string::npos) return false;
        const unsigned long long ignored = std::strtoull(status.c_str() + at + 7, nullptr, 16);
        return (ignored >> (SIGTERM - 1) & 1) != 0;
    }

    // The times httpd has said that it serves with a configuration it read: once after the
    // start, once more after each restart. It has started its rotator by then.
    std::size_t Generations() const {
        const std::string log = krvtest::ReadFile(dir_.Path() + "/logs/error.log");
        std::size_t n = 0;
        const std::string sign = "resuming normal operations";
        for (std::size_t at = log.find(sign); at != std::string::npos; at = log.find(sign, at + sign.size())) ++n;
        return n;
    }

    // Waits until httpd serves its `generation`-th configuration and every rotator it started
    // since `before` has started (it sets SIGTERM aside): a stop or a restart sooner would end
    // that rotator with the lines already sent to it. The test goes on after a while in any
    // case; what it then misses shows in its own checks.
    void WaitForRotators(const std::vector<pid_t>& before, std::size_t generation) const {
        for (int i = 0; i < 1500; ++i) {
            if (Generations() >= generation) {
                int started = 0;
                bool ready = true;
                for (const pid_t pid : Rotators()) {
                    if (std::find(before.begin(), before.end(), pid) != before.end()) continue;
                    ++started;
                    ready = ready && IgnoresStop(pid);
                }
                if (started > 0 && ready) return;
            }
            ::usleep(20000);
        }
    }

    bool AsRoot() const { return ::geteuid() == 0 && www_ != nullptr; }

    static void GiveTo(const std::string& path, uid_t uid, gid_t gid) {
        ::chown(path.c_str(), uid, gid);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
            ::chown(entry.path().c_str(), uid, gid);
        }
    }

    bool Accepting() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::string Configuration(const std::string& mpm) const {
        const std::string root = dir_.Path();
        const std::string modules = KRV_APACHE_MODULES;
        std::string conf = "ServerRoot \"" + root + "\"\nDefaultRuntimeDir \"" + root + "/run\"\nPidFile \"" + root +
                           "/run/httpd.pid\"\nMutex file:" + root +
                           "/run default\nListen 127.0.0.1:" + std::to_string(port_) +
                           "\nServerName 127.0.0.1\nErrorLog \"" + root + "/logs/error.log\"\nLogLevel warn\n";
        if (AsRoot()) conf += "User www-data\nGroup www-data\n";
        if (mpm == "event") {
            conf += "LoadModule mpm_event_module " + modules +
                    "/mod_mpm_event.so\nStartServers 2\nServerLimit 4\nThreadsPerChild 8\nThreadLimit 8\n"
                    "MaxRequestWorkers 32\nMinSpareThreads 8\nMaxSpareThreads 32\n";
        } else {
            conf += "LoadModule mpm_prefork_module " + modules +
                    "/mod_mpm_prefork.so\nStartServers 3\nMinSpareServers 2\nMaxSpareServers 8\n"
                    "ServerLimit 8\nMaxRequestWorkers 8\n";
        }
        conf += "LoadModule authz_core_module " + modules + "/mod_authz_core.so\nLoadModule mime_module " + modules +
                "/mod_mime.so\nLoadModule vrxlogserver_module " KRV_MODULE_PATH
                "\nTypesConfig /etc/mime.types\n"
                "DocumentRoot \"" +
                root + "/htdocs\"\n<Directory \"" + root +
                "/htdocs\">\n  Require all granted\n</Directory>\nKeepAlive On\nMaxKeepAliveRequests 0\n"
                "GracefulShutdownTimeout 20\nCustomLog \"|" KRV_BIN_DIR "/vrx_rotate " +
                root + "/krv " KRV_APR_DIR "\" \"%{KRVLogFormat}n\"\n";
        return conf;
    }

    krvtest::TempDir dir_;
    const passwd* www_ = ::getpwnam("www-data");
    int port_;
    std::unique_ptr<krvtest::ChildProcess> httpd_;
};

}  // namespace apachetest
