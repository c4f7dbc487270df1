#pragma once
// Keeps a failure that repeats from flooding the audit file: the first occurrence of a reason
// is reported at once, later ones at most once per interval (a minute unless told otherwise),
// each report carrying the count of occurrences since the last one. A reason is whatever the
// caller names it by; for exceptions, the message number and the place that raised and caught
// it, so that one failing file among thousands of sites does not make thousands of reasons.
//
// Lock: the object's lock guards the table of reasons; a report is written after it is let go.
// The list of every object (for the tests' reset) is pushed without a lock and never shrinks:
// the owners keep their objects for the whole process.
// One object serves any number of threads; an owner usually keeps one static object per
// family of failures.
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "ThreadSafety.h"

class whException;
class vrxMethodContext;

class vrxRepeatReport {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDefaultInterval{60};

    explicit vrxRepeatReport(Clock::duration interval = kDefaultInterval);
    ~vrxRepeatReport();
    vrxRepeatReport(const vrxRepeatReport&) = delete;
    vrxRepeatReport& operator=(const vrxRepeatReport&) = delete;

    // Counts one occurrence of `reason`. Gives 0 when it is not to be reported now; otherwise
    // the occurrences the report stands for: 1 for the first, or this one and those kept
    // back since the last report.
    std::uint64_t Note(const std::string& reason, Clock::time_point now = Clock::now());

    // Counts the exception under its reason and, when due, reports it through the exception
    // controller in the audit log's usual form; a repeat's message ends with
    // " (N times since the last report)". Never throws.
    void ProcessException(const whException& e, const vrxMethodContext& context, Clock::time_point now = Clock::now());

    // The reason an exception is counted under.
    static std::string ReasonOf(const whException& e, const vrxMethodContext& context);

    // Forgets every reason of this object, or of every object made so far (tests only, so that
    // each case starts with its first report).
    void Forget();
    static void ForgetAllForTesting();

private:
    struct Entry {
        Clock::time_point lastReport{};
        std::uint64_t kept = 0;  // occurrences since the last report
    };
    // Reasons are few (places in the code); the table is emptied should it ever grow past this.
    static constexpr std::size_t kMaxReasons = 4096;

    const Clock::duration m_interval;
    platform::Mutex m_lock;
    std::unordered_map<std::string, Entry> m_entries KRV_GUARDED_BY(m_lock);
    vrxRepeatReport* m_next = nullptr;  // the objects made earlier; set at construction
};
