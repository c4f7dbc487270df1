// The site-list reader: a table of site-list files with the results of the scan, the check
// and the records read; the stop test; lines too long for the line buffer; the file is only
// ever opened for reading.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "SiteListFile.h"
#include "TempDir.h"
#include "Thrown.h"
#include "tsSiteListReader.h"
#include "vrxQuickString.h"

namespace {

using krvtest::SiteList;

// The record's non-empty fields as "name=value;" in column order.
std::string Describe(const tsSiteListRecord& r) {
    // Each column name is paired with the record field it describes, so the output follows the
    // column order. Empty fields are skipped, which makes a record with every field empty describe
    // as "": the cases use that for empty, blank and all-null lines.
    const std::pair<const char*, const std::string*> fields[] = {{"krvid", &r.krvid},
                                                                 {"tagid", &r.tagid},
                                                                 {"firstweekday", &r.firstweekday},
                                                                 {"schedulepriority", &r.schedulepriority},
                                                                 {"realtimeid", &r.realtimeid},
                                                                 {"datacollection", &r.datacollection},
                                                                 {"timezone", &r.timezone},
                                                                 {"krvenabled", &r.krvenabled},
                                                                 {"fullymigrated", &r.fullymigrated},
                                                                 {"cookiesenabled", &r.cookiesenabled},
                                                                 {"visitorsessionlength", &r.visitorsessionlength}};
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!value->empty()) out += std::string(name) + "=" + *value + ";";
    }
    return out;
}

// Holds one description per record read, and the code that stopped the reading (1 at the normal
// end in every case below).
struct ReadResult {
    std::vector<std::string> records;
    std::int32_t last = 0;  // the result that ended the reading
};

// Reads until ReadRecord returns anything but 0. A fresh record per read keeps the fields of one
// row out of the next. The guard stops at 1000 reads, so a reader that never ends fails the test
// instead of hanging it. The line buffer has the reader's own size, as ReadRecord needs.
ReadResult ReadAll(tsSiteListReader& reader) {
    ReadResult result;
    char buffer[tsSiteListReader::kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    for (int guard = 0; guard < 1000; ++guard) {
        tsSiteListRecord record;
        result.last = reader.ReadRecord(record, true, line);
        if (result.last != 0) break;
        result.records.push_back(Describe(record));
    }
    return result;
}

// Builds a list with the given data lines under a "#Fields" header, by default the three columns
// krvid, tagid and realtimeid.
SiteList Rows(std::vector<std::string> lines, std::string fields = "krvid,tagid,realtimeid") {
    SiteList list;
    list.fields = std::move(fields);
    list.lines = std::move(lines);
    return list;
}

// krvid plus x1 to x29 makes 30 names, so tagid is the 31st.
std::string ThirtyOneNames() {
    std::string names = "krvid";
    for (int i = 1; i < 30; ++i) names += ",x" + std::to_string(i);
    return names + ",tagid";  // the 31st name
}

}  // namespace

