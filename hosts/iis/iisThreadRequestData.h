#pragma once
// The per-thread holder of the IIS request records: each worker thread of the server gets its
// own iisRequestData on its first notification and keeps it until the thread ends. The slot
// and the lock are built when the filter library loads and go when it unloads.
//
// When a thread ends, the slot's cleanup frees the thread's working objects in the order the
// core expects (request validator, visitor cookie, parameter map, then the record), taking the
// holder's lock while it deletes the record; this stands in for the detach notification a
// thread gives a loaded module on the server's own platform.
class iisRequestData;

// The calling thread's record, built on its first call; null when it cannot be built (memory
// exhausted), in which case the next call tries again. Takes no lock.
iisRequestData* GetThreadRequestData();

// Under the holder's lock, deletes the calling thread's record, if any, and empties its slot.
void ReleaseThreadRequestData();
