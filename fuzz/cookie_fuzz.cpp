// The visitor cookie, versions 1 and 2, for IPv4 and IPv6 clients: any Cookie header populated
// and validated against any client address, and the cookie functions run on the header. A value
// the collector generated must come back through a header as the same value and, in version 2,
// pass its own check; one changed character of a version 2 value must not pass.
#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>

#include "FakeRequestData.h"
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "qzAuditSettings.h"
#include "vrxCookie.h"
#include "vrxCookieHelper.h"
#include "vrxCookieSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "whException.h"

namespace {

// The settings are read once per process, and a cookie takes its version from them when it is
// made: a version 1 cookie is made first and kept, then version 2 is configured for the rest.
vrxCookie* g_v1 = nullptr;

void Configure(int version) {
    const krvtest::TempDir& root = krvfuzz::MakeRoot("");
    krvtest::WriteFile(root / "cfg/krv.cfg", "[auditlog]\ndebuglevel = 0\n[cookieserver]\ncookieversion = " +
                                                 std::to_string(version) + "\nmagiccode = fuzz-magic\n");
    vrxCookieSettings::ResetForTesting();
    vrxDebugLog::ResetForTesting();
    qzAuditSettings::ResetForTesting();
    vrxEnv::ResetForTesting();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Configure(1);
    g_v1 = new vrxCookie;
    Configure(2);
    return 0;
}

namespace {

// A real IPv4 or IPv6 address, or (real = false) any text, as a broken host might give.
std::string Address(FuzzedDataProvider& in, bool& real) {
    real = true;
    char text[INET6_ADDRSTRLEN] = {};
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: {
            const std::uint32_t v4 = in.ConsumeIntegral<std::uint32_t>();
            inet_ntop(AF_INET, &v4, text, sizeof text);
            return text;
        }
        case 1: {
            unsigned char v6[16] = {};
            for (unsigned char& b : v6) b = in.ConsumeIntegral<unsigned char>();
            inet_ntop(AF_INET6, v6, text, sizeof text);
            return text;
        }
        default: real = false; return in.ConsumeRandomLengthString(64);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int version = in.ConsumeBool() ? 2 : 1;
    bool real = false;
    std::string address = Address(in, real);
    address = krvfuzz::UpToNul(address);
    std::string header = in.ConsumeRemainingBytesAsString();
    header = krvfuzz::UpToNul(header);

    krvtest::FakeRequestData record;
    record.clientIP = address;
    record.inCookie = header;

    // Whatever the browser sent.
    vrxCookie cookie;
    try {
        cookie.Populate(header.c_str());
        FUZZ_CHECK(!header.empty(), "an empty header is refused");
    } catch (const whException&) {
        FUZZ_CHECK(header.empty(), "only an empty header is refused: " + krvfuzz::Shown(header));
    }
    cookie.Validate(record);
    // The old shapes, which a switch lets through.
    vrxCookie::CheckMAC(cookie.GetValue());
    vrxCookie::CheckOldShape(cookie.GetValue());
    vrxCookie::CheckOldShapeWithMAC(cookie.GetValue());
    std::string_view found;
    if (vrxCookieHelper::FindCookie(header.c_str(), cookie.GetName().c_str(), found)) {
        FUZZ_CHECK(header.find(std::string(found)) != std::string::npos, "found cookie lies in the header");
        std::string_view value;
        vrxCookieHelper::GetCookieValue(found, value);
    }
    // The callers read an empty header as no cookies before asking these.
    if (!header.empty()) vrxCookieHelper::GetOptOutCookie(header.c_str());
    std::string extracted = header;
    ExtractCookie(extracted, cookie.GetName().c_str());
    FUZZ_CHECK(extracted.size() <= header.size(), "extraction only takes out");
    std::string inPlace = header;
    ExtractCookie(inPlace.data(), cookie.GetName().c_str());
    FUZZ_CHECK(std::string(inPlace.c_str()) == extracted, "in place and copy agree: " + krvfuzz::Shown(header));
    if (!header.empty()) vrxCookieHelper::RemoveCookie(cookie.GetName().c_str(), record);

    // A value the collector made for this address comes back unchanged and valid.
    if (!real) return 0;
    vrxCookie v2;
    vrxCookie& made = version == 1 ? *g_v1 : v2;
    made.Generate(address.c_str());
    const std::string value = made.GetValue();
    FUZZ_CHECK((value.find("::", address.size()) != std::string::npos) == (version == 2),
               "only version 2 carries a check value: " + krvfuzz::Shown(value));
    FUZZ_CHECK(value.compare(0, address.size(), address) == 0, "value starts with the address");
    vrxCookie back;
    back.Populate(("a=1; " + made.GetName() + "=" + value + "; b=2").c_str());
    FUZZ_CHECK(back.GetValue() == value && !back.IsNew(), "read back: " + krvfuzz::Shown(value));
    if (version == 2) {
        krvtest::FakeRequestData client;
        client.clientIP = address;
        FUZZ_CHECK(back.Validate(client), "own value passes: " + krvfuzz::Shown(value));
        std::string tampered = value;
        const std::size_t at = value.size() - 1 - (size % 32);
        tampered[at] = tampered[at] == '0' ? '1' : '0';
        vrxCookie changed;
        changed.SetValue(tampered);
        FUZZ_CHECK(!changed.Validate(client), "changed value fails: " + krvfuzz::Shown(tampered));
    }
    return 0;
}
