#pragma once
// Plain files written with write calls. Every such write of the core goes through here, so
// that a test can make one fail part-way (a partial write followed by an error), which a real
// device shows only when a disk fills or a descriptor goes bad at the wrong moment.
#include <cstddef>
#include <cstdio>

namespace platform {

// The errno of an open refused because the name leads to something other than a regular file
// and other than a folder (a FIFO, a socket, a device); a folder gives EISDIR, as the system
// does. Outside the system's own numbers.
constexpr int kErrorNotRegularFile = 0x10000;

// Opens a file (to write to, or to read) with the open call's flags and mode, without ever waiting on what
// stands at the name: a FIFO that nobody reads, a device or a socket is refused (errno
// kErrorNotRegularFile), and so is a folder (EISDIR); nothing but a regular file is opened.
// The descriptor is blocking again when returned; -1 with errno set on failure.
int OpenRegularFile(const char* path, int flags, unsigned mode);

// The stream of fopen's `mode` ("r", "w", "a", each with or without "+") on the file at `path`,
// opened as OpenRegularFile opens it, and close-on-exec: a program the host starts must not
// inherit it. Null with errno set (EINVAL for another mode).
std::FILE* OpenRegularStream(const char* path, const char* mode);

// Process-wide, off until set: a process that runs as root among folders that other users may
// write (the rotator, started as root with no user to become) opens no file through a link and
// none in such a folder. With it on, OpenRegularFile follows no link at the name's last part
// (ELOOP), and refuses a name whose folder is a link (ELOOP), or is not root's, or may be
// written by its group or others (EPERM). Set once, before any other thread runs.
void SetRefuseUnsafeFolders(bool refuse);
bool RefusesUnsafeFolders();
// Whether OpenRegularFile may open a file at `path` as far as its folder goes: always true
// with the switch off; false with errno set (as above) otherwise.
bool FolderIsSafe(const char* path);

// One write call: the count written (which may be short), or -1 with errno set.
long long WriteSome(int fd, const void* data, std::size_t length);

// Lets `bytes` more bytes through WriteSome (a write that would pass that mark is cut short at
// it), then fails the next call once with `error`; a negative `bytes` turns it off.
void FailWritesAfter(long long bytes, int error);

}  // namespace platform
