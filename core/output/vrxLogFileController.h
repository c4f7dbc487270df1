#pragma once
// The log file of one log file key ("NonHosted", "StandardLag" or a site key). Before every
// write it decides whether the file must be opened, rotated because its period has ended, or
// rotated because it would pass the size limit; it writes the log header once into every new
// file, and into a file of its period whose last header names other fields, and then the record. It also serves the pool (eviction of its open handle) and the log
// heartbeat (closing a file whose period has ended, flushing, closing a lazily closed file).
//
// Faults it rides out: at most once a second while it writes, it looks whether its open file
// is still the one its name leads to, and follows the name again when the file was deleted
// with its folder or moved away. When the next file of the size sequence cannot be opened, the
// full file takes the lines past its limit and the next name is tried again a second later.
// The same holds for the file of a new period, or the first file of a process, that cannot be
// made (a log folder made unwritable): the key's file of the latest period, not after the
// new one, that the names in its folder give (as a rule the file open until then) stands in
// for it, since each line carries its own time; the stand-in is said once, and so is the end of
// it. Names that an earlier run filled are skipped, however many.
// A file that cannot be opened at all (its folder gone and impossible to make again) is tried
// again at most once a second: the writes of its period in between fail at once with the same
// failure, so that a busy writer does not pay a look at the folder, a try to make it and an
// open per line.
// A file parked for lazy close keeps its handle of the pool's count.
//
// Locks: the write lock guards everything that touches the current log file; the lazy lock
// guards the lazy slot and the exchange of the two log files. Order: write lock, then lazy
// lock or the pool's lock, or the io lock of a plain file object, which a writer takes before
// it lets the write lock go to write a full buffer it set aside. The static header has its
// own lock.
//
// The pool creates and owns every controller; writers obtain it from the pool and call Write.
// Flushing and closing, which can fail, happen in Close(), before destruction; the destructor
// never throws.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "vrxCriticalSection.h"

class vrxLogFile;
class vrxStringBuffer;
class whException;

class vrxLogFileController {
public:
    // Kinds of write: 1 short lag, 3 realtime, any other value standard (2 from the collector's
    // standard writes, 0 before the first write and from the piped-log rotator).
    static constexpr int kKindShortLag = 1;
    static constexpr int kKindStandard = 2;
    static constexpr int kKindRealtime = 3;

    explicit vrxLogFileController(const char* key);
    // Best effort only: flushes and closes what Close() has not, and reports failures; never throws.
    virtual ~vrxLogFileController();
    vrxLogFileController(const vrxLogFileController&) = delete;
    vrxLogFileController& operator=(const vrxLogFileController&) = delete;

    // Writes one record. `time` decides rotation and becomes the period time of a file that it
    // opens; `hitTime` is stored as the file's last write time and dates a buffered-mode flush.
    // Errors are reported (once a minute per cause, with the count) and thrown on, or only
    // thrown on when the caller reports them itself (`report` false: the collector counts the
    // hits it could not log); the controller stays usable. After Close() every write is
    // refused with error 1010.
    void Write(time_t time, const void* data, std::uint32_t length, time_t hitTime, int kind, bool report = true);
    void Write(time_t time, const char* data, std::uint32_t length, time_t hitTime, int kind, bool report = true) {
        Write(time, static_cast<const void*>(data), length, hitTime, kind, report);
    }

    // Writes a block of whole lines, each ending in a line feed, for a caller that hands over
    // many lines at once (the piped-log rotator): the lines that go to one file go in one
    // write. The block is cut only at line ends, so that a line is never split between two
    // files: each part's first line is checked by the rules of Write (open, rotation by period
    // and by size), and the lines behind it join it while they fit into the room below the size
    // limits that Write would give them without a test. A last line without a line feed counts
    // as a line. Unlike Write, a failure is thrown on unreported, for a caller that reports a
    // repeating failure itself; `written` then holds the bytes of the lines that reached a file
    // (all of them on success). An empty block opens the file that lines written at `time`
    // would go to, with the header of a new file, and writes no line. After Close() the block
    // is refused with error 1010.
    void WriteLines(time_t time, const char* data, std::uint32_t length, time_t hitTime, int kind,
                    std::uint32_t& written);

    // The pool's eviction request: closes the current file, and a file parked for a lazy
    // close, at once; true when the current file was open.
    bool ReleaseHandle();
    // The heartbeat's file check: closes the current file when its period has ended.
    void ReleaseRotatedHandle(time_t now);
    // The heartbeat's flush: closes a lazily closed file whose period time lies before `now`,
    // then flushes the current file when "bufferflushrate" seconds have passed.
    void FlushAndLazyClose(time_t now);

