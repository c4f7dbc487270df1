/*
 * Counts how often each reason recurs and decides when a report is due, then hands due exceptions
 * to the exception controller. Each object keeps its own table of reasons under its own lock.
 * Every object is also pushed onto one process-wide list at construction, and that list is what
 * lets the tests' reset reach them all. Note decides the count, and ProcessException turns that
 * count into either the original exception or a rebuilt one with the count appended.
 */
#include "vrxRepeatReport.h"

#include <atomic>
#include <cstdio>

#include "vrxExceptionController.h"
#include "whException.h"

namespace {

// Head of the list of every object, newest first. Each object's m_next links to the one made
// before it.
std::atomic<vrxRepeatReport*> g_objects{nullptr};

}  // namespace

vrxRepeatReport::vrxRepeatReport(Clock::duration interval) : m_interval(interval) {
    // Lock-free push. When the exchange fails, compare_exchange_weak reloads the current head into
    // m_next, so the loop retries with an up-to-date link.
    m_next = g_objects.load(std::memory_order_relaxed);
    while (!g_objects.compare_exchange_weak(m_next, this, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

vrxRepeatReport::~vrxRepeatReport() {
    // Objects are meant to live for the process; one that ends (a test's) leaves the list.
    vrxRepeatReport* expected = this;
    // Fast case: this object is the head, so the head moves to the object made before it.
    if (g_objects.compare_exchange_strong(expected, m_next)) return;
    // Otherwise find the object that links to this one and splice this one out.
    for (vrxRepeatReport* object = g_objects.load(); object != nullptr; object = object->m_next) {
        if (object->m_next == this) {
            object->m_next = m_next;
            return;
        }
    }
}

void vrxRepeatReport::Forget() {
    platform::MutexLock<platform::Mutex> guard(m_lock);
    m_entries.clear();
}

void vrxRepeatReport::ForgetAllForTesting() {
    for (vrxRepeatReport* object = g_objects.load(std::memory_order_acquire); object != nullptr;
         object = object->m_next) {
        object->Forget();
    }
}

std::uint64_t vrxRepeatReport::Note(const std::string& reason, Clock::time_point now) {
    platform::MutexLock<platform::Mutex> guard(m_lock);
    auto found = m_entries.find(reason);
    if (found == m_entries.end()) {
        // Emptying the table makes every reason count as new again, so each one reports at once on
        // its next occurrence.
        if (m_entries.size() >= kMaxReasons) m_entries.clear();
        m_entries.emplace(reason, Entry{now, 0});
        return 1;
    }
    Entry& entry = found->second;
    // Example with the default 60 s interval: first at t=0 returns 1; t=10 and t=20 return 0 with
    // kept=2; t=70 makes kept=3, returns 3 and restarts the window from t=70.
    ++entry.kept;
    if (now - entry.lastReport < m_interval) return 0;
    const std::uint64_t count = entry.kept;
    entry.kept = 0;
    entry.lastReport = now;
    return count;
}

std::string vrxRepeatReport::ReasonOf(const whException& e, const vrxMethodContext& context) {
    // The reason is the message number, the throwing class::method, file:line and the catching
    // class::method, joined by newlines.
    return std::to_string(e.GetMessageNumber()) + '\n' + e.GetClassName() + "::" + e.GetMethodName() + '\n' +
           e.GetSourceFile() + ':' + std::to_string(e.GetSourceLine()) + '\n' + context.GetClassName() +
           "::" + context.GetMethodName();
}

void vrxRepeatReport::ProcessException(const whException& e, const vrxMethodContext& context, Clock::time_point now) {
    try {
        const std::uint64_t count = Note(ReasonOf(e, context), now);
        if (count == 0) return;
        if (count == 1) {
            vrxExceptionController::ProcessException(e, context);
            return;
        }
        // The rebuilt exception uses the finished-text constructor, so the count and the message
        // text are stored as they are and are never used as a format.
        const std::string text = e.GetMessage() + " (" + std::to_string(count) + " times since the last report)";
        const whException repeated(e.GetClassName().c_str(), e.GetMethodName().c_str(), e.GetSourceFile().c_str(),
                                   e.GetSourceLine(), e.GetMessageNumber(), text.c_str());
        vrxExceptionController::ProcessException(repeated, context);
    } catch (...) {
        std::fputs("Caught unknown exception in vrxRepeatReport::ProcessException()\n", stderr);
    }
}
