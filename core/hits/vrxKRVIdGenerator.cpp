/*
 * Builds KRV IDs from a 6-byte hardware address, a time reading, a pseudo-random number and a
 * six-bit counter, and reads the system's link-layer interfaces to pick that address.
 * GenerateKRVId reads the interfaces without the lock, takes a stamp from NextKRVIdStamp under the
 * process-wide GeneratorState mutex, then hands everything to FormatKRVId. FormatKRVId is pure: it
 * packs the inputs into two 64-bit values, writes them in base 36 and appends the check code from
 * vrxKRVIdFormat. The pseudo-random sequence and the zone offset are set up again whenever the
 * process id differs from the one they were seeded in.
 */
#include "vrxKRVIdGenerator.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include "ThreadSafety.h"
#include "vrxKRVIdFormat.h"

namespace {

// Lower-case base-36 digits; each digit is kDigits[value % 36].
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// 36^11 is about 1.3e17, below 2^64 (about 1.8e19), so the top bits of a 64-bit value do not show
// in the ID.
constexpr std::size_t kDigitsPerValue = 11;
constexpr std::size_t kAddressSize = 6;
// Field widths in A's low half: 10 millisecond bits, 16 random bits and 6 counter bits fill
// exactly 32.
constexpr std::uint32_t kCounterMask = 0x3F;       // six bits
constexpr std::uint32_t kMillisecondMask = 0x3FF;  // ten bits
constexpr std::uint32_t kRandomMask = 0xFFFF;

struct Interface {
    int index = 0;
    bool loopback = false;
    std::size_t addressLength = 0;
    // Stays all zero unless the hardware address is exactly 6 bytes long.
    unsigned char address[kAddressSize] = {};
};

// One reading of the system's interfaces (their link-layer entries), sorted by index.
bool ReadInterfaces(std::vector<Interface>& out) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return false;
    std::vector<Interface> found;
    for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
        // Only AF_PACKET entries carry the hardware address and interface index; entries of other
        // address families are skipped.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        Interface entry;
        entry.index = link->sll_ifindex;
        entry.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        entry.addressLength = link->sll_halen;
        if (entry.addressLength == kAddressSize) std::memcpy(entry.address, link->sll_addr, kAddressSize);
        found.push_back(entry);
    }
    ::freeifaddrs(all);
    // The stable sort followed by unique keeps, for each index, the first entry in getifaddrs
    // order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Interface& x, const Interface& y) { return x.index < y.index; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Interface& x, const Interface& y) { return x.index == y.index; }),
                found.end());
    out = std::move(found);
    return true;
}

bool HasAddress(const Interface& entry) {
    // Loopback, wrong-length and all-zero addresses all count as no address.
    if (entry.loopback || entry.addressLength != kAddressSize) return false;
    return std::any_of(entry.address, entry.address + kAddressSize, [](unsigned char b) { return b != 0; });
}

const Interface* FindInterface(const std::vector<Interface>& all, int index) {
    for (const Interface& entry : all) {
        if (entry.index == index) return &entry;
    }
    return nullptr;
}

// Least significant digit first: 37 gives "11000000000".
void WriteBase36(std::uint64_t value, char* out) {
    for (std::size_t k = 0; k < kDigitsPerValue; ++k) {
        out[k] = kDigits[value % 36];
        value /= 36;
    }
}

vrxKRVIdTime ReadTime(std::int16_t zoneMinutesWest) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    vrxKRVIdTime t;
    t.seconds = now.tv_sec;
    // tv_nsec / 1000000 lies between 0 and 999.
    t.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    t.zoneMinutesWest = zoneMinutesWest;
    return t;
}

// The process-wide state of the generator, all of it guarded by mutex.
struct GeneratorState {
    platform::Mutex mutex;
    std::uint32_t counter KRV_GUARDED_BY(mutex) = 0;  // 0 when the process starts, so its first ID waits for a tick
    std::mt19937 random KRV_GUARDED_BY(mutex);        // seeded once per process
    pid_t seededFor KRV_GUARDED_BY(mutex) = 0;        // the process the random sequence was seeded in; 0: not yet
    std::int16_t zoneMinutesWest KRV_GUARDED_BY(mutex) = 0;
};

// A function-local static, built on first use; since C++11 that construction is thread-safe.
GeneratorState& State() {
    static GeneratorState state;
    return state;
}

// Seeds from the kernel's random source, so that two processes (or a process and the child
// it forked) that generate in the same millisecond still draw different numbers. Should the
// source fail, the time, the process id and an address still set processes apart.
void Seed(GeneratorState& state) KRV_REQUIRES(state.mutex) {
    std::uint32_t words[4] = {};
    const ssize_t got = ::getrandom(words, sizeof words, GRND_NONBLOCK);
    // A short read also takes this path; the XOR keeps whatever bytes the read did fill.
    if (got != static_cast<ssize_t>(sizeof words)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        words[0] ^= static_cast<std::uint32_t>(now.tv_nsec);
        words[1] ^= static_cast<std::uint32_t>(now.tv_sec);
        words[2] ^= static_cast<std::uint32_t>(::getpid());
        words[3] ^= static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&state));
    }
    std::seed_seq sequence(std::begin(words), std::end(words));
    state.random.seed(sequence);
    // NextKRVIdStamp compares this with getpid(), so a forked child reseeds rather than repeat its
    // parent's numbers.
    state.seededFor = ::getpid();
    ::tzset();
    // ::timezone is in seconds west of UTC: a zone one hour east gives -3600, stored as -60.
    state.zoneMinutesWest = static_cast<std::int16_t>(::timezone / 60);
}

bool Later(const vrxKRVIdTime& t2, const vrxKRVIdTime& t1) {
    return t2.seconds > t1.seconds || t2.milliseconds > t1.milliseconds;
}

}  // namespace

