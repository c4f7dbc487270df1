#pragma once
// A steady stream of tracked hits into a test's httpd, from client threads that each keep a few
// keep-alive connections and take them in turn, until Stop. Each hit asks for
// "/krv.gif?krvuri=<stem>" with a stem of its own ("<prefix><client>/<n>"), so that its line can
// be found; the stems answered 200 are kept per client, written by that client's thread only
// and read after Stop has joined it.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpdServer.h"

namespace apachetest {

class HitLoad {
public:
    HitLoad(int port, int clients, int connections, std::string prefix, std::vector<std::string> headers = {})
        : answered_(clients) {
        for (int c = 0; c < clients; ++c) {
            threads_.emplace_back([this, port, c, connections, prefix, headers] {
                std::vector<std::unique_ptr<HttpClient>> open;
                for (int k = 0; k < connections; ++k) open.push_back(std::make_unique<HttpClient>(port));
                for (int i = 0; !stop_.load(); ++i) {
                    const std::string stem = prefix + std::to_string(c) + "/" + std::to_string(i);
                    ++sent_;
                    if (open[i % connections]->Get("/krv.gif?krvuri=" + stem, headers).status == 200) {
                        answered_[c].push_back(stem);
                    }
                }
            });
        }
    }
    ~HitLoad() { Stop(); }
    HitLoad(const HitLoad&) = delete;
    HitLoad& operator=(const HitLoad&) = delete;

    void Stop() {
        stop_ = true;
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    // After Stop: every stem answered 200, and how many hits were sent.
    std::vector<std::string> Answered() const {
        std::vector<std::string> all;
        for (const std::vector<std::string>& stems : answered_) all.insert(all.end(), stems.begin(), stems.end());
        return all;
    }
    long Sent() const { return sent_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::vector<std::vector<std::string>> answered_;
    std::vector<std::thread> threads_;
};

}  // namespace apachetest
