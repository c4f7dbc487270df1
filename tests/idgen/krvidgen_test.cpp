// The KRV ID generator: the formatting of the two values, the adapter address read from the
// system's interfaces (checked against /sys/class/net), and the IDs of one process, of several
// threads and of a forked child, read back field by field.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "KRVIdFields.h"
#include "WallClock.h"
#include "vrxKRVIdFormat.h"
#include "vrxKRVIdGenerator.h"

using namespace idgentest;

namespace {

// Fills a buffer of size bytes with 'x', runs FormatKRVId, and returns the text up to the first
// NUL. The default of 31 is the smallest size BufferSizes accepts: 30 characters and the
// terminator.
std::string Format(std::uint32_t low, std::uint16_t high, const vrxKRVIdTime& t, std::uint32_t random,
                   std::uint32_t counter, std::size_t size = 31) {
    std::vector<char> buffer(size, 'x');
    FormatKRVId(buffer.data(), buffer.size(), low, high, t, random, counter);
    return std::string(buffer.data());
}

// The buffer starts zeroed, so a generator that writes nothing yields an empty string.
std::string Generate() {
    char id[256] = {};
    GenerateKRVId(id, sizeof id);
    return id;
}

// Appends the code MakeKRVIdCheckCode derives from the given prefix, giving the whole ID the
// formatter is expected to produce.
std::string WithCheckCode(const std::string& first25) {
    char code[KRVID_CHECK_CODE_SIZE];
    MakeKRVIdCheckCode(first25.c_str(), code, sizeof code);
    return first25 + code;
}

// What the generator should find: from /sys, the interfaces by index that are not loopback
// and have a non-zero 6-byte address, with that address.
struct SysAdapter {
    int index;
    unsigned char address[6];
};

// Reads each entry under /sys/class/net. flags is hex, and address must be the 17-character
// "xx:xx:xx:xx:xx:xx" form. Sorting by ifindex lets the list be compared position by position with
// EnumerateAdapters.
std::vector<SysAdapter> SysAdapters() {
    std::vector<SysAdapter> found;
    for (const auto& dir : std::filesystem::directory_iterator("/sys/class/net")) {
        auto read = [&](const char* name) {
            std::ifstream in(dir.path() / name);
            std::string text;
            std::getline(in, text);
            return text;
        };
        const unsigned flags = static_cast<unsigned>(std::stoul(read("flags"), nullptr, 16));
        const std::string mac = read("address");
        SysAdapter a{std::stoi(read("ifindex")), {}};
        if ((flags & 0x8) != 0 || mac.size() != 17) continue;  // IFF_LOOPBACK; not "xx:xx:xx:xx:xx:xx"
        for (int i = 0; i < 6; ++i)
            a.address[i] = static_cast<unsigned char>(std::stoul(mac.substr(i * 3, 2), nullptr, 16));
        if (std::all_of(a.address, a.address + 6, [](unsigned char b) { return b == 0; })) continue;
        found.push_back(a);
    }
    std::sort(found.begin(), found.end(), [](const SysAdapter& x, const SysAdapter& y) { return x.index < y.index; });
    return found;
}

// Packs the first adapter's six bytes little-endian into the two formatter inputs. Bytes 01 02 03
// 04 05 06 give low 0x04030201 and high 0x0605, the same values LowHalf and ShiftedSeconds take to
// undo the modulo.
std::pair<std::uint32_t, std::uint16_t> FirstAddress() {
    std::string text;
    GetFirstAdapterNumber(text);
    unsigned char address[6] = {};
    GetAdapterAddress(text.c_str(), address, sizeof address);
    return {static_cast<std::uint32_t>(address[0] | address[1] << 8 | address[2] << 16) |
                static_cast<std::uint32_t>(address[3]) << 24,
            static_cast<std::uint16_t>(address[4] | address[5] << 8)};
}

// The time reading and counter that an ID of this process carries.
using Stamp = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;  // shifted seconds, ms, counter

Stamp StampOf(const std::string& id) {
    // The address is looked up once per process, since every ID of this process carries the same
    // adapter.
    static const auto [low, high] = FirstAddress();
    const KRVIdFields f = Parse(id);
    // The tuple is the set key for checking that no two IDs share a time reading and a counter.
    return {ShiftedSeconds(f, high), Milliseconds(f, low), Counter(f)};
}

}  // namespace

