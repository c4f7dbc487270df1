// The generator of new KRV IDs, shared by the console generator and the COM ID server.
// Like the format checks it builds on, it uses the standard library and the system only
// (no configuration, no debug log), so that the COM server can link the two files alone.
//
// An ID is "krv", 11 base-36 digits of A, 11 of B, "_" and the lower-case check code:
//   A = L * 2^32 + (M << 22 | (R & 0xFFFF) << 6 | C)
//   B = ((S + 60 * Z) mod 2^32) * 2^32 + H
// with L and H the first network adapter's address (bytes 0-3 and 4-5, little-endian), S
// and M the time in seconds and milliseconds, Z the zone in minutes west of UTC, R a
// pseudo-random number and C a six-bit counter of the process. Each value is written least
// significant digit first, so only its value modulo 36^11 shows.
//
// Lock: one process-wide generator lock covers the time reading, the counter, the wait for
// the clock after the counter wraps and the pseudo-random draw, so that no two IDs of a
// process share a time reading and a counter value, whichever threads ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A time reading as the IDs carry it.
struct vrxKRVIdTime {
    std::int64_t seconds = 0;          // since 1970-01-01 00:00 UTC
    std::uint16_t milliseconds = 0;    // 0 to 999
    std::int16_t zoneMinutesWest = 0;  // the system's standard-time zone, minutes west of UTC
};

// What sets an ID apart from the others of its machine: the time reading, the pseudo-random
// number and the counter value it takes.
struct vrxKRVIdStamp {
    vrxKRVIdTime time;
    std::uint32_t random = 0;
    std::uint32_t counter = 0;  // 0 to 63
};

// One adapter that has an address: its 1-based position in the enumeration and its adapter
// number (on this system the network interface index) in decimal.
struct vrxAdapterEntry {
    std::int32_t number = 0;
    std::string text;
};

// Writes a new 30-character ID and its NUL into buffer; an empty text when size is 30 or
// less (nothing when size is 0). Never fails otherwise: an unreadable adapter gives a zero
// address. Thread-safe.
void GenerateKRVId(char* buffer, std::size_t size);

// The stamp of the next ID, under the generator lock: the time, the counter value (advanced
// for the next caller) and a pseudo-random number. When the counter comes back to 0 it waits,
// holding the lock, until the clock has moved past the reading taken, so no two stamps of a
// process share a time and a counter. Seeds the pseudo-random numbers and reads the zone once
// per process (again in a child forked after that).
vrxKRVIdStamp NextKRVIdStamp();

// The formatting alone: the same inputs always give the same ID. An empty text when size is
// 30 or less. Only the low 10 bits of the milliseconds and the low 6 of the counter are used.
void FormatKRVId(char* buffer, std::size_t size, std::uint32_t addressLow, std::uint16_t addressHigh,
                 const vrxKRVIdTime& time, std::uint32_t random, std::uint32_t counter);

// The interfaces, in interface-index order, that are not loopback and have a non-zero 6-byte
// hardware address. False, with list untouched, when the interfaces cannot be read.
bool EnumerateAdapters(std::vector<vrxAdapterEntry>& list);
// True when the interface with this index has a non-zero 6-byte address and is not loopback.
bool AdapterHasAddress(int adapterNumber);
// The text of the first adapter of the list; empty when there is none; untouched when the
// interfaces cannot be read.
void GetFirstAdapterNumber(std::string& text);
// Zeroes the first 6 bytes of out (when it has that many), then fills them with the address
// of the interface whose index the text holds (an empty text reads as 0) and gives 0; gives
// -1 when out has fewer than 6 bytes or the interface has no 6-byte address.
int GetAdapterAddress(const char* adapterNumber, unsigned char* out, std::size_t size);
