#pragma once
// The piped-log rotator: httpd starts it with the module's log note as the CustomLog format
// and writes one entry (a finished log line, escaped as httpd escapes log items, and a line
// feed) per tracked request into its standard input. The rotator reads that pipe through the
// APR library that it loads at run time, assembles whole lines with httpd's escaping undone
// (vrxLineAssembler), and writes all the lines of a read at once through the "NonHosted" log
// file controller, so that the files rotate, are named and carry headers as under the other
// hosts.
//
// It reads until the last writer has closed the pipe. A stop signal does not end it: at a
// graceful restart httpd sends SIGTERM and starts a new rotator, while its old children log
// into the old pipe until their last request is done; both rotators append whole lines to
// the same files meanwhile. Not even in its first milliseconds: httpd starts it with the stop
// signals blocked, and they stay so until they are set aside. Nor does a failed write: the
// lines are dropped and counted (vrxDroppedLines), so that httpd's children never wait on a
// full pipe.
//
// Everything runs on the main thread; nothing is shared with another thread.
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
#include <string>

#include "vrxDroppedLines.h"
#include "vrxDynamicLibrary.h"
#include "vrxLineAssembler.h"
#include "vrxLogFileControllerPool.h"
#include "vrxPipeMark.h"

class vrxRotateApp {
public:
    // The library loaded when the command line names none: the one Debian installs.
    static constexpr const char* kDefaultLibrary = "libapr-1.so.0";
    // The pipe's size that the rotator asks for: the lines that httpd's children may write
    // before they wait for the rotator (reads take at most vrxLineAssembler::kReadSize).
    static constexpr std::size_t kPipeSize = 1 << 20;
    // Written to standard error with missing or wrong arguments, and with -h or --help.
    static constexpr const char* kUsage = "usage: vrx_rotate root aprDirectory [libraryName]\n";

    // Ignores SIGTERM and SIGINT, then unblocks them: main's first step (see the .cpp).
    static void SetStopSignalsAside();

    vrxRotateApp();
    // Ends the APR runtime before its library is unloaded.
    ~vrxRotateApp();
    vrxRotateApp(const vrxRotateApp&) = delete;
    vrxRotateApp& operator=(const vrxRotateApp&) = delete;

    // Arguments, library, runtime, standard input, user, settings, the collector's light
    // start and the log file's open. False (exit code 1) when anything before the collector's
    // start fails. A collector that cannot start (its configuration cannot be loaded) or a log
    // file that cannot open is reported and tried again once lines come (see Run).
    bool Initialize(int argc, char** argv, char** envp);
    // Reads and writes until the input ends or fails; writes the unfinished last line and
    // reports the end of input, or the read's failure. Lines that cannot be written, also
    // while the collector cannot start, are dropped and reported, never thrown; the start and
    // the file are tried again at most once a second. Gives 1.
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
    bool DropPrivileges(const char* root);
    // Started as root with no user named: becomes the owner of its folders under `root`, or
    // stays root and refuses links and folders that others may write (see the .cpp).
    void FollowFolderOwner(const char* root);
    // Writes the usage line (and what is wrong) to standard error when the arguments cannot be
    // used, or ask for help.
    static bool ArgumentsAreUsable(int argc, char** argv);
    // Starts the collector when it has not started (the host's setting overrides first), and
    // opens the log file that lines written at `now` go to. Throws whException on failure.
    void Prepare(time_t now);
    // Writes the assembler's block of whole lines, or drops and counts them.
    void WriteBlock();
    // Blocks until standard input has bytes to read, or has ended.
    static void WaitForInput();
    // Opens the mark of the pipe at standard input in the audit folder under `root`, and
    // begins inside a line when a rotator before this one left one there.
    void OpenPipeMark(const char* root);
    // Says once in the audit file, once the collector has started (before, it would throw
    // with the configuration), whom the rotator runs as and why it has no mark, where either
    // needs saying.
    void SayNotes();
    // Says once, when it is done and the collector has started, that the rest of a line that the input began with was
    // dropped, and how many bytes.
    void ReportSkip();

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
    bool m_started = false;
    vrxDroppedLines m_dropped;
    vrxPipeMark m_mark;
    // Why there is no mark, to be said once the audit file is known; empty with a mark.
    std::string m_noMark;
    bool m_skipReported = false;
    // Whom a rotator started as root runs as, and why, to be said once the audit file is known.
    std::string m_userNote;
    bool m_userNoteIsError = false;
    bool m_notesSaid = false;
    vrxLineAssembler m_lines;
};