    // The explicit last step before destruction: takes the write lock, flushes and closes both
    // log files (busy files renamed; a file that closed itself on a failed write with lines
    // still unwritten is opened again to take them), and refuses every later write. Each file is handled even
    // when the other fails; failures are reported and the first is thrown on afterwards.
    // A second call does nothing.
    void Close();
    bool IsClosed();

    // Told of the lines that Close() drops because no file takes them (the disk still full at
    // the end): the controller's key and kind of write, the count of the lines dropped (header
    // lines not counted) and the failure. Called under the controller's write lock, so it may
    // take only locks that come after it. Set by the host before the first write; without one
    // the lines are dropped as before, reported only as the failure of the close.
    using DroppedLinesSink = void (*)(const std::string& key, int kind, std::uint64_t lines,
                                      const whException& failure);
    static void SetDroppedLinesSink(DroppedLinesSink sink);

    static void SetLogFileHeader(const char* text);
    // "#Remark: KRV-p" CR LF in front of the stored header, added once.
    static std::string GetLogFileHeader();
    // Forgets the header (tests only; not while other threads write).
    static void ResetHeaderForTesting();

    const std::string& GetKey() const { return m_key; }
    int GetSequence();
    // Opens tried, and writes that took the full way rather than only appending (tests and
    // diagnostics).
    std::uint64_t GetOpenTries();
    std::uint64_t GetFullWrites();

