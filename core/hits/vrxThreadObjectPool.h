// Per-thread working objects of the request path: each worker thread gets its
// own object of each kind on first use, reuses it for every request, and the
// object is deleted when the thread ends (or on an explicit release).
#pragma once

#include <new>

#include "vrxCriticalSection.h"
#include "vrxTlsSlot.h"
#include "whException.h"

// The order in which a thread's objects are released when it ends: the
// request validator, then the visitor cookie, then the parameter map.
enum vrxThreadObjectReleaseOrder {
    VRX_RELEASE_REQUEST = 0,
    VRX_RELEASE_COOKIE = 1,
    VRX_RELEASE_PARSEMAP = 2,
    VRX_RELEASE_COUNT = 3,
};

// The non-template half: the thread-end hook shared by every pool.
class vrxThreadObjectPoolBase {
public:
    using ReleaseFn = void (*)();

    // Releases the calling thread's objects of every registered pool, in
    // release order. Runs by itself when a thread that made an object ends;
    // a host may also call it when a thread detaches from it.
    static void ReleaseThreadObjects();

protected:
    // Registers the pool's release for its place in the thread-end order.
    static void Register(vrxThreadObjectReleaseOrder order, ReleaseFn release);
    // Arms the thread-end hook for the calling thread (once per thread).
    static void ArmThreadEnd();
    // Throws 1026 for the pool.
    [[noreturn]] static void ThrowNoObject(const char* className, const char* methodName,
                                           const char* objectName);
};

// One pool: a per-thread slot holding the thread's T, and the lock that the
// release takes. Make returns a new T or null when memory is exhausted.
template <class T>
class vrxThreadObjectPool : private vrxThreadObjectPoolBase {
public:
    using MakeFn = T* (*)();

    vrxThreadObjectPool(const char* className, const char* methodName, const char* objectName,
                        vrxThreadObjectReleaseOrder order, ReleaseFn release, MakeFn make)
        : m_slot(true), m_lock(0), m_className(className), m_methodName(methodName),
          m_objectName(objectName), m_make(make) {
        Register(order, release);
    }

    // The calling thread's object, made on first use. Throws 1026 when it
    // cannot be made; the slot then stays empty and the next call tries again.
    T* Get() {
        if (T* existing = Peek()) return existing;
        T* made = m_make();
        if (made == nullptr) ThrowNoObject(m_className, m_methodName, m_objectName);
        if (m_slot.SetValue(made) != 0) {
            delete made;
            ThrowNoObject(m_className, m_methodName, m_objectName);
        }
        ArmThreadEnd();
        return made;
    }

    // The calling thread's object, or null when it has none.
    T* Peek() { return static_cast<T*>(m_slot.GetValue()); }

    // Deletes the calling thread's object, if any, and empties its slot.
    void ReleaseThread() {
        vrxLockGuard guard(&m_lock);
        if (T* existing = Peek()) {
            m_slot.SetValue(nullptr);
            delete existing;
        }
    }

private:
    vrxTlsSlot m_slot;
    vrxCriticalSection m_lock;  // taken only by ReleaseThread
    const char* m_className;
    const char* m_methodName;
    const char* m_objectName;
    MakeFn m_make;
};
