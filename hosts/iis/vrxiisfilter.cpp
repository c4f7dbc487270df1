#include "vrxiisfilter.h"

#include <atomic>
#include <cstring>

#include "vrxCriticalSection.h"
#include "vrxLogServerSettings.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

constexpr const char* kClass = "vrxiisfilter";
constexpr const char* kMethod = "RemapURL()";
constexpr const char* kSourceFile = "./src/iiscontenthandler";

// The web root: written once under g_webRootLock, before g_webRootComputed is set (release);
// read without the lock after the flag is seen set (acquire).
vrxCriticalSection g_webRootLock;
std::string g_webRoot;  // never changed once set, so its text can be handed out
std::atomic<bool> g_webRootComputed{false};

[[noreturn]] void Fail(int line, const char* text) {
    throw whException(kClass, kMethod, kSourceFile, line, 1000, text);
}

char Folded(char c) {
    if (c == '\\') return '/';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

// True when path ends with url, letter case and the two separators alike.
bool EndsWithURL(const char* path, std::size_t pathLength, const char* url, std::size_t urlLength) {
    if (urlLength > pathLength) return false;
    const char* tail = path + (pathLength - urlLength);
    for (std::size_t i = 0; i < urlLength; ++i) {
        if (Folded(tail[i]) != Folded(url[i])) return false;
    }
    return true;
}

// A last component that would leave the web root, or that names no plain file there, is not
// flattened onto it.
bool IsPlainName(const char* name) {
    std::size_t length = std::strlen(name);
    if (length > 0 && vrxUtility::IsPathSeparator(name[length - 1])) --length;
    if (length == 2 && name[0] == '.' && name[1] == '.') return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f || c == ':') return false;
    }
    return true;
}

}  // namespace

void vrxiisfilter::RemapURL(isapi::HTTP_FILTER_URL_MAP* notification) {
    if (notification == nullptr || notification->pszURL == nullptr || notification->pszPhysicalPath == nullptr) return;
    const char* url = notification->pszURL;
    const bool gif = vrxUtility::HasExtension(vrxUtility::GetLastPathComponent(url), "gif");
    const char* name = vrxUtility::GetLastPathComponent(url);
    if (gif) {
        name = vrxLogServerSettings::GetContentFileName().c_str();
        if (*name == '/') ++name;
    }
    const std::size_t nameLength = std::strlen(name);
    char* path = notification->pszPhysicalPath;

    if (vrxLogServerSettings::GetHostedModel()) {
        const std::string& root = GetWebRoot(url, path);
        if (!root.empty()) {
            if (!gif && !IsPlainName(name)) return;
            if (root.size() + nameLength >= notification->cbPathBuff) {
                Fail(__LINE__, "Not enough memory to remap the URL.");
            }
            std::memcpy(path, root.data(), root.size());
            std::memcpy(path + root.size(), name, nameLength + 1);
            return;
        }
        // No web root yet: a ".gif" still gets the content file beside its own path.
    }
    if (!gif) return;
    const char* backslash = std::strrchr(path, '\\');
    if (backslash == nullptr) Fail(__LINE__, "Physical path in URL map missing backslash.");
    const auto position = static_cast<std::size_t>(backslash - path);
    if (position + nameLength + 1 >= notification->cbPathBuff) Fail(__LINE__, "Not enough memory to remap the URL.");
    std::memcpy(path + position + 1, name, nameLength + 1);
}

const std::string& vrxiisfilter::GetWebRoot(const char* url, const char* physicalPath) {
    static const std::string unknown;
    if (g_webRootComputed.load(std::memory_order_acquire)) return g_webRoot;
    vrxLockGuard guard(g_webRootLock);
    if (g_webRootComputed.load(std::memory_order_relaxed)) return g_webRoot;
    if (url == nullptr || physicalPath == nullptr || !vrxUtility::IsPathSeparator(url[0])) return unknown;
    const std::size_t urlLength = std::strlen(url);
    const std::size_t pathLength = std::strlen(physicalPath);
    // The root ends with the separator that stands for the URL's leading "/"; a path that does
    // not end with its URL says nothing about the root, so the next request tries again.
    if (!EndsWithURL(physicalPath, pathLength, url, urlLength)) return unknown;
    g_webRoot.assign(physicalPath, pathLength - urlLength + 1);
    g_webRootComputed.store(true, std::memory_order_release);
    return g_webRoot;
}

std::size_t vrxiisfilter::GetWebRootLength() {
    return g_webRootComputed.load(std::memory_order_acquire) ? g_webRoot.size() : 0;
}

void vrxiisfilter::ResetWebRootForTesting() {
    vrxLockGuard guard(g_webRootLock);
    g_webRootComputed.store(false, std::memory_order_release);
    g_webRoot.clear();
}