    // The write lock, for the pool's try-without-wait during eviction.
    vrxCriticalSection& GetWriteLock() { return m_writeLock; }

private:
    // After a Close() that failed: takes the lines still waiting (pending in either file, or
    // carried from a lost file) out of the files and tells the sink of them.
    void TellDroppedLines(const whException& failure) KRV_REQUIRES(m_writeLock);
    void WriteLocked(time_t time, const void* data, std::uint32_t length, time_t hitTime, int kind, bool report)
        KRV_REQUIRES(m_writeLock);
    // WriteLines's rules for the line of `length` bytes that starts a part of the block: the
    // file opened or rotated as Write would, and a new file's header written.
    void PrepareForLines(time_t time, std::uint32_t length, time_t hitTime) KRV_REQUIRES(m_writeLock);
    // Of the `length` bytes at `data` that a write just failed to write, the bytes of the whole
    // lines that stayed in the file.
    std::uint32_t LinesKeptByFailedWrite(const char* data, std::uint32_t length) KRV_REQUIRES(m_writeLock);
    // WriteLines's part of the block from `data` on that starts with `first` bytes (a line
    // that passed the rules) and goes to the current file in one write.
    std::uint32_t LinesThatFit(const char* data, std::uint32_t length, std::uint32_t first) KRV_REQUIRES(m_writeLock);
    // After a full write: notes when the next writes may skip the tests (see m_fast).
    void ArmFastPath() KRV_REQUIRES(m_writeLock);
    void CheckLogFile(time_t time, std::uint32_t length, time_t hitTime) KRV_REQUIRES(m_writeLock);
    // The stored header, with the "#Date:" line of a new file dated by its opening write. A file
    // that holds lines already takes it only when its last "#Fields:" line names other fields
    // (see vrxBaseFile::MarkHeader).
    void WriteHeader(time_t time, time_t hitTime) KRV_REQUIRES(m_writeLock);
    // After the current file was opened, or entered buffered mode, with lines in it: whether its
    // header is known to be this process's already.
    void HeadReopenedFile() KRV_REQUIRES(m_writeLock);
    bool TimePeriodRotate(time_t time) KRV_REQUIRES(m_writeLock);
    bool PeriodEnded(const struct tm& start, time_t time) const KRV_REQUIRES(m_writeLock);
    void RememberPeriod() KRV_REQUIRES(m_writeLock);
    void CloseLazyNamesake() KRV_REQUIRES(m_writeLock);
    bool SizeLimitReached(std::uint32_t length) KRV_REQUIRES(m_writeLock);
    bool MappedFileCannotTake(std::uint32_t length) KRV_REQUIRES(m_writeLock);
    // Opens the next file of the sequence; true when it did. When it cannot, the full file
    // stands in for it (see StandIn); thrown on only when no file opens.
    bool RotateBySize(time_t time, time_t hitTime) KRV_REQUIRES(m_writeLock);
    // Opens the file of `time`. When it cannot be made, the file that NewestFileOfKind gives
    // stands in for it; thrown on only when none opens.
    void OpenOrStandIn(time_t time) KRV_REQUIRES(m_writeLock);
    // The file named `name` takes the lines of the file whose open just failed: opened plain,
    // as of `time`, the failure reported once with its reason (`told` says where the lines go),
    // and the failed name tried again a second later. Throws when it cannot be opened either.
    void StandIn(const std::string& name, time_t time, const std::string& told) KRV_REQUIRES(m_writeLock);
    // The file that a stand-in took the lines of has opened (said when the stand-in was); the
    // stand-in itself, opened again under its own name, is no such file.
    void NextFileOpened() KRV_REQUIRES(m_writeLock);
    // The regular file of this key's names in its folder, other than `wanted`, which this
    // process may append to, of the latest period and sequence that the names give, never one
    // named for a period after `wanted`'s; or empty.
    std::string NewestFileOfKind(const std::string& wanted) KRV_REQUIRES(m_writeLock);
    // At most once a second: when the open file is no longer the one its name leads to (its
    // folder deleted, the file moved away), the lines not yet written leave it and the file is
    // opened again under its name (its folder made again), so that the writes after it are read.
    void FollowFileName(time_t time, time_t hitTime) KRV_REQUIRES(m_writeLock);
    // The writes of a second after `time` take the full way, where the name may be looked at.
    void NameCheckAfter(time_t time) KRV_REQUIRES(m_writeLock);
    // Writes the lines taken from a lost file into the current one, behind its header, once it
    // is open.
    void WriteCarried(time_t hitTime) KRV_REQUIRES(m_writeLock);
    // Throws when the file cannot be opened; the failure is kept for the writes of the next
    // second (see FailWhileOpenNotDue). The name is that of `time`, or `existing` when given.
    void Open(time_t time, const char* existing = nullptr) KRV_REQUIRES(m_writeLock);
    // After a failed open, until a second has passed: throws the kept failure to a line of the
    // failed file's period, so that the caller counts it as not written without a new try. A
    // line of another period goes on to its own file.
    void FailWhileOpenNotDue(time_t time) KRV_REQUIRES(m_writeLock);
    // The file of the period that `time` lies in could not be opened.
    void NoteOpenFailure(const whException& e, time_t time) KRV_REQUIRES(m_writeLock);
    // A file parked for lazy close keeps its descriptor: where the pool counts handles, the
    // file that follows it needs a handle of its own, or the parked one closes now.
    void CountParkedFile(bool parkedBefore) KRV_REQUIRES(m_writeLock);
    bool LazyFileOpen() KRV_REQUIRES(m_writeLock);
    bool CloseCurrent() KRV_REQUIRES(m_writeLock);
    // Makes the log folder of the current kind when it is missing, and reports what happened.
    void MakeDirectory(const std::string& directory) KRV_REQUIRES(m_writeLock);
    void InitializeStateInfo(time_t time, const std::string& directory) KRV_REQUIRES(m_writeLock);
    void EnterBufferedMode(time_t time) KRV_REQUIRES(m_writeLock);
    // Opens the file of a controller in buffered mode under a handle (waiting for one) and
    // writes what was collected; the file then stays open as any other.
    void LeaveBufferedMode(time_t time) KRV_REQUIRES(m_writeLock);
    void ComposeFileName(time_t time, const std::string& directory, vrxStringBuffer& name) KRV_REQUIRES(m_writeLock);
    // The part of the key's file names in front of the time.
    std::string NamePrefix() const KRV_REQUIRES(m_writeLock);
    // Whether the key is part of the file name; in the hosted model a name without it is
    // written by every key.
    bool KeyInName() const KRV_REQUIRES(m_writeLock);
    void BreakDown(time_t time, struct tm& out) const;
    void NoteExistingSize() KRV_REQUIRES(m_writeLock);
    const std::string& DirectoryOfKind() const KRV_REQUIRES(m_writeLock);
    int RotationRateOfKind() const KRV_REQUIRES(m_writeLock);

