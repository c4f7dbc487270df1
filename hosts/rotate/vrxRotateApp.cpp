#include "vrxRotateApp.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Clock.h"
#include "qzAuditSettings.h"
#include "vrxDebugLog.h"
#include "vrxLogFileController.h"
#include "vrxLogHelper.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxServiceModelSettings.h"

namespace {

// The runtime's end, for the at-exit handler; cleared once the runtime has ended, and always
// before its library is unloaded. Main thread only.
decltype(&apr_terminate) g_terminate = nullptr;
// Whether the collector still has to be shut down at exit. Main thread only.
bool g_collectorStarted = false;

// Set by SIGTERM (httpd stops or restarts its piped loggers) and SIGINT (Ctrl-C).
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) {
    g_stopRequested.store(true);
}

// The log file header ends its lines with CR LF; httpd ends each entry with LF.
constexpr char kLineEnd[] = "\r\n";

}  // namespace

vrxRotateApp::vrxRotateApp() = default;

vrxRotateApp::~vrxRotateApp() {
    m_controller.Release();
    if (g_terminate != nullptr) {
        g_terminate();
        g_terminate = nullptr;
    }
}

template <class Fn>
bool vrxRotateApp::Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(m_library->GetProcedure(name));
    return fn != nullptr;
}

bool vrxRotateApp::Initialize(int argc, char** argv, char** envp) {
    if (argc < 3) return false;
    const char* root = argv[1];
    std::string path = argv[2];
    if (path.empty() || path.back() != '/') path += '/';
    path += (argc == 4) ? argv[3] : kDefaultLibrary;
    m_library = std::make_unique<vrxDynamicLibrary>(path.c_str());
    if (!m_library->IsLoaded()) {
        std::fprintf(stderr, "vrx_rotate: cannot load %s: %s\n", m_library->GetName().c_str(),
                     m_library->GetLastError().c_str());
        return false;
    }

    AppInitializeFn appInitialize = nullptr;
    EnvSetFn envSet = nullptr;
    FileOpenStdinFn openStdin = nullptr;
    AllocatorCreateFn allocatorCreate = nullptr;
    AllocatorOwnerSetFn allocatorOwnerSet = nullptr;
    PoolCreateExFn poolCreate = nullptr;
    TerminateFn terminate = nullptr;
    if (!Bind(appInitialize, "apr_app_initialize") || !Bind(terminate, "apr_terminate") ||
        !Bind(envSet, "apr_env_set") || !Bind(openStdin, "apr_file_open_stdin") || !Bind(m_read, "apr_file_read") ||
        !Bind(allocatorCreate, "apr_allocator_create") || !Bind(allocatorOwnerSet, "apr_allocator_owner_set") ||
        !Bind(poolCreate, "apr_pool_create_ex")) {
        std::fprintf(stderr, "vrx_rotate: %s lacks an APR function: %s\n", m_library->GetName().c_str(),
                     m_library->GetLastError().c_str());
        return false;
    }
    g_terminate = terminate;

    const char* const* args = argv;
    const char* const* env = envp;
    if (appInitialize(&argc, &args, &env) != APR_SUCCESS) return false;
    std::atexit(&vrxRotateApp::TerminateAtExit);

    apr_allocator_t* allocator = nullptr;
    if (allocatorCreate(&allocator) != APR_SUCCESS) return false;
    if (poolCreate(&m_pool, nullptr, nullptr, allocator) != APR_SUCCESS) return false;
    allocatorOwnerSet(allocator, m_pool);
    envSet("QZ_ROOT", root, m_pool);
    if (openStdin(&m_stdin, m_pool) != APR_SUCCESS) return false;

    if (!DropPrivileges()) return false;
    InstallSignalHandlers();

    vrxLogServerSettings::SetWriteBufferSize(0);
    vrxLogServerSettings::SetTrackHitCount(false);
    vrxLogServerSettings::SetSplitLogs(false);
    vrxServiceModelSettings::SetBusyExtension("log");
    g_collectorStarted = true;
    vrxLogHelper::StartUp(false, true);
    m_started = true;
    return true;
}

