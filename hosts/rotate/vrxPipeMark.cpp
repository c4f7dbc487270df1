#include "vrxPipeMark.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PlainFile.h"
#include "vrxFileSystem.h"

vrxPipeMark::~vrxPipeMark() {
    if (m_byte != nullptr) ::munmap(const_cast<char*>(m_byte), 1);
    if (m_fd >= 0) ::close(m_fd);
}

std::string vrxPipeMark::NameOf(const std::string& folder, unsigned long long device, unsigned long long inode) {
    std::string name = folder;
    if (!name.empty() && name.back() != '/') name += '/';
    return name + "krv.pipe." + std::to_string(device) + "." + std::to_string(inode);
}

bool vrxPipeMark::Open(const std::string& folder, std::string& why) {
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISFIFO(input.st_mode)) {
        why = "standard input is not a pipe";
        return false;
    }
    m_path =
        NameOf(folder, static_cast<unsigned long long>(input.st_dev), static_cast<unsigned long long>(input.st_ino));
    // Only a regular file, never through a link, and never waiting on what stands at the name.
    m_fd = platform::OpenRegularFile(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        why = m_path + ": " + vrxFileSystem::ErrorText(errno);
        return false;
    }
    char state = '0';
    m_began = ::pread(m_fd, &state, 1, 0) == 1 && state == '1';
    m_inside = m_began;
    // The byte must be there before it can be mapped.
    if (::pwrite(m_fd, &state, 1, 0) == 1) {
        void* map = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (map != MAP_FAILED) m_byte = static_cast<volatile char*>(map);
    }
    return true;
}

void vrxPipeMark::Set(bool inside) {
    if (m_byte != nullptr) {
        *m_byte = inside ? '1' : '0';
        m_inside = inside;
        return;
    }
    if (m_fd < 0 || inside == m_inside) return;
    // One byte at one place: a kill leaves the old state or the new one.
    const char state = inside ? '1' : '0';
    if (::pwrite(m_fd, &state, 1, 0) == 1) m_inside = inside;
}

void vrxPipeMark::Reading() {
    if (m_byte != nullptr) *m_byte = '1';
}

void vrxPipeMark::Remove() {
    if (m_byte != nullptr) ::munmap(const_cast<char*>(m_byte), 1);
    m_byte = nullptr;
    if (m_fd < 0) return;
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}
