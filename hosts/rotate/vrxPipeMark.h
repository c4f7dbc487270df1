#pragma once
// The mark that the rotators of one pipe leave each other: whether the rotator reading the
// pipe has taken the start of a line whose end is still in the pipe. httpd starts a new
// rotator on the same pipe when one dies; killed, the old one takes that start along, and the
// new one's input then begins with the rest of a line, which it must drop rather than write
// as a line. Nothing else can tell that rest from a whole line: lines of another field set
// (krv.cfg changed, the children not yet restarted) or of another writer look the same.
//
// The mark is a file of one byte ("1": inside a line, "0": at a line's start) in the audit
// folder, named after the pipe's device and inode ("krv.pipe.<dev>.<ino>"), so that only a
// rotator on the same pipe finds it; at the end of the input the pipe is gone, and so is its
// mark. The file is mapped, so that setting it is a store, which a kill leaves in the file:
// the rotator sets it to "inside" before every read, whose end it cannot know, and to what
// the read gave right after. A kill during the read thus leaves "inside", and the successor
// drops its first line, rather than write the rest of one as a line. Where the file cannot be
// mapped it is written only when the state changes, and a read that a kill ends leaves the
// state of before it.
//
// No lock: the rotator's one thread owns it.
#include <string>

class vrxPipeMark {
public:
    vrxPipeMark() = default;
    ~vrxPipeMark();
    vrxPipeMark(const vrxPipeMark&) = delete;
    vrxPipeMark& operator=(const vrxPipeMark&) = delete;

    // Opens (or makes, mode 0600) the mark of the pipe at standard input in `folder`, and
    // reads what a rotator before this one left there. False, with the reason in `why`, when
    // standard input is no pipe or the file cannot be kept: the rotator then has no mark.
    bool Open(const std::string& folder, std::string& why);
    bool IsOpen() const { return m_fd >= 0; }
    // Whether a rotator before this one on the same pipe held the start of a line when it
    // ended: the input then begins inside that line.
    bool BeganInsideALine() const { return m_began; }
    // Records whether the next byte of the pipe lies inside a line; without the mapping, writes
    // only on a change.
    void Set(bool inside);
    // A read is about to consume bytes whose end is not known yet: "inside" where that is a
    // store (the mapping), nothing otherwise.
    void Reading();
    // The input ended: the pipe is gone, and its mark with it.
    void Remove();

    // The name of the mark of the pipe `device`/`inode` in `folder`.
    static std::string NameOf(const std::string& folder, unsigned long long device, unsigned long long inode);

private:
    int m_fd = -1;
    // The mark's byte, mapped from the file; null where it could not be mapped.
    volatile char* m_byte = nullptr;
    std::string m_path;
    bool m_began = false;
    bool m_inside = false;
};
