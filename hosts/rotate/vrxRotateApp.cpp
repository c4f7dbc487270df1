#include "vrxRotateApp.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Clock.h"
#include "PlainFile.h"
#include "qzConfig.h"
#include "vrxBaseFile.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxFileSystem.h"
#include "vrxLogFileController.h"
#include "vrxLogHelper.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxServiceModelSettings.h"
#include "whException.h"

namespace {

// The runtime's end, for the at-exit handler; cleared once the runtime has ended, and always
// before its library is unloaded. Main thread only.
decltype(&apr_terminate) g_terminate = nullptr;
// Whether the collector still has to be shut down at exit. Main thread only.
bool g_collectorStarted = false;

// Monotonic milliseconds, as the account of dropped lines counts time.
std::int64_t NowMs() {
    return static_cast<std::int64_t>(platform::MonotonicMs());
}

// The lines (line feeds) between two places of a block.
std::uint64_t LinesIn(const char* from, const char* to) {
    std::uint64_t lines = 0;
    while (from < to) {
        const void* end = std::memchr(from, '\n', static_cast<std::size_t>(to - from));
        if (end == nullptr) break;
        ++lines;
        from = static_cast<const char*>(end) + 1;
    }
    return lines;
}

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

// httpd sends SIGTERM to the old rotator at a graceful restart and at a stop, and Ctrl-C
// sends SIGINT to httpd and the rotator alike; in every case httpd's processes close their
// ends of the pipe when they are done, and the rotator ends at the end of its input. A restart
// may come in the rotator's first milliseconds, before main runs, and would end it with the
// lines already in the pipe: httpd's parent starts it with both signals blocked (the module
// sees to that), so they wait, pending, until they are set aside here, which discards them.
// Only then are they let through. A rotator started otherwise is safe from here on.
void vrxRotateApp::SetStopSignalsAside() {
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

bool vrxRotateApp::Initialize(int argc, char** argv, char** envp) {
    if (!ArgumentsAreUsable(argc, argv)) return false;
    // A larger pipe lets httpd's children write on while the rotator starts, and while a write
    // to the disk takes its time. Where it cannot grow (not a pipe, or above the system's
    // limit) it stays as it is.
    ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(kPipeSize));
    const char* root = argv[1];
    std::string path = argv[2];
    if (path.back() != '/') path += '/';
    path += (argc == 4) ? argv[3] : kDefaultLibrary;
    m_library = std::make_unique<vrxDynamicLibrary>(path.c_str());
    if (!m_library->IsLoaded()) {
        std::fprintf(stderr, "vrx_rotate: cannot load %s: %s\n%s", m_library->GetName().c_str(),
                     m_library->GetLastError().c_str(), kUsage);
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

    if (!DropPrivileges(root)) return false;
    OpenPipeMark(root);

    // At a graceful restart the old rotator and its successor append to the same files.
    vrxBaseFile::SetSharedAppends(true);
    vrxEnv::SetWhileUnreadable("Log lines are dropped and counted until it loads");
    // From here on the rotator reads whatever happens: a collector that cannot start (its
    // configuration unreadable, say) is tried again while lines are dropped and counted, since
    // a rotator that ended would be started again by httpd every few seconds, and its children
    // would lose their lines meanwhile. What can be made ready is made ready before the first
    // read, so that no line read waits for the log file to open.
    g_collectorStarted = true;
    try {
        Prepare(std::time(nullptr));
    } catch (const whException& e) {
        m_dropped.Failed(e, 0, NowMs());
    }
    SayNotes();
    return true;
}

void vrxRotateApp::OpenPipeMark(const char* root) {
    std::string folder = root;
    if (folder.back() != '/') folder += '/';
    folder += "log";
    if (!m_mark.Open(folder, m_noMark)) return;
    if (m_mark.BeganInsideALine()) m_lines.BeginInsideALine();
}

bool vrxRotateApp::ArgumentsAreUsable(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stderr);
            return false;
        }
    }
    if (argc < 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        std::fputs(kUsage, stderr);
        return false;
    }
    for (int i = 1; i < 3; ++i) {
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "vrx_rotate: unknown option %s\n%s", argv[i], kUsage);
            return false;
        }
    }
    if (argc > 4) {
        std::fprintf(stderr, "vrx_rotate: the arguments after the third are ignored, from %s on\n%s", argv[4], kUsage);
    }
    return true;
}

