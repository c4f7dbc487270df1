#pragma once
// A per-thread pointer slot whose cleanup runs in each thread that ends with a value stored.
#include <pthread.h>

namespace platform {

using TlsCleanup = void (*)(void*);

class TlsKey {
public:
    TlsKey() = default;
    ~TlsKey();
    TlsKey(const TlsKey&) = delete;
    TlsKey& operator=(const TlsKey&) = delete;

    // 0 or an error number. A second call keeps the first key.
    int Create(TlsCleanup cleanup);
    bool Created() const { return created_; }
    // 0 or an error number.
    int Set(void* value);
    void* Get() const;

private:
    pthread_key_t key_{};
    bool created_ = false;
};

}  // namespace platform
