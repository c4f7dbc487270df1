// The calling thread's request validator, made on first use and reused for
// every request of the thread; released when the thread ends or detaches.
#pragma once

class vrxRequest;

class vrxRequestPool {
public:
    // The thread's validator (1026 when it cannot be made; the next call tries again).
    // Its user resets it per request.
    static vrxRequest* GetRequest();
    // Deletes the calling thread's validator, if it has one.
    static void ReleaseThreadRequest();
};
