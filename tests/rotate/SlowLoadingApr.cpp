// A stand-in for the APR library that takes its time to load: it needs the real library, so
// that the rotator finds every APR function through it, and waits in its constructor, so that
// a test can signal the rotator while the library still loads. Before waiting it creates the
// file that KRV_SLOW_APR_MARK names, to tell the test that the load has begun.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void LoadSlowly() {
    if (const char* mark = std::getenv("KRV_SLOW_APR_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    ::usleep(1500000);
}

}  // namespace
