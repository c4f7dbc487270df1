// A stand-in for the APR library that takes its time to load: it needs the real library, so
// that the rotator finds every APR function through it, and waits in its constructor, so that
// a test can signal the rotator, or fill its pipe, while the library still loads. Before
// waiting it creates the file that KRV_SLOW_APR_MARK names, to tell the test that the load has
// begun.
//
// It also stands in front of apr_file_read: when KRV_SLOW_APR_READS names a file, each read
// appends a line to it: the bytes asked for, the bytes read, and how many entries the folder
// that KRV_SLOW_APR_WATCH names held when the read began.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

__attribute__((constructor)) void LoadSlowly() {
    if (const char* mark = std::getenv("KRV_SLOW_APR_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    ::usleep(1500000);
}

int EntriesIn(const char* folder) {
    DIR* dir = folder != nullptr ? ::opendir(folder) : nullptr;
    if (dir == nullptr) return -1;
    int entries = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++entries;
    }
    ::closedir(dir);
    return entries;
}

}  // namespace

// The prototype of APR's, spelt without its headers: a status, the file, the buffer, and the
// size asked for, which becomes the size read.
extern "C" int apr_file_read(void* file, void* buffer, std::size_t* bytes) {
    using ReadFn = int (*)(void*, void*, std::size_t*);
    static const ReadFn real = reinterpret_cast<ReadFn>(::dlsym(RTLD_NEXT, "apr_file_read"));
    const std::size_t asked = *bytes;
    const int entries = EntriesIn(std::getenv("KRV_SLOW_APR_WATCH"));
    const int status = real(file, buffer, bytes);
    if (const char* reads = std::getenv("KRV_SLOW_APR_READS")) {
        const std::string line =
            std::to_string(asked) + " " + std::to_string(*bytes) + " " + std::to_string(entries) + "\n";
        const int fd = ::open(reads, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    return status;
}