void vrxRotateApp::Prepare(time_t now) {
    if (!m_started) {
        // The overrides are in force before the start-up reads the settings; the site map's
        // loads the "servicemodel" section, and with it the configuration.
        vrxLogServerSettings::SetWriteBufferSize(0);
        vrxLogServerSettings::SetTrackHitCount(false);
        vrxLogServerSettings::SetSplitLogs(false);
        vrxServiceModelSettings::SetBusyExtension("log");
        vrxServiceModelSettings::SetSiteMapEnabled(false);  // it never looks a site up: no site list
        vrxLogHelper::StartUp(false, true);
        m_started = true;
    }
    if (m_dropped.IsFailing()) {
        // The directory may have gone or never have been made; the collector makes it only
        // when it first opens a file.
        const std::string& directory = vrxLogRotationSettings::GetLogFileDir();
        if (!directory.empty() && !vrxFileSystem::IsDirectory(directory.c_str())) {
            vrxFileSystem::MakeDirectoryPath(directory.c_str());
        }
    }
    if (!m_controller) m_controller = vrxLogFileControllerPool::Acquire("NonHosted");
    // An empty block opens the file that the next lines go to.
    std::uint32_t written = 0;
    m_controller->WriteLines(now, "", 0, 0, 0, written);
}

// httpd starts its piped loggers as root, while its children (the module, which writes the
// same audit file) run as its User. Whichever process creates a shared file first must leave
// it writable by the other, so a rotator started as root becomes the user and group that
// httpd's children run as (APACHE_RUN_USER and APACHE_RUN_GROUP, as Debian's httpd
// configuration names them) before the collector touches a file. Without them (httpd started
// without Debian's envvars) it becomes the owner of its folders (see FollowFolderOwner).
bool vrxRotateApp::DropPrivileges(const char* root) {
    if (geteuid() != 0) return true;
    const char* user = std::getenv("APACHE_RUN_USER");
    if (user == nullptr || *user == '\0') {
        FollowFolderOwner(root);
        return true;
    }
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

// The folders that a rotator writes in belong to the user whom httpd's children run as, who
// may put a link at any name there: root would write through it. So a rotator that root starts
// with no user named becomes the one owner of the audit folder (root/log) and of the log
// folder ("logfiledir"), with that user's primary group (the folder's group when the user has
// no account), before anything is written. Where there is no such owner (the folders are
// root's, or have two owners, or the switch fails) it stays root and follows no link, and opens
// nothing in a folder that is not root's or that its group or others may write.
void vrxRotateApp::FollowFolderOwner(const char* root) {
    std::string base = root;
    if (base.back() != '/') base += '/';
    // The log folder as the collector will read it, from the file alone: the settings are not
    // loaded before the user is chosen, since their load may report into the audit file.
    std::string logDir = "%qz_root%/weblog/";
    {
        qzConfig config;
        if (config.Load(vrxEnv::GetConfigFilePath().c_str(), qzConfig::kRead) != 0) {
            config.GetString(logDir, "logfiledir", logDir.c_str(), "logrotation");
        }
    }
    for (char& c : logDir) {
        if (c == '\\') c = '/';
    }
    if (logDir.size() >= 9 && strncasecmp(logDir.c_str(), "%qz_root%", 9) == 0) {
        logDir = base + logDir.substr(logDir.size() > 9 && logDir[9] == '/' ? 10 : 9);
    }
    const std::string folders[] = {base + "log", logDir};
    std::string why;
    uid_t owner = 0;
    gid_t group = 0;
    bool found = false;
    for (std::string folder : folders) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0) continue;  // made later, by whoever the rotator is
        if (S_ISLNK(info.st_mode)) {
            why = folder + " is a link";
        } else if (info.st_uid == 0) {
            why = folder + " is root's";
        } else if (found && info.st_uid != owner) {
            why = "its folders have two owners";
        }
        if (!why.empty()) break;
        found = true;
        owner = info.st_uid;
        group = info.st_gid;
    }
    if (why.empty() && !found) why = "neither of its folders exists";
    if (why.empty()) {
        const passwd* account = getpwuid(owner);
        if (account != nullptr) group = account->pw_gid;
        const std::string name = account != nullptr ? account->pw_name : std::to_string(owner);
        if (setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(owner) == 0) {
            m_userNote = "Rotator User -- Started as root with no APACHE_RUN_USER, it runs as " + name + " (uid " +
                         std::to_string(owner) + ", gid " + std::to_string(group) + "), the owner of " + folders[0] +
                         " and " + logDir + " -- Reading Piped Logs\n";
            return;
        }
        why = "it cannot become " + name + " (" + std::strerror(errno) + ")";
    }
    platform::SetRefuseUnsafeFolders(true);
    m_userNote = "Rotator Stays Root -- Started as root with no APACHE_RUN_USER, and " + why +
                 ": it follows no link, and opens no file in a folder that is not root's or that its group or "
                 "others may write; lines it cannot write there are dropped and counted -- Reading Piped Logs\n";
    m_userNoteIsError = true;
    // The audit file may be such a file: httpd's error log has it too.
    std::fprintf(stderr, "vrx_rotate: %s", m_userNote.c_str());
}