TEST(KRVIdFormatting, BufferSizes) {
    const vrxKRVIdTime t{1083632523, 5, 0};
    // A 30-byte buffer is one byte short of 30 characters plus NUL, so the formatter writes only
    // an empty string.
    EXPECT_EQ(Format(1, 2, t, 3, 4, 30), "");
    EXPECT_EQ(Format(1, 2, t, 3, 4, 1), "");
    EXPECT_EQ(Format(1, 2, t, 3, 4, 31).size(), 30u);
    char untouched = 'x';
    // A size of 0 must not write even the terminator.
    FormatKRVId(&untouched, 0, 1, 2, t, 3, 4);
    EXPECT_EQ(untouched, 'x');

    char small[31] = "unchanged";
    // GenerateKRVId follows the same rule: a too-small buffer becomes an empty string rather than
    // a truncated ID.
    GenerateKRVId(small, 30);
    EXPECT_STREQ(small, "");
}

TEST(KRVIdFormatting, AllZeroInputsGiveZeroDigits) {
    const std::string id = Format(0, 0, vrxKRVIdTime{}, 0, 0);
    // Every digit is zero: "krv", 22 '0' digits, '_' at index 25, then the check code.
    EXPECT_EQ(id, WithCheckCode("krv" + std::string(22, '0') + "_"));
    EXPECT_EQ(CheckKRVIdFormat(id.c_str()), KRVID_VALID);
}

TEST(KRVIdFormatting, FieldsLandWhereTheyBelongAndOnlyTheValuesModulo36To11Show) {
    struct Case {
        std::uint32_t low;
        std::uint16_t high;
        vrxKRVIdTime time;
        std::uint32_t random;
        std::uint32_t counter;
        std::uint64_t a;  // expected, before the modulo
        std::uint64_t b;
    };
    // a packs low << 32 | ms << 22 | (random & 0xFFFF) << 6 | (counter & 63). b packs shifted
    // seconds << 32 | high. In the first case, 999 << 22 | 63 = 4190109759.
    const Case cases[] = {
        // M = 999 and C = 63 fill the top ten and bottom six bits; R gives only its low 16 bits.
        {0, 0, {0, 999, 0}, 0, 63, 999ull << 22 | 63, 0},
        {0, 0, {0, 0, 0}, 0x12345678, 0, 0x5678ull << 6, 0},
        // The counter has six bits: 64 never shows as anything but 0.
        {0, 0, {0, 0, 0}, 0, 64, 0, 0},
        {0xA1B2C3D4,
         0xE5F6,
         {1083632523, 7, 0},
         1,
         2,
         0xA1B2C3D4ull << 32 | 7 << 22 | 1 << 6 | 2,
         1083632523ull << 32 | 0xE5F6},
        // Zones east of UTC are negative minutes west: the seconds wrap modulo 2^32.
        {0, 1, {0, 0, -60}, 0, 0, 0, (0x100000000ull - 3600) << 32 | 1},
        {0xFFFFFFFF,
         0xFFFF,
         {0xFFFFFFFF, 999, 0},
         0xFFFF,
         63,
         0xFFFFFFFFull << 32 | 999 << 22 | 0x3FFFFF,
         0xFFFFFFFFull << 32 | 0xFFFF},
    };
    for (const Case& c : cases) {
        const std::string id = Format(c.low, c.high, c.time, c.random, c.counter);
        ASSERT_EQ(id.size(), 30u);
        EXPECT_EQ(id, Format(c.low, c.high, c.time, c.random, c.counter)) << "same inputs, same ID";
        EXPECT_EQ(id.substr(0, 3), "krv");
        // The first character outside lowercase base 36 must be the '_' at index 25, so indices 3
        // to 24 are all digits.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 3), 25u) << id;
        EXPECT_EQ(CheckKRVIdFormat(id.c_str()), KRVID_VALID) << id;
        const KRVIdFields f = Parse(id);
        EXPECT_EQ(f.a, c.a % kModulus) << id;
        EXPECT_EQ(f.b, c.b % kModulus) << id;
        // The digits hold a modulo kModulus. Given the known low, LowHalf recovers the bottom 32
        // bits of a, and ShiftedSeconds does the same for the top of b with high.
        EXPECT_EQ(LowHalf(f, c.low), c.a & 0xFFFFFFFFu) << id;
        EXPECT_EQ(ShiftedSeconds(f, c.high), static_cast<std::uint32_t>(c.b >> 32)) << id;
    }
}

