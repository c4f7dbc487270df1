#include "PlainFile.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {
// Bytes still let through before the injected failure; -1 when none is armed. Atomic because
// any thread may write; the tests arm it while no other thread writes.
std::atomic<long long> g_writeBudget{-1};
std::atomic<int> g_writeError{0};
}  // namespace

long long WriteSome(int fd, const void* data, std::size_t length) {
    const long long budget = g_writeBudget.load();
    if (budget < 0) {
        return ::write(fd, data, length);
    }
    if (budget == 0) {
        g_writeBudget.store(-1);
        errno = g_writeError.load();
        return -1;
    }
    if (length > static_cast<std::size_t>(budget)) {
        length = static_cast<std::size_t>(budget);
    }
    const ssize_t n = ::write(fd, data, length);
    if (n > 0) {
        g_writeBudget.store(budget - n);
    }
    return n;
}

void FailWritesAfter(long long bytes, int error) {
    g_writeError.store(error);
    g_writeBudget.store(bytes < 0 ? -1 : bytes);
}

}  // namespace platform