void FormatKRVId(char* buffer, std::size_t size, std::uint32_t addressLow, std::uint16_t addressHigh,
                 const vrxKRVIdTime& time, std::uint32_t random, std::uint32_t counter) {
    // A null or zero-size buffer is left untouched; any other buffer gets an empty text first, so
    // too small a size still leaves a valid string.
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    if (size <= KRVID_LENGTH) return;
    const std::uint32_t lowHalf =
        ((time.milliseconds & kMillisecondMask) << 22) | ((random & kRandomMask) << 6) | (counter & kCounterMask);
    const std::uint64_t a = (static_cast<std::uint64_t>(addressLow) << 32) | lowHalf;
    const auto shifted =
        static_cast<std::uint32_t>(time.seconds + 60 * static_cast<std::int64_t>(time.zoneMinutesWest));
    const std::uint64_t b = (static_cast<std::uint64_t>(shifted) << 32) | addressHigh;

    // Positions 0-2 "krv", 3-13 A, 14-24 B, 25 "_", 26-29 the check code, 30 the NUL.
    char id[KRVID_LENGTH + 1];
    std::memcpy(id, "krv", 3);
    WriteBase36(a, id + 3);
    WriteBase36(b, id + 3 + kDigitsPerValue);
    id[25] = '_';
    // The code is computed over positions 0-24, so they must be written first; with size 5 it
    // fills 26-29 and puts the NUL at 30.
    MakeKRVIdCheckCode(id, id + 26, KRVID_CHECK_CODE_SIZE);
    // Copies all 31 bytes, NUL included; the earlier size check guarantees they fit.
    std::memcpy(buffer, id, KRVID_LENGTH + 1);
}

bool EnumerateAdapters(std::vector<vrxAdapterEntry>& list) {
    std::vector<Interface> all;
    if (!ReadInterfaces(all)) return false;
    std::vector<vrxAdapterEntry> adapters;
    for (std::size_t j = 0; j < all.size(); ++j) {
        // j + 1 counts every interface in the sorted list, loopback and addressless ones included,
        // so the numbers can have gaps.
        if (HasAddress(all[j])) adapters.push_back({static_cast<std::int32_t>(j + 1), std::to_string(all[j].index)});
    }
    list = std::move(adapters);
    return true;
}

bool AdapterHasAddress(int adapterNumber) {
    std::vector<Interface> all;
    if (!ReadInterfaces(all)) return false;
    // The argument is matched against the interface index, not against a list number.
    const Interface* entry = FindInterface(all, adapterNumber);
    return entry != nullptr && HasAddress(*entry);
}

void GetFirstAdapterNumber(std::string& text) {
    std::vector<vrxAdapterEntry> list;
    // Returning here leaves text unchanged when the interfaces cannot be read.
    if (!EnumerateAdapters(list)) return;
    text = list.empty() ? std::string() : list.front().text;
}

int GetAdapterAddress(const char* adapterNumber, unsigned char* out, std::size_t size) {
    if (out == nullptr || size < kAddressSize) return -1;
    std::memset(out, 0, kAddressSize);
    // atoi gives 0 for an empty or non-numeric text, and 0 is then looked up like any other index.
    const int index = adapterNumber != nullptr ? std::atoi(adapterNumber) : 0;
    std::vector<Interface> all;
    if (!ReadInterfaces(all)) return -1;
    const Interface* entry = FindInterface(all, index);
    // On this failure the zeros written above stay in out.
    if (entry == nullptr || entry->addressLength != kAddressSize) return -1;
    std::memcpy(out, entry->address, kAddressSize);
    return 0;
}

vrxKRVIdStamp NextKRVIdStamp() {
    GeneratorState& state = State();
    platform::MutexLock lock(state.mutex);
    if (state.seededFor != ::getpid()) Seed(state);
    vrxKRVIdStamp stamp;
    stamp.time = ReadTime(state.zoneMinutesWest);
    stamp.counter = state.counter;
    // Hands out the current value and advances modulo 64, so 63 is followed by 0.
    state.counter = (stamp.counter + 1) & kCounterMask;
    // After every 64 IDs wait, still holding the lock, until the clock has moved: the next 63
    // IDs, from any thread, then carry a later time than every ID before them.
    if (stamp.counter == 0) {
        vrxKRVIdTime later;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            later = ReadTime(state.zoneMinutesWest);
        } while (!Later(later, stamp.time));
    }
    // Drawn after any wait and still under the lock, so each stamp takes the next number of the
    // one shared sequence.
    stamp.random = static_cast<std::uint32_t>(state.random());
    return stamp;
}

void GenerateKRVId(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    if (size <= KRVID_LENGTH) {
        buffer[0] = '\0';
        return;
    }
    // The adapter is read afresh for every ID, outside the lock: it touches no shared state.
    std::string adapter;
    GetFirstAdapterNumber(adapter);
    unsigned char address[kAddressSize] = {};
    GetAdapterAddress(adapter.c_str(), address, sizeof address);
    // Little-endian: address bytes 01 02 03 04 05 06 give low 0x04030201 and high 0x0605.
    const std::uint32_t low = static_cast<std::uint32_t>(address[0]) | static_cast<std::uint32_t>(address[1]) << 8 |
                              static_cast<std::uint32_t>(address[2]) << 16 |
                              static_cast<std::uint32_t>(address[3]) << 24;
    const auto high = static_cast<std::uint16_t>(address[4] | address[5] << 8);

    // Taken after the adapter reads, so the lock is held only while the stamp is made.
    const vrxKRVIdStamp stamp = NextKRVIdStamp();
    FormatKRVId(buffer, size, low, high, stamp.time, stamp.random, stamp.counter);
}