TEST(KRVIdFormatting, OneChangedCharacterIsTampered) {
    const std::string id = Format(0x01020304, 0x0506, vrxKRVIdTime{1083632523, 321, 0}, 4321, 17);
    ASSERT_EQ(CheckKRVIdFormat(id.c_str()), KRVID_VALID);
    std::string changed = id;
    // Choosing 'y' when the character is already 'z' guarantees a real change. The result must be
    // KRVID_TAMPERED, which shows the check code covers this digit.
    changed[10] = changed[10] == 'z' ? 'y' : 'z';
    EXPECT_EQ(CheckKRVIdFormat(changed.c_str()), KRVID_TAMPERED);
}

TEST(KRVIdAdapters, FirstInterfaceWithAnAddressInIndexOrder) {
    const std::vector<SysAdapter> expected = SysAdapters();
    // The stale entry shows that EnumerateAdapters replaces the list rather than appending to it.
    std::vector<vrxAdapterEntry> list{{99, "stale"}};
    ASSERT_TRUE(EnumerateAdapters(list));
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].text, std::to_string(expected[i].index));
        if (i > 0) {
            EXPECT_GT(list[i].number, list[i - 1].number);
        }
        EXPECT_TRUE(AdapterHasAddress(expected[i].index));
        unsigned char address[8];
        // Eight bytes filled with 0xEE show that only six are written: byte 6 must keep its fill.
        std::memset(address, 0xEE, sizeof address);
        EXPECT_EQ(GetAdapterAddress(list[i].text.c_str(), address, sizeof address), 0);
        EXPECT_EQ(std::memcmp(address, expected[i].address, 6), 0);
        EXPECT_EQ(address[6], 0xEE) << "only six bytes are written";
    }

    std::string first = "unchanged";
    GetFirstAdapterNumber(first);
    // With no adapter, the text is emptied, not left as it was.
    EXPECT_EQ(first, expected.empty() ? "" : std::to_string(expected.front().index));
}

TEST(KRVIdAdapters, UnknownOrLoopbackInterfacesAndShortBuffers) {
    EXPECT_FALSE(AdapterHasAddress(0));
    EXPECT_FALSE(AdapterHasAddress(1 << 30));
    const int loopback = std::stoi([] {
        std::ifstream in("/sys/class/net/lo/ifindex");
        // If the loopback's ifindex file cannot be read, the extraction fails and text keeps "1".
        std::string text = "1";
        in >> text;
        return text;
    }());
    EXPECT_FALSE(AdapterHasAddress(loopback));

    unsigned char address[6];
    for (const char* number : {"", "0", "1073741824"}) {
        std::memset(address, 0xEE, sizeof address);
        // An empty, zero or unknown number returns -1 and still zeroes the six bytes.
        EXPECT_EQ(GetAdapterAddress(number, address, sizeof address), -1) << number;
        EXPECT_TRUE(std::all_of(address, address + 6, [](unsigned char b) { return b == 0; })) << "zeroed: " << number;
    }
    std::memset(address, 0xEE, sizeof address);
    // A 5-byte buffer returns -1 without touching the buffer.
    EXPECT_EQ(GetAdapterAddress("1", address, 5), -1);
    EXPECT_EQ(address[0], 0xEE) << "a short buffer is left alone";
}