// poll rather than the read itself, so that the wait consumes nothing; a failure or the end
// of the input is left to the read to tell.
void vrxRotateApp::WaitForInput() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (::poll(&input, 1, -1) < 0 && errno == EINTR) {
    }
}

int vrxRotateApp::Run() {
    apr_status_t status = APR_SUCCESS;
    for (;;) {
        // Waits for input before the mark says that a read is under way: a rotator killed
        // while it waits has consumed nothing.
        WaitForInput();
        const bool insideBefore = m_lines.InsideALine();
        m_mark.Reading();
        apr_size_t length = m_lines.ReadRoom();
        status = m_read(m_stdin, m_lines.ReadPlace(), &length);
        if (status != APR_SUCCESS) {
            m_mark.Set(insideBefore);
            break;
        }
        // At once, and before the write, which may take its time: a rotator killed meanwhile
        // has consumed these bytes, and its successor must know where in a line the pipe goes
        // on. A read that ends with a line feed ends at a line's start.
        m_mark.Set(length > 0 ? m_lines.ReadPlace()[length - 1] != '\n' : insideBefore);
        m_lines.Take(length);
        ReportSkip();
        WriteBlock();
    }
    m_lines.Finish();
    ReportSkip();
    WriteBlock();
    if (APR_STATUS_IS_EOF(status)) m_mark.Remove();
    m_dropped.Finish();
    // The end of the input is how every stop and graceful restart of httpd ends a rotator.
    vrxDebugLog::LogMessage(APR_STATUS_IS_EOF(status) ? MESS_VRXROTATE_INPUT_ENDED : MESS_VRXROTATE_READ_FAILURE);
    return 1;
}

void vrxRotateApp::SayNotes() {
    if (m_notesSaid || !m_started) return;
    m_notesSaid = true;
    if (!m_userNote.empty()) LogPrintf(m_userNoteIsError ? 0 : 1, "%s", m_userNote.c_str());
    if (!m_noMark.empty()) {
        LogPrintf(1,
                  "No Pipe Mark -- %s: a rotator that httpd starts on this pipe after this one is killed writes the "
                  "first line of its input whole -- Reading Piped Logs\n",
                  m_noMark.c_str());
    }
}

void vrxRotateApp::ReportSkip() {
    if (m_skipReported || !m_started || m_lines.Skipping() || m_lines.SkippedBytes() == 0) return;
    m_skipReported = true;
    LogPrintf(0,
              "Piece Of A Line Dropped -- The input began inside a line: its first %zu bytes, the rest of a line "
              "whose start a rotator before this one had read, were not written -- Reading Piped Logs\n",
              m_lines.SkippedBytes());
}

void vrxRotateApp::WriteBlock() {
    std::size_t length = m_lines.BlockLength();
    if (length == 0) return;
    const char* block = m_lines.Block();
    const std::int64_t nowMs = NowMs();
    if (!m_dropped.MayTry(nowMs)) {
        m_dropped.Skipped(LinesIn(block, block + length), nowMs);
        return;
    }
    std::uint32_t written = 0;
    try {
        const time_t now = std::time(nullptr);
        if (!m_started || m_dropped.IsFailing()) {
            Prepare(now);
            SayNotes();
            ReportSkip();
        }
        m_controller->WriteLines(now, block, static_cast<std::uint32_t>(length), 0, 0, written);
        m_dropped.Succeeded(nowMs);
    } catch (const whException& e) {
        // The next try counts from the end of this one: a load of the configuration may wait
        // before it fails, and the lines that came meanwhile must be read, not left to fill
        // the pipe.
        m_dropped.Failed(e, LinesIn(block + written, block + length), NowMs());
    }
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