// Each case is written to the same file and run through Open, ScanFile, CheckFile, Reset and
// ReadRecord. The records read do not depend on whether the check passed: wrong or missing sums
// and counts still read both rows.
TEST(SiteListReader, ScansChecksAndReadsEachKindOfFile) {
    struct Case {
        const char* name;
        std::string text;
        std::int32_t scan;
        std::int32_t check;  // after the scan
        std::vector<std::string> records;
        std::int32_t readEnd;  // the result that ends ReadRecord after a Reset
    };
    SiteList good = Rows({"krv1,t1,a:b", "krv2,t2,"});
    // The correct sum in lower case; its case expects check 0, so the comparison ignores case.
    SiteList lowerSum = good;
    lowerSum.checkSum = good.ComputedCheckSum();
    for (char& c : lowerSum.checkSum) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SiteList wrongUpper = good;
    wrongUpper.checkSum = krvtest::Md5Hex("something else");
    SiteList wrongLower = wrongUpper;
    for (char& c : wrongLower.checkSum) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SiteList noSum = good;
    noSum.withCheckSum = false;
    // A CheckSum header with nothing after the colon checks like no CheckSum header (4503).
    SiteList emptySum = good;
    emptySum.withCheckSum = false;
    emptySum.extraHeaders = {"CheckSum:"};
    // The header key itself in lower case is still found.
    SiteList lowerKey = good;
    lowerKey.withCheckSum = false;
    lowerKey.extraHeaders = {"checksum: " + lowerSum.checkSum};
    SiteList wrongCount = good;
    wrongCount.lineCount = "3";
    SiteList noCount = good;
    noCount.withLineCount = false;
    SiteList countWithLetters = good;
    // Expected to check as if it read the 2 before the letters.
    countWithLetters.lineCount = "2lines";
    SiteList emptyLines = Rows({"krv1,t1,", "", "krv2,t2,", "", "krv3,t3,"});
    SiteList blanks = Rows({"krv1,t1,", "   "});
    SiteList unknownNames = Rows({"krv1,t1,x,y"}, "krvid,colour,KRVID,tagid");
    SiteList spacedNames = Rows({"krv1 , t1"}, "  krvid ,  tagid  ");
    SiteList duplicateName = Rows({"krv1,first,second"}, "krvid,tagid,tagid");
    // "krv1", "v", 28 empty values and "t31" make 31 values; "v" falls under the unknown x1, and
    // "t31" under the ignored 31st name, so only krvid is left.
    SiteList manyNames = Rows({"krv1" + std::string(",v") + std::string(28, ',') + ",t31"}, ThirtyOneNames());
    // "null" in any case counts as an empty field; the expected record shows the quoted 'null' of
    // krv2 ends empty too.
    SiteList nulls = Rows({"NULL,null,Null", "krv2,nUlL,'null'"});
    // Only quotes around a non-empty value are stripped: "''", a lone quote and an unclosed one
    // stay as they are.
    SiteList quotes = Rows({"krv1,t1,'a:b'", "krv2,t2,''", "krv3,t3,'", "krv4,t4,'x"});
    SiteList shortAndLong = Rows({"krv1", "krv2,t2,r2,extra,more"});
    SiteList otherHeaders = good;
    // Unknown headers, a header without a colon and a file length with letters neither fail the
    // scan nor the check.
    otherHeaders.extraHeaders = {"Owner: somebody", "LineCount", "FileLength: 12x"};

    // ScanFile returns 0 in every case; the problems show only in CheckFile. Data before any
    // "#Fields" header ends the read with 4508 instead of 1 and reads no record.
    const Case cases[] = {
        {"good", good.Text(), 0, 0, {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"}, 1},
        {"empty file", "", 0, 4502, {}, 1},
        {"headers only", "#Fields: krvid\r\n#LineCount: 0\r\n#CheckSum: X\r\n", 0, 4502, {}, 1},
        {"no checksum", noSum.Text(), 0, 4503, {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"}, 1},
        {"checksum header without value",
         emptySum.Text(),
         0,
         4503,
         {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"},
         1},
        {"lower-case checksum",
         lowerSum.Text(),
         0,
         0,
         {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"},
         1},
        {"lower-case key and checksum",
         lowerKey.Text(),
         0,
         0,
         {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"},
         1},
        {"wrong checksum, upper case",
         wrongUpper.Text(),
         0,
         4504,
         {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"},
         1},
        {"wrong checksum, lower case",
         wrongLower.Text(),
         0,
         4504,
         {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"},
         1},
        {"wrong line count",
         wrongCount.Text(),
         0,
         4505,
         {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"},
         1},
        {"no line count", noCount.Text(), 0, 4505, {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"}, 1},
        {"line count with letters",
         countWithLetters.Text(),
         0,
         0,
         {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"},
         1},
        {"empty lines not counted",
         emptyLines.Text(),
         0,
         0,
         {"krvid=krv1;tagid=t1;", "", "krvid=krv2;tagid=t2;", "", "krvid=krv3;tagid=t3;"},
         1},
        {"a line of blanks counted", blanks.Text(), 0, 0, {"krvid=krv1;tagid=t1;", ""}, 1},
        {"unknown and upper-case names", unknownNames.Text(), 0, 0, {"krvid=krv1;tagid=y;"}, 1},
        {"names with blanks around", spacedNames.Text(), 0, 0, {"krvid=krv1;tagid=t1;"}, 1},
        {"a name twice: the later value", duplicateName.Text(), 0, 0, {"krvid=krv1;tagid=second;"}, 1},
        {"31 names: the 31st ignored", manyNames.Text(), 0, 0, {"krvid=krv1;"}, 1},
        {"null in any case", nulls.Text(), 0, 0, {"", "krvid=krv2;"}, 1},
        {"quoted realtime IDs",
         quotes.Text(),
         0,
         0,
         {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;realtimeid='';",
          "krvid=krv3;tagid=t3;realtimeid=';", "krvid=krv4;tagid=t4;realtimeid='x;"},
         1},
        {"short and long lines", shortAndLong.Text(), 0, 0, {"krvid=krv1;", "krvid=krv2;tagid=t2;realtimeid=r2;"}, 1},
        {"other header lines",
         otherHeaders.Text(),
         0,
         0,
         {"krvid=krv1;tagid=t1;realtimeid=a:b;", "krvid=krv2;tagid=t2;"},
         1},
        {"data before Fields", "krv0,t0\r\n" + good.Text(), 0, 4502, {}, 4508},
        {"Fields of empty names only", Rows({"krv1"}, " , ,").Text(), 0, 0, {""}, 1},
        {"no Fields at all", "#LineCount: 1\r\nkrv1\r\n", 0, 4502, {}, 4508},
        {"LF and CR line ends",
         "#Fields: krvid\n#LineCount: 2\r#CheckSum: " + krvtest::Md5Hex("krv1krv2") + "\nkrv1\rkrv2",
         0,
         0,
         {"krvid=krv1;", "krvid=krv2;"},
         1},
    };
    // One path for every case: each case rewrites the file and opens a new reader on it.
    krvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "list.lst";
        krvtest::WriteFile(path, c.text);
        tsSiteListReader reader(path);
        ASSERT_EQ(reader.Open(), 0);
        EXPECT_EQ(reader.ScanFile(0, nullptr), c.scan);
        EXPECT_EQ(reader.CheckFile(true), c.check);
        // ScanFile has read through the file; Reset is what lets ReadRecord start again from the
        // first line.
        ASSERT_EQ(reader.Reset(), 0);
        const ReadResult read = ReadAll(reader);
        EXPECT_EQ(read.records, c.records);
        EXPECT_EQ(read.last, c.readEnd);
        // The read pass counts and sums the same lines as the scan.
        if (c.readEnd == 1) {
            EXPECT_EQ(reader.CheckFile(true), c.check);
        }
        EXPECT_EQ(reader.Close(), 0);
    }
}

// The value after the first colon is kept with its blanks trimmed and cut at the next colon: "
// second : x" gives "second". Headers after the data are still read.
TEST(SiteListReader, KeepsTheHeaderValuesUpToAColon) {
    krvtest::TempDir dir;
    SiteList list = Rows({"krv1"}, "krvid");
    krvtest::WriteFile(dir / "l.lst", list.Text() + "#FileLength: 77\r\n#Application:  second : x\r\n");
    tsSiteListReader reader(dir / "l.lst");
    ASSERT_EQ(reader.Open(), 0);
    char buffer[tsSiteListReader::kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    // ReadLine returns 0 for each line, so this passes the whole file, trailing headers included.
    while (reader.ReadLine(line, true) == 0) {
    }
    EXPECT_EQ(reader.GetHeader().GetApplication(), "second");
    // Version and date come from the headers that SiteList writes; FileLength 77 from the header
    // added here.
    EXPECT_EQ(reader.GetHeader().GetVersion(), "2");
    EXPECT_EQ(reader.GetHeader().GetDate(), "2026-12-14 10");
    EXPECT_EQ(reader.GetHeader().GetFileLength(), 77);
    EXPECT_EQ(reader.GetHeader().GetFieldName(0), "krvid");
    EXPECT_EQ(reader.GetHeader().GetFieldName(1), "");
    // The sum covers the data line only, not the header lines.
    EXPECT_EQ(reader.GetCheckSum(), krvtest::Md5Hex("krv1"));
}

// With 250 data lines the reader makes 251 reads; the stop test is asked before the 102nd and the
// 203rd, once per block of 101 reads.
TEST(SiteListReader, ScanAsksTheStopTestOncePerBlock) {
    krvtest::TempDir dir;
    SiteList list;
    list.fields = "krvid";
    for (int i = 0; i < 250; ++i) list.lines.push_back("krv" + std::to_string(i));
    list.WriteTo(dir / "l.lst");

    // Static because the stop test is a plain function pointer and the local struct's functions
    // cannot capture a local.
    static int asked;
    asked = 0;
    struct Stop {
        static bool Never() { return ++asked, false; }
        static bool Always() { return ++asked, true; }
    };
    tsSiteListReader reader(dir / "l.lst");
    ASSERT_EQ(reader.Open(), 0);
    // 250 data lines and the end: 251 reads, a pause before the 102nd and the 203rd.
    EXPECT_EQ(reader.ScanFile(0, &Stop::Never), 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(reader.CheckFile(true), 0);

    asked = 0;
    // Stopping at the first ask ends the scan with 4510 after one block, 101 lines counted.
    EXPECT_EQ(reader.ScanFile(1, &Stop::Always), 4510);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(reader.GetLineCount(), 101);
}

TEST(SiteListReader, RefusesALineLongerThanTheLineBuffer) {
    krvtest::TempDir dir;
    // A line of 4095 characters fits the buffer; 4096 makes ScanFile throw message 1000 instead of
    // returning a code.
    for (const auto& [length, throws] : {std::pair{4095, false}, std::pair{4096, true}}) {
        SCOPED_TRACE(length);
        SiteList list = Rows({std::string(length, 'k')}, "krvid");
        list.WriteTo(dir / "l.lst");
        tsSiteListReader reader(dir / "l.lst");
        ASSERT_EQ(reader.Open(), 0);
        if (throws) {
            EXPECT_EQ(krvtest::Thrown([&] { reader.ScanFile(0, nullptr); }).GetMessageNumber(), 1000);
        } else {
            EXPECT_EQ(reader.ScanFile(0, nullptr), 0);
            EXPECT_EQ(reader.CheckFile(true), 0);
        }
    }
}

TEST(SiteListReader, ReadsAListItMayNotWrite) {
    krvtest::TempDir dir;
    Rows({"krv1"}).WriteTo(dir / "l.lst");
    // Read-only for everyone: Open and the scan still succeed, so the reader needs no write
    // access.
    ASSERT_EQ(::chmod((dir / "l.lst").c_str(), 0444), 0);
    tsSiteListReader reader(dir / "l.lst");
    ASSERT_EQ(reader.Open(), 0);
    EXPECT_EQ(reader.ScanFile(0, nullptr), 0);
    EXPECT_EQ(reader.CheckFile(true), 0);

    tsSiteListReader missing(dir / "none.lst");
    // A missing file fails at Open with 4500, and Close after that failed Open still returns 0.
    EXPECT_EQ(missing.Open(), 4500);
    EXPECT_EQ(missing.Close(), 0);
}
