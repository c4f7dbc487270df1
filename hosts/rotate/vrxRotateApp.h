#pragma once
// The piped-log rotator: httpd starts it with the module's log note as the CustomLog format
// and writes one entry (a finished log line and a line feed) per tracked request into its
// standard input. The rotator reads that pipe through the APR library that it loads at run
// time, assembles whole lines, and writes each through the "NonHosted" log file controller, so
// that the files rotate, are named and carry headers as under the other hosts.
//
// Everything runs on the main thread; the only state shared with anything else is the stop
// flag, which the signal handler sets (a lock-free atomic) and the read loop reads.
//
//     vrx_rotate root aprDirectory [libraryName]
#include <apr_allocator.h>
#include <apr_env.h>
#include <apr_file_io.h>
#include <apr_general.h>
#include <apr_pools.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include "vrxDynamicLibrary.h"
#include "vrxLogFileControllerPool.h"

class vrxRotateApp {
public:
    // The library loaded when the command line names none: the one Debian installs.
    static constexpr const char* kDefaultLibrary = "libapr-1.so.0";
    static constexpr std::size_t kReadSize = 65536;
    // After SIGTERM or SIGINT the rotator reads on for at most this long, so that what httpd
    // and its children still have in the pipe reaches the files.
    static constexpr int kDrainMilliseconds = 2000;

    vrxRotateApp();
    // Ends the APR runtime before its library is unloaded.
    ~vrxRotateApp();
    vrxRotateApp(const vrxRotateApp&) = delete;
    vrxRotateApp& operator=(const vrxRotateApp&) = delete;

    // Arguments, library, runtime, standard input, user, settings, the collector's light
    // start. False (exit code 1) when anything before the collector's start fails; errors of
    // the collector's start are thrown as whException.
    bool Initialize(int argc, char** argv, char** envp);
    // Reads and writes until the input ends, fails, or a stop signal's drain time is over;
    // writes the unfinished last line and reports the end of input. Gives 1.
    int Run();
    // Gives up the controller and shuts the collector down (closing the log files), then ends
    // the runtime and unloads the library.
    void Shutdown();

    // The at-exit handler: ends the runtime if the program did not.
    static void TerminateAtExit();

private:
    // Binds an APR function by its plain name into a pointer of the header's own prototype.
    template <class Fn>
    bool Bind(Fn& fn, const char* name);
    // As httpd's User and Group when started as root (see the .cpp). False on failure.
    bool DropPrivileges();
    void InstallSignalHandlers();
    // Waits for input (until the drain deadline once stopping) and reads one chunk behind
    // the held tail. 0, or a non-zero APR status (end of input, failure, APR_TIMEUP).
    apr_status_t ReadChunk();
    // Writes every whole line of the buffer and keeps the unfinished tail.
    void WriteChunk();
    // Writes one line (without its line end) with the log header's line end, unless it is
    // empty or the "-" that httpd logs for untracked requests.
    void WriteLine(const char* line, std::size_t length, std::time_t now);

    using AppInitializeFn = decltype(&apr_app_initialize);
    using TerminateFn = decltype(&apr_terminate);
    using EnvSetFn = decltype(&apr_env_set);
    using FileOpenStdinFn = decltype(&apr_file_open_stdin);
    using FileReadFn = decltype(&apr_file_read);
    using AllocatorCreateFn = decltype(&apr_allocator_create);
    using AllocatorOwnerSetFn = decltype(&apr_allocator_owner_set);
    using PoolCreateExFn = decltype(&apr_pool_create_ex);

    std::unique_ptr<vrxDynamicLibrary> m_library;
    FileReadFn m_read = nullptr;
    apr_file_t* m_stdin = nullptr;
    apr_pool_t* m_pool = nullptr;
    vrxLogFileControllerPool::Lease m_controller;
    bool m_stopping = false;
    std::int64_t m_deadlineMs = 0;  // monotonic, once stopping
    bool m_started = false;
    // The tail of the input that has no line end yet, followed by the next read.
    std::size_t m_held = 0;
    apr_size_t m_readLength = 0;
    char m_buffer[kReadSize];
    char m_line[kReadSize + 2];
};
