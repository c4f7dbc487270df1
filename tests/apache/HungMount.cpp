// A file on a mount that does not answer, for the tests of a start-up that hangs: loaded into
// httpd with LD_PRELOAD, it stands in front of the C library's opens and file look-ups, and
// every one of them that names the file KRV_HANG_PATH names waits, whatever its flags, for as
// long as the file KRV_HANG_WHILE exists. A call that begins to wait first appends a line to
// KRV_HANG_SEEN, so that a test can tell that the start-up did reach the file. Every other call
// goes straight to the C library. Each is declared as the C library declares it (noexcept where
// it throws nothing).
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The path with each run of slashes as one, as the collector may join its parts.
std::string Collapsed(const char* path) {
    std::string out;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(*at);
    }
    return out;
}

bool Exists(const char* path) {
    // Straight to the kernel: the look-up must not come back here.
    return ::syscall(SYS_faccessat, AT_FDCWD, path, F_OK, 0) == 0;
}

// Waits while the hold file exists, when path is the hung one.
void WaitIfHung(const char* path) {
    const char* hung = std::getenv("KRV_HANG_PATH");
    const char* hold = std::getenv("KRV_HANG_WHILE");
    if (path == nullptr || hung == nullptr || hold == nullptr || Collapsed(path) != Collapsed(hung)) return;
    if (!Exists(hold)) return;
    if (const char* seen = std::getenv("KRV_HANG_SEEN")) {
        const std::string line = std::to_string(::getpid()) + "\n";
        const int fd =
            static_cast<int>(::syscall(SYS_openat, AT_FDCWD, seen, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    while (Exists(hold)) ::usleep(10000);
}

template <typename Fn>
Fn Real(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    WaitIfHung(path);
    static const auto real = Real<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    WaitIfHung(path);
    static const auto real = Real<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    WaitIfHung(path);
    static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    WaitIfHung(path);
    static const auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
    return real(dir, path, flags, mode);
}

// What a fortified build calls in place of open without a mode.
int __open_2(const char* path, int flags) {
    WaitIfHung(path);
    static const auto real = Real<int (*)(const char*, int)>("__open_2");
    return real(path, flags);
}

int __open64_2(const char* path, int flags) {
    WaitIfHung(path);
    static const auto real = Real<int (*)(const char*, int)>("__open64_2");
    return real(path, flags);
}

FILE* fopen(const char* path, const char* mode) {
    WaitIfHung(path);
    static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    WaitIfHung(path);
    static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}

int stat(const char* path, struct stat* out) noexcept {
    WaitIfHung(path);
    static const auto real = Real<int (*)(const char*, struct stat*)>("stat");
    return real(path, out);
}

int lstat(const char* path, struct stat* out) noexcept {
    WaitIfHung(path);
    static const auto real = Real<int (*)(const char*, struct stat*)>("lstat");
    return real(path, out);
}

int fstatat(int dir, const char* path, struct stat* out, int flags) noexcept {
    WaitIfHung(path);
    static const auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(dir, path, out, flags);
}

int access(const char* path, int mode) noexcept {
    WaitIfHung(path);
    static const auto real = Real<int (*)(const char*, int)>("access");
    return real(path, mode);
}

int faccessat(int dir, const char* path, int mode, int flags) noexcept {
    WaitIfHung(path);
    static const auto real = Real<int (*)(int, const char*, int, int)>("faccessat");
    return real(dir, path, mode, flags);
}
}