TEST(KRVIdGeneration, IdsCarryTheAdapterAndNeverRepeatATimeAndCounter) {
    const auto [low, high] = FirstAddress();
    ::tzset();
    const std::int64_t shiftedBefore = krvtest::SecondBefore() + ::timezone;
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) ids.push_back(Generate());
    const std::int64_t shiftedAfter = krvtest::SecondAfter() + ::timezone;

    std::set<Stamp> stamps;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(CheckKRVIdFormat(ids[i].c_str()), KRVID_VALID) << ids[i];
        const KRVIdFields f = Parse(ids[i]);
        // The first adapter's address and the time (with the zone) read back from the digits.
        EXPECT_LT(LowHalf(f, low), 1ull << 32) << ids[i];
        EXPECT_GE(ShiftedSeconds(f, high), static_cast<std::uint32_t>(shiftedBefore)) << ids[i];
        EXPECT_LE(ShiftedSeconds(f, high), static_cast<std::uint32_t>(shiftedAfter)) << ids[i];
        // The counter moves one step per ID modulo 64, so 200 IDs wrap it three times.
        EXPECT_EQ(Counter(f), (Counter(Parse(ids[0])) + i) % 64) << "one counter step per ID";
        EXPECT_TRUE(stamps.insert(StampOf(ids[i])).second) << ids[i];
        EXPECT_LT(Milliseconds(f, low), 1000u);
    }
    // After the counter comes back to 0, every later ID carries a later time than that ID.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (Counter(Parse(ids[i])) != 0) continue;
        const auto [seconds, ms, counter] = StampOf(ids[i]);
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            const auto [laterSeconds, laterMs, laterCounter] = StampOf(ids[j]);
            EXPECT_TRUE(laterSeconds > seconds || (laterSeconds == seconds && laterMs > ms)) << ids[i] << " " << ids[j];
        }
    }
}

// Many threads at once, faster than the clock ticks: no two stamps may share a time reading
// and a counter value, which only the pseudo-random number would then tell apart.
TEST(KRVIdGeneration, ThreadsNeverShareATimeAndCounter) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1000;
    // 8 threads each draw 1000 stamps directly, while 8 more threads make whole IDs at the same
    // time. All 8000 triples of (seconds, ms, counter) must differ.
    std::vector<std::vector<vrxKRVIdStamp>> stamps(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&stamps, t] {
            for (int i = 0; i < kPerThread; ++i) stamps[t].push_back(NextKRVIdStamp());
        });
    }
    std::vector<std::string> ids(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] { ids[t] = Generate(); });
    }
    for (std::thread& thread : threads) thread.join();

    std::set<std::tuple<std::int64_t, std::uint16_t, std::uint32_t>> seen;
    for (const auto& list : stamps) {
        for (const vrxKRVIdStamp& s : list) {
            EXPECT_LT(s.time.milliseconds, 1000);
            EXPECT_LT(s.counter, 64u);
            EXPECT_TRUE(seen.insert({s.time.seconds, s.time.milliseconds, s.counter}).second)
                << "time and counter repeated: " << s.time.seconds << "." << s.time.milliseconds << " #" << s.counter;
        }
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

// A child forked after the parent has generated draws its own pseudo-random numbers, so the
// two cannot make the same ID in the same millisecond.
TEST(KRVIdGeneration, ForkedChildDrawsOtherRandomNumbers) {
    // Generating once before fork puts the parent's generator in use, so the child inherits that
    // state.
    Generate();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::uint32_t randoms[4];
        // The child sends the 16-bit random fields of four IDs through the pipe. _exit ends it
        // without running the test framework's teardown a second time.
        for (std::uint32_t& r : randoms) r = Random16(Parse(Generate()));
        const bool written = ::write(fds[1], randoms, sizeof randoms) == static_cast<ssize_t>(sizeof randoms);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::uint32_t parent[4];
    for (std::uint32_t& r : parent) r = Random16(Parse(Generate()));
    std::uint32_t child[4] = {};
    // The read can fill the four words before waitpid because the child writes only 16 bytes,
    // which the pipe buffers.
    const ssize_t got = ::read(fds[0], child, sizeof child);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof child));
    EXPECT_NE(std::vector<std::uint32_t>(parent, parent + 4), std::vector<std::uint32_t>(child, child + 4));
}
