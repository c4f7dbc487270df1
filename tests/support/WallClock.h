#pragma once
// Readings of the wall clock for tests that compare a time the code under test took with their
// own. time() reads a coarse clock, which still shows the last second for up to a tick after
// the precise one (clock_gettime, gettimeofday, a server's request time) has moved on: a time
// taken between two readings lies from SecondBefore() to SecondAfter(), whichever clock took it.
#include <ctime>

namespace krvtest {

// The earliest second that any clock of the system shows now.
inline time_t SecondBefore() {
    const time_t coarse = std::time(nullptr);
    timespec precise{};
    clock_gettime(CLOCK_REALTIME, &precise);
    return coarse < precise.tv_sec ? coarse : precise.tv_sec;
}

// The latest second that any clock of the system shows now.
inline time_t SecondAfter() {
    timespec precise{};
    clock_gettime(CLOCK_REALTIME, &precise);
    const time_t coarse = std::time(nullptr);
    return coarse > precise.tv_sec ? coarse : precise.tv_sec;
}

}  // namespace krvtest
