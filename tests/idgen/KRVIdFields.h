#pragma once
// Reads the parts of a generated KRV ID back, so that the suites can check what an ID carries
// (its time and counter, its pseudo-random number, its address) rather than only its text.
//
// An ID shows A and B modulo 36^11 = 2^22 * 3^22. The low 22 bits of A (the random number
// and the counter) show directly; with the address known, the rest of A's low half and the
// shifted seconds of B can be recovered, since both are below 3^22.
#include <cstdint>
#include <string>

namespace idgentest {

constexpr std::uint64_t kModulus = 131621703842267136ull;  // 36^11
constexpr std::uint64_t kThreePower = 31381059609ull;      // 3^22

struct KRVIdFields {
    std::uint64_t a = 0;  // both modulo 36^11
    std::uint64_t b = 0;
};

// The two values of a 30-character ID written by the generator (lower-case digits).
inline KRVIdFields Parse(const std::string& id) {
    auto value = [&](std::size_t first) {
        std::uint64_t v = 0;
        for (std::size_t k = 11; k-- > 0;) {
            const char c = id.at(first + k);
            v = v * 36 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        return v;
    };
    return {value(3), value(14)};
}

inline std::uint32_t Counter(const KRVIdFields& f) {
    return static_cast<std::uint32_t>(f.a % 64);
}
inline std::uint32_t Random16(const KRVIdFields& f) {
    return static_cast<std::uint32_t>((f.a % (1u << 22)) >> 6);
}

// A's low half (milliseconds, random number, counter), given bytes 0-3 of the address. With
// the address the ID was made with, this is below 2^32; with another, almost never.
inline std::uint64_t LowHalf(const KRVIdFields& f, std::uint32_t addressLow) {
    const std::uint64_t high = (static_cast<std::uint64_t>(addressLow) << 32) % kModulus;
    return (f.a + kModulus - high) % kModulus;
}

inline std::uint32_t Milliseconds(const KRVIdFields& f, std::uint32_t addressLow) {
    return static_cast<std::uint32_t>(LowHalf(f, addressLow) >> 22);
}

// Seconds plus 60 times the zone, modulo 2^32, given bytes 4-5 of the address.
inline std::uint32_t ShiftedSeconds(const KRVIdFields& f, std::uint16_t addressHigh) {
    // (B - H) mod 36^11 = 2^22 * ((X * 2^10) mod 3^22); undo the 2^10 with its inverse mod 3^22.
    const std::uint64_t y = ((f.b + kModulus - addressHigh) % kModulus) >> 22;
    unsigned __int128 inverse = 1;
    unsigned __int128 base = 1024;
    for (std::uint64_t e = 2 * kThreePower / 3 - 1; e > 0; e >>= 1) {  // 1024^(phi - 1)
        if (e & 1) inverse = inverse * base % kThreePower;
        base = base * base % kThreePower;
    }
    return static_cast<std::uint32_t>(static_cast<unsigned __int128>(y) * inverse % kThreePower);
}

}  // namespace idgentest
