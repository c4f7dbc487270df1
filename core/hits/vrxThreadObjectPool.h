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
    // Deletes one object of the pool and empties the pool's slot.
    using DisposeFn = void (*)(void* object);

    // Releases the calling thread's objects of every pool, in release order.
    // Runs by itself when a thread that made an object ends; a host may also
    // call it when a thread detaches from it.
    static void ReleaseThreadObjects();

protected:
    // Registers the pool's disposal for its place in the thread-end order. Throws 1010 when
    // another pool (another disposal) holds the place already.
    static void Register(vrxThreadObjectReleaseOrder order, DisposeFn dispose);
    // Notes the calling thread's object of a pool (null when released), so
    // that the thread's end can release it. False when the note cannot be
    // kept (memory exhausted).
    static bool NoteThreadObject(vrxThreadObjectReleaseOrder order, void* object);
    // Throws 1026 for the pool.
    [[noreturn]] static void ThrowNoObject(const char* className, const char* methodName, const char* objectName);
};

// One pool: a per-thread slot holding the thread's T, and the lock that the
// release takes. Make returns a new T or null when memory is exhausted;
// Dispose is the pool's own DisposeFn (it calls Dispose on the pool).
template <class T>
class vrxThreadObjectPool : private vrxThreadObjectPoolBase {
public:
    using MakeFn = T* (*)();

    // Out of line and cold: a pool is built once, and its getter, which every hit calls, stays
    // small enough to be inlined.
    [[gnu::noinline, gnu::cold]] vrxThreadObjectPool(const char* className, const char* methodName,
                                                     const char* objectName, vrxThreadObjectReleaseOrder order,
                                                     DisposeFn dispose, MakeFn make)
        : m_slot(true),
          m_lock(0),
          m_className(className),
          m_methodName(methodName),
          m_objectName(objectName),
          m_order(order),
          m_make(make) {
        Register(order, dispose);
    }

    // The calling thread's object, made on first use. Throws 1026 when it
    // cannot be made; the slot then stays empty and the next call tries again.
    T* Get() {
        if (T* existing = Peek()) [[likely]] {
            return existing;
        }
        return MakeForThread();
    }

    // The calling thread's object, or null when it has none.
    T* Peek() { return static_cast<T*>(m_slot.GetValue()); }

    // Deletes the calling thread's object, if any, and empties its slot.
    void ReleaseThread() {
        vrxLockGuard guard(&m_lock);
        if (T* existing = Peek()) {
            m_slot.SetValue(nullptr);
            NoteThreadObject(m_order, nullptr);
            delete existing;
        }
    }

    // For the pool's DisposeFn at thread end: deletes the object that the
    // thread noted (its slot may already have been emptied by the system).
    void Dispose(void* object) {
        vrxLockGuard guard(&m_lock);
        m_slot.SetValue(nullptr);
        delete static_cast<T*>(object);
    }

private:
    // Get's way on the thread's first use, out of line.
    [[gnu::noinline, gnu::cold]] T* MakeForThread() {
        T* made = m_make();
        if (made == nullptr) ThrowNoObject(m_className, m_methodName, m_objectName);
        if (!NoteThreadObject(m_order, made) || m_slot.SetValue(made) != 0) {
            NoteThreadObject(m_order, nullptr);
            delete made;
            ThrowNoObject(m_className, m_methodName, m_objectName);
        }
        return made;
    }

    vrxTlsSlot m_slot;
    vrxCriticalSection m_lock;  // taken by ReleaseThread and Dispose
    const char* m_className;
    const char* m_methodName;
    const char* m_objectName;
    vrxThreadObjectReleaseOrder m_order;
    MakeFn m_make;
};
