// The site-list file: header, rows and checksum. Any bytes as a list are scanned, checked and
// read; and any rows under any field names, written as the list's maker writes them (with a
// line count and checksum that match), must pass the check and read back one record a row.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "SiteListFile.h"
#include "tsSiteListReader.h"
#include "vrxQuickString.h"
#include "whException.h"

namespace {

std::string g_path;

struct Read {
    std::int32_t scan = -1;
    std::int32_t check = -1;
    std::int32_t checkAfterRead = -1;
    std::int32_t last = -1;
    std::size_t records = 0;
    bool refused = false;  // a line longer than the line buffer
};

Read ReadList() {
    Read r;
    tsSiteListReader reader(g_path);
    FUZZ_CHECK(reader.Open() == kSiteListOk, "opens");
    try {
        r.scan = reader.ScanFile(0, nullptr);
        r.check = reader.CheckFile(true);
        FUZZ_CHECK(reader.Reset() == kSiteListOk, "resets");
        char buffer[tsSiteListReader::kLineBufferSize];
        vrxQuickString line(buffer, sizeof buffer);
        for (int guard = 0; guard < 100000; ++guard) {
            tsSiteListRecord record;
            r.last = reader.ReadRecord(record, true, line);
            if (r.last != kSiteListOk) break;
            ++r.records;
        }
        r.checkAfterRead = reader.CheckFile(true);
    } catch (const whException& e) {
        FUZZ_CHECK(e.GetMessageNumber() == 1000, "only an overlong line is refused");
        r.refused = true;
    }
    FUZZ_CHECK(reader.Close() == 0, "closes");
    return r;
}

std::string Row(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\0') c = '_';
    }
    if (!text.empty() && text[0] == '#') text.insert(0, "x");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = krvfuzz::MakeRoot("") / "sitelist.lst";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return 0;
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        // Any bytes as a list.
        krvtest::WriteFile(g_path, in.ConsumeRemainingBytesAsString());
        const Read r = ReadList();
        if (!r.refused) {
            FUZZ_CHECK(r.scan == kSiteListOk, "scan of a whole file");
            if (r.last == kSiteListEnd) FUZZ_CHECK(r.checkAfterRead == r.check, "read pass sums as the scan");
        }
        return 0;
    }
    // Rows as the maker writes them.
    krvtest::SiteList list;
    // A header value ends at a colon: field names never hold one.
    list.fields = Row(in.ConsumeRandomLengthString(120));
    for (char& c : list.fields) c = c == ':' ? '_' : c;
    // A header needs a value that is more than white space (as isspace counts it).
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    if (std::all_of(list.fields.begin(), list.fields.end(), space)) list.fields = "krvid";
    while (in.remaining_bytes() > 0 && list.lines.size() < 200)
        list.lines.push_back(Row(in.ConsumeRandomLengthString(300)));
    std::size_t counted = 0;
    for (const std::string& l : list.lines) counted += l.empty() ? 0 : 1;
    list.WriteTo(g_path);
    const Read r = ReadList();
    FUZZ_CHECK(!r.refused, "rows shorter than the buffer");
    FUZZ_CHECK(r.scan == kSiteListOk, "scans");
    const std::int32_t expected = counted == 0 ? kSiteListEmptyFile : kSiteListOk;
    FUZZ_CHECK(r.check == expected, "check gives " + std::to_string(r.check) + " for " + std::to_string(counted) +
                                        " rows under " + krvfuzz::Shown(list.fields));
    FUZZ_CHECK(r.last == kSiteListEnd || r.last == kSiteListBadValue, "reading ends " + std::to_string(r.last));
    if (r.last == kSiteListEnd) {
        FUZZ_CHECK(r.records == list.lines.size(),
                   "one record a row: " + std::to_string(r.records) + " of " + std::to_string(list.lines.size()));
        FUZZ_CHECK(r.checkAfterRead == r.check, "read pass sums as the scan");
    }
    return 0;
}
