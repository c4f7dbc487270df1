// The calling thread's visitor cookie, made on first use and reused for every
// request of the thread; released when the thread ends or detaches.
#pragma once

class vrxCookie;

class vrxCookiePool {
public:
    // The thread's cookie (1026 when it cannot be made; the next call tries again).
    // Its user clears it per request.
    static vrxCookie* GetCookie();
    // Deletes the calling thread's cookie, if it has one.
    static void ReleaseThreadCookie();
};
