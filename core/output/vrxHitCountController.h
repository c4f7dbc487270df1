#pragma once
// The hit counter of one log-file key: a count and the first and last hit times in each of
// the two banks. Counting goes to the pool's current bank; a flush reads (and clears) the
// other one.
//
// Locks: every counter's counts are guarded by one class-wide lock, taken before the pool's
// bank lock (Increment reads the current bank while holding it). Nothing takes the class-wide
// lock while holding the bank lock.
#include <cstdint>
#include <ctime>
#include <string>

#include "vrxCriticalSection.h"

class vrxHitCountController {
public:
    explicit vrxHitCountController(const char* key);
    virtual ~vrxHitCountController();
    vrxHitCountController(const vrxHitCountController&) = delete;
    vrxHitCountController& operator=(const vrxHitCountController&) = delete;

    // Counts one logged hit in the current bank.
    void Increment(time_t hitTime);
    // The bank's count and its first and last hit times (0 = no hit); cleared when clear is set.
    std::uint32_t GetCounts(int bank, time_t* firstHit, time_t* lastHit, bool clear);
    // Puts counts taken with GetCounts back into the bank (a flush that could not write them),
    // merged with the hits counted there since.
    void RestoreCounts(int bank, std::uint32_t count, time_t firstHit, time_t lastHit);

    // Takes up to `hits` logged hits back out of the current bank (hits whose lines were lost
    // after all) and gives how many it took: the bank's count is all it can give, since the
    // other bank may have been written already.
    std::uint32_t Withdraw(std::uint32_t hits);

    const std::string& GetKey() const { return m_key; }

private:
    struct Bank {
        std::uint32_t count = 0;
        std::uint32_t firstHit = 0;  // seconds since 1970 UTC, 32-bit; 0 = no hit yet
        std::uint32_t lastHit = 0;
    };

    const std::string m_key;
    Bank m_banks[2] KRV_GUARDED_BY(s_lock);

    static vrxCriticalSection s_lock;
};
