#pragma once
// KRV IDs for the suites that need valid, upper-case, old-format or tampered IDs, made with
// the collector's own check codes.
#include <string>

#include "vrxKRVIdFormat.h"

namespace krvtest {

inline std::string ToUpper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// A current-format ID as a generator makes it: lower case, lower-case code.
inline std::string MakeId(const std::string& base22) {
    std::string id = "krv" + base22 + "_";
    char code[KRVID_CHECK_CODE_SIZE];
    MakeKRVIdCheckCode(id.c_str(), code, sizeof code);
    return id + code;
}

// An ID that only the exact check accepts: "KRV", upper-case base and code.
inline std::string MakeUpperId(const std::string& base22) {
    std::string id = "KRV" + ToUpper(base22) + "_";
    char code[KRVID_CHECK_CODE_SIZE];
    MakeUpperCaseKRVIdCheckCode(id.c_str(), code, sizeof code);
    return id + code;
}

inline std::string MakeOldId(const std::string& digits6) {
    std::string id = "KRV" + digits6 + "_";
    char code[KRVID_CHECK_CODE_SIZE];
    MakeOldKRVIdCheckCode(id.c_str(), code, sizeof code);
    return id + code;
}

inline std::string WithWrongCode(std::string id) {
    char& last = id.back();
    last = last == 'a' ? 'b' : (last == 'A' ? 'B' : (last == 'Z' ? 'Y' : (last == 'z' ? 'y' : 'a')));
    return id;
}

}  // namespace krvtest
