#include "vrxCondition.h"

#include <atomic>

#include "Clock.h"
#include "Event.h"

namespace {

enum WaiterState {
    kWaiting = 0,
    kSignalled = 1,
    kFree = 2
};

struct Waiter {
    Waiter* next = this;
    Waiter* prev = this;
    int state = kFree;
    platform::Event event{false};  // auto reset, not set
};

// A circular doubly-linked list with a sentinel head.
struct WaiterList {
    Waiter head;
    bool Empty() const { return head.next == &head; }
    void PushBack(Waiter* w) {
        w->prev = head.prev;
        w->next = &head;
        head.prev->next = w;
        head.prev = w;
    }
    Waiter* PopFront() {
        if (Empty()) return nullptr;
        Waiter* w = head.next;
        Remove(w);
        return w;
    }
    static void Remove(Waiter* w) {
        w->prev->next = w->next;
        w->next->prev = w->prev;
        w->next = w->prev = w;
    }
    int Count() const {
        int n = 0;
        for (const Waiter* w = head.next; w != &head; w = w->next) ++n;
        return n;
    }
};

}  // namespace

struct vrxCondition::Shared {
    // The condition holds one reference and every thread inside Wait one more; the last to
    // let go frees the records, so a waiter that outlives the condition never uses freed memory.
    std::atomic<int> references{1};
    vrxCriticalSection lock;  // guards the three lists and the records' states
    WaiterList freeList KRV_GUARDED_BY(lock);
    WaiterList signalled KRV_GUARDED_BY(lock);
    WaiterList waiting KRV_GUARDED_BY(lock);

    ~Shared() {
        while (Waiter* w = freeList.PopFront()) delete w;
    }
    void Release() {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
};

vrxCondition::vrxCondition() : shared_(new Shared) {}

vrxCondition::~vrxCondition() {
    Shared* s = shared_;
    Broadcast();
    bool idle = false;
    for (int check = 0; check < 10 && !idle; ++check) {
        {
            vrxLockGuard guard(s->lock);
            idle = s->signalled.Empty() && s->waiting.Empty();
        }
        if (!idle) platform::SleepMs(50);
    }
    // A waiter that has not left yet (it may be waiting for its caller's lock) still needs its
    // record and the internal lock: the last waiter to leave frees them instead.
    s->Release();
}

int vrxCondition::Wait(vrxCriticalSection& lock, std::uint32_t timeoutMs) {
    Shared* s = shared_;
    s->references.fetch_add(1, std::memory_order_relaxed);
    Waiter* w;
    {
        vrxLockGuard guard(s->lock);
        w = s->freeList.PopFront();
        if (w == nullptr) {
            w = new Waiter;
        } else {
            w->event.Reset();  // a record that timed out while being signalled kept its event set
        }
        w->state = kWaiting;
        s->waiting.PushBack(w);
    }
    lock.Unlock();
    const bool woken = w->event.Wait(timeoutMs) == platform::WaitResult::Signaled;
    lock.Lock();
    {
        vrxLockGuard guard(s->lock);
        // Signalled or still waiting, the record sits in exactly one list; Remove unlinks it.
        WaiterList::Remove(w);
        w->state = kFree;
        s->freeList.PushBack(w);
    }
    s->Release();
    return woken ? 0 : -5;
}

int vrxCondition::Signal() {
    Shared* s = shared_;
    vrxLockGuard guard(s->lock);
    if (Waiter* w = s->waiting.PopFront()) {
        w->state = kSignalled;
        s->signalled.PushBack(w);
        w->event.Set();
    }
    return 0;
}

int vrxCondition::Broadcast() {
    Shared* s = shared_;
    vrxLockGuard guard(s->lock);
    while (Waiter* w = s->waiting.PopFront()) {
        w->state = kSignalled;
        s->signalled.PushBack(w);
        w->event.Set();
    }
    return 0;
}

int vrxCondition::GetWaiterCount() const {
    Shared* s = shared_;
    vrxLockGuard guard(s->lock);
    return s->waiting.Count() + s->signalled.Count();
}