    // Fields below are guarded by m_writeLock, except the lazy file, which m_lazyLock guards.
    // The exchange of the two files takes both, write lock first; so the write lock alone
    // keeps the current file in place. The key, the limit and its switch are set at
    // construction and only read afterwards.
    std::string m_key;
    int m_sequence KRV_GUARDED_BY(m_writeLock);
    bool m_initialised KRV_GUARDED_BY(m_writeLock);
    bool m_closed KRV_GUARDED_BY(m_writeLock);
    std::unique_ptr<vrxLogFile> m_current KRV_GUARDED_BY(m_writeLock);
    std::unique_ptr<vrxLogFile> m_lazy KRV_GUARDED_BY(m_lazyLock);  // only with "uselazyfileclose"
    const bool m_lazyClose;  // "uselazyfileclose", read at construction: whether m_lazy exists
    int m_kind KRV_GUARDED_BY(m_writeLock);
    // Bytes a plain file already held when this process opened it: a file reopened after an
    // eviction or a restart keeps counting towards its limit from where it stood.
    std::uint64_t m_existingBytes KRV_GUARDED_BY(m_writeLock);
    // The current file held lines when it was opened (or entered buffered mode).
    bool m_reopenedWithData KRV_GUARDED_BY(m_writeLock) = false;
    // The header was written to the current file (or left out, as the file had it) since it
    // was opened.
    bool m_headerThisOpen KRV_GUARDED_BY(m_writeLock) = false;
    // The file this controller last headed, or found headed by the same fields.
    std::string m_headedFile KRV_GUARDED_BY(m_writeLock);
    std::uint64_t m_maxBytes;  // byte limit of "maxlogfilesize" (0 when "limitbysize" is off)
    bool m_limitBySize;        // "limitbysize", read with the limit at construction
    // Period of the last file opened, kept after it closes, to restart the sequence when the
    // next open falls in a later period.
    time_t m_lastPeriodTime KRV_GUARDED_BY(m_writeLock);
    struct tm m_lastPeriodTm KRV_GUARDED_BY(m_writeLock);
    // When the next write looks whether the open file is still the one its name leads to
    // (FollowFileName): from this second of the writes' own time, which the fast path does not
    // reach and which never moves back, and of the wall clock, so that a replay's quick seconds
    // do not look more often.
    time_t m_nextNameCheck KRV_GUARDED_BY(m_writeLock) = 0;
    time_t m_nextNameCheckWall KRV_GUARDED_BY(m_writeLock) = 0;
    // Lines taken out of a file that was lost, waiting for the file that replaces it.
    std::string m_carried KRV_GUARDED_BY(m_writeLock);
    // While another file stands in for the next one of the size sequence, of a new period or
    // of this process: the wall-clock second of the next try (0 when opens work), and whether
    // that was reported. m_standIn: the current file stands in for the file of its period.
    time_t m_nextTryAt KRV_GUARDED_BY(m_writeLock) = 0;
    bool m_standInReported KRV_GUARDED_BY(m_writeLock) = false;
    bool m_standIn KRV_GUARDED_BY(m_writeLock) = false;
    // The stand-in whose start was said, so that its end is said too; empty otherwise.
    std::string m_standInTold KRV_GUARDED_BY(m_writeLock);
    // errno of the last failed open of a log file.
    int m_openError KRV_GUARDED_BY(m_writeLock) = 0;
    // After a failed open: the monotonic millisecond from which an open is tried again (0 once
    // an open worked), the failure that the writes get until then, and the failed file's
    // period (its broken-down time, and the seconds known to lie in it).
    std::int64_t m_openRetryAtMs KRV_GUARDED_BY(m_writeLock) = 0;
    std::unique_ptr<whException> m_openFailure KRV_GUARDED_BY(m_writeLock);
    struct tm m_openFailedTm KRV_GUARDED_BY(m_writeLock) {};
    time_t m_openFailedFrom KRV_GUARDED_BY(m_writeLock) = 0;
    time_t m_openFailedUntil KRV_GUARDED_BY(m_writeLock) = 0;
    std::uint64_t m_openTries KRV_GUARDED_BY(m_writeLock) = 0;
    std::uint64_t m_fullWrites KRV_GUARDED_BY(m_writeLock) = 0;
    // The steady state that most writes find: the current file open in its period with its
    // header written, outside buffered mode. A write whose time lies within the seconds known
    // to belong to the period (m_fastFrom to m_fastUntil) and whose length fits into the room
    // left below the size limits (m_fastRoom) needs none of the tests of a full write and only
    // appends. Set after a full write; every other operation under the write lock clears it
    // before it touches the files, so that the next write runs the full tests again.
    bool m_fast KRV_GUARDED_BY(m_writeLock) = false;
    time_t m_fastFrom KRV_GUARDED_BY(m_writeLock) = 0;
    time_t m_fastUntil KRV_GUARDED_BY(m_writeLock) = 0;
    std::uint64_t m_fastRoom KRV_GUARDED_BY(m_writeLock) = 0;
    // Members rather than pointers, so that their calls are bound at compile time and inlined.
    vrxCriticalSection m_writeLock{0};
    vrxCriticalSection m_lazyLock{0};
};