// httpd starts its piped loggers as root, while its children (the module, which writes the
// same audit file) run as its User. Whichever process creates a shared file first must leave
// it writable by the other, so a rotator started as root becomes the user and group that
// httpd's children run as (APACHE_RUN_USER and APACHE_RUN_GROUP, as Debian's httpd
// configuration names them) before the collector touches a file.
bool vrxRotateApp::DropPrivileges() {
    const char* user = std::getenv("APACHE_RUN_USER");
    if (geteuid() != 0 || user == nullptr || *user == '\0') return true;
    const passwd* account = getpwnam(user);
    if (account == nullptr) {
        std::fprintf(stderr, "vrx_rotate: unknown APACHE_RUN_USER %s\n", user);
        return false;
    }
    gid_t gid = account->pw_gid;
    if (const char* group = std::getenv("APACHE_RUN_GROUP"); group != nullptr && *group != '\0') {
        const struct group* entry = getgrnam(group);
        if (entry == nullptr) {
            std::fprintf(stderr, "vrx_rotate: unknown APACHE_RUN_GROUP %s\n", group);
            return false;
        }
        gid = entry->gr_gid;
    }
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(account->pw_uid) != 0) {
        std::fprintf(stderr, "vrx_rotate: cannot become %s: %s\n", user, std::strerror(errno));
        return false;
    }
    return true;
}

// The stop signals stay blocked except while the loop waits for input, so that one never
// lands between the test of the flag and the wait.
void vrxRotateApp::InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

int vrxRotateApp::Run() {
    while (ReadChunk() == APR_SUCCESS) WriteChunk();
    if (m_held > 0) {
        WriteLine(m_buffer, m_held, std::time(nullptr));
        m_held = 0;
    }
    vrxDebugLog::LogMessage(MESS_VRXROTATE_READ_FAILURE);
    return 1;
}

apr_status_t vrxRotateApp::ReadChunk() {
    sigset_t waiting;
    sigprocmask(SIG_SETMASK, nullptr, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        if (!m_stopping && g_stopRequested.load()) {
            m_stopping = true;
            m_deadlineMs = static_cast<std::int64_t>(platform::MonotonicMs()) + kDrainMilliseconds;
        }
        timespec wait{};
        timespec* timeout = nullptr;
        if (m_stopping) {
            const std::int64_t left = m_deadlineMs - static_cast<std::int64_t>(platform::MonotonicMs());
            if (left <= 0) return APR_TIMEUP;
            wait.tv_sec = static_cast<time_t>(left / 1000);
            wait.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
            timeout = &wait;
        }
        const int ready = ppoll(&input, 1, timeout, &waiting);
        if (ready > 0) break;
        if (ready == 0) return APR_TIMEUP;
        if (errno != EINTR) return APR_FROM_OS_ERROR(errno);
    }
    // The read goes behind the tail that is still waiting for its line end.
    m_readLength = kReadSize - m_held;
    return m_read(m_stdin, m_buffer + m_held, &m_readLength);
}

void vrxRotateApp::WriteChunk() {
    const std::time_t now = std::time(nullptr);
    const std::size_t end = m_held + m_readLength;
    std::size_t start = 0;
    for (std::size_t i = m_held; i < end; ++i) {
        if (m_buffer[i] != '\n') continue;
        WriteLine(m_buffer + start, i - start, now);
        start = i + 1;
    }
    m_held = end - start;
    if (m_held == kReadSize) {
        // A line longer than the buffer: written in pieces rather than held forever.
        WriteLine(m_buffer, m_held, now);
        m_held = 0;
    } else if (start > 0 && m_held > 0) {
        std::memmove(m_buffer, m_buffer + start, m_held);
    }
}

void vrxRotateApp::WriteLine(const char* line, std::size_t length, std::time_t now) {
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length == 0 || (length == 1 && line[0] == '-')) return;
    if (!m_controller) m_controller = vrxLogFileControllerPool::Acquire("NonHosted");
    std::memcpy(m_line, line, length);
    std::memcpy(m_line + length, kLineEnd, 2);
    m_controller->Write(now, m_line, static_cast<std::uint32_t>(length + 2), 0, 0);
}

void vrxRotateApp::Shutdown() {
    m_controller.Release();
    if (m_started) {
        g_collectorStarted = false;
        vrxLogHelper::ShutDown(false, false);
    }
    if (g_terminate != nullptr) {
        g_terminate();
        g_terminate = nullptr;
    }
    m_library.reset();
}

// Runs after main has returned. The collector is shut down here only when main could not
// do it; its own objects may already be gone at this point otherwise.
void vrxRotateApp::TerminateAtExit() {
    if (g_terminate != nullptr) {
        g_terminate();
        g_terminate = nullptr;
    }
    if (g_collectorStarted) {
        g_collectorStarted = false;
        try {
            vrxLogHelper::ShutDown(true, false);
        } catch (...) {
        }
    }
}
