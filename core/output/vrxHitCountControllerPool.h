#pragma once
// The process-wide hit counting: one counter per log-file key, one counter of the hits that
// were not logged, two banks that alternate at every flush, and the hit-count files the flushes
// write ("<host>_YYYY_MM_DD_SSSSS.<ext>", one CSV record line per key in the hosted model, a
// total line "0" and an unlogged line "1000000"). All static: constructing a pool object
// initialises the statics once.
//
// Locks, in this order where they nest: the flush lock (the file, its name, the entry number,
// the flush count and bytes written; held by Flush and ShutDown), the pool lock (initialised
// flag, counter table), the counter lock (vrxHitCountController), then the bank lock or the
// unlogged lock. A flush holds the pool lock only to list the counters, so counting never
// waits for file work. Counters are never freed while the process lives: a writer may hold
// one across ShutDown, and counts made then simply go nowhere.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class vrxHitCountController;

class vrxHitCountControllerPool {
public:
    // Under the pool lock: Initialize when the pool is not initialised. The argument is not read.
    explicit vrxHitCountControllerPool(int unused = 0);
    virtual ~vrxHitCountControllerPool();

    // The counter of key (exact match), created on first use. Error 1010 when the pool is not
    // initialised (before start-up and after ShutDown).
    static vrxHitCountController* GetHitCountController(const char* key);
    // Counts one hit that was not logged.
    static void CountUnloggedHit(time_t hitTime);
    // Hits counted as logged whose lines were lost after all (lines a log file could not write
    // before it closed at shut-down): they count as not logged, at `hitTime`, and the counter
    // of `key`, when there is one, gives them up from its current bank as far as it holds them.
    // Nothing when the pool is not initialised.
    static void UncountLoggedHits(const char* key, std::uint32_t hits, time_t hitTime);
    // Switches the bank and writes the old one. Failures are reported, never thrown; the counts
    // that could not be written stay for the next flush of that bank.
    static void Flush(time_t flushTime, time_t intervalStart);
    static void SetIntervalStart(time_t time);
    static time_t GetIntervalStart();
    // The final flush, of the other bank too when a failed flush left counts there; then the
    // file is closed and the table emptied. Never throws.
    static void ShutDown();

    static bool IsInitialized();
    // The current bank (0 or 1).
    static int GetBank();

    // The hit-count file name of a first-hit time (UTC) in the given directory, for the host.
    // Counter 0 gives the plain name; a counter above 0 is put before the extension ("_1").
    static std::string MakeHitCountFileName(const std::string& directory, const char* host, time_t time,
                                            const std::string& extension, unsigned counter = 0);
    // One record line with its CR LF.
    static std::string FormatRecord(std::uint64_t entry, time_t flushTime, time_t intervalStart, const char* id,
                                    std::uint32_t count, const char* host, time_t firstHit, time_t lastHit);
    static const char* GetHeaderText();

    // The directory, the extension in use ("busy" appended while rotating) and the current file's name.
    static std::string GetDirectory();
    static std::string GetExtension();
    static std::string GetCurrentFileName();

    // Back to the state of a fresh process (bank 0, entry number 1, no counts), so that a test
    // can start over. Only while the pool is shut down and nothing counts.
    static void ResetForTesting();

private:
    static void Initialize();
    static int SwitchBank();
    static std::uint32_t TakeUnloggedCounts(int bank, time_t* firstHit, time_t* lastHit, bool clear);
    static void RestoreUnloggedCounts(int bank, std::uint32_t count, time_t firstHit, time_t lastHit);
    static time_t GetEarliestFirstHit(int bank);
    // Whether any counter, or the unlogged one, holds hits in the bank.
    static bool HasCounts(int bank);
    static void FlushHitCountsWithRotation(time_t flushTime, time_t intervalStart, int bank);
    static void FlushHitCountsWithoutRotation(time_t flushTime, time_t intervalStart, int bank);
    static std::uint64_t WriteHitCountRecords(time_t flushTime, time_t intervalStart, int bank, bool commit);
    static void WriteHeader();
    static bool OpenNewFile(const std::string& name, time_t time);
    static bool OpenExistingFile(const std::string& name, time_t time);
    // Opens a new rotation file named after time, with a counter before the extension when
    // that name (busy or plain) is taken. Throws 1029 when none can be created.
    static void OpenNewRotationFile(time_t time);
    static void CloseFile();
    static bool IsFileOpen();
    static bool RenameBusyFile();
};
