// The log file controller when the field set changes within a period: the process started
// again with the new set appends to the period's file, and its lines must stand under a
// header that names their fields, in every way a controller writes its file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "LogControllerEnv.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"

using ctltest::ControllerRoot;
using ctltest::kFullHeader;
using ctltest::kHeader;
using ctltest::kRemark;
using ctltest::Local;
using ctltest::Record;
using ctltest::WriteRecord;

namespace {

// The header of a process started with the hosted model's field switched on.
constexpr const char* kMoreFields = "#Software: Kervale\r\n#Fields: date time c-ip krv-id\r\n";

struct Case {
    const char* name;
    const char* logserver;
    const char* logrotation;  // a mapping takes a size limit to map
    const char* key;
    const char* file;
    int handles;  // the pool's limit; 1 with a second key that holds it: the key collects in buffered mode
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"plain", "writebuffersize = 0", "", "NonHosted", "mzt_dec_14_2026.log", 2000},
    {"buffered", "writebuffersize = 4096", "", "NonHosted", "mzt_dec_14_2026.log", 2000},
    {"mapped", "writebuffersize = 4096\nusememmappedfile = true", "limitbysize = true\nmaxlogfilesize = 64",
     "NonHosted", "mzt_dec_14_2026.log", 2000},
    {"site_file", "hostedmodel = true\nsplitlogs = true\nwritebuffersize = 4096", "", "site",
     "mzt_site_dec_14_2026.log", 2000},
    {"site_file_without_a_handle", "hostedmodel = true\nsplitlogs = true\nwritebuffersize = 4096", "", "site",
     "mzt_site_dec_14_2026.log", 1},
};

class FieldSetChanged : public ::testing::TestWithParam<Case> {};

// The process ends and starts again with `header`, as after a change of its field switches.
void StartAgain(const char* header, int handles) {
    vrxLogFileControllerPool::ShutDown();
    vrxLogFileController::ResetHeaderForTesting();
    vrxLogFileControllerPool pool(handles, header, "");
}

// Each run writes its lines; a key that holds the only handle makes the case's key collect.
void WriteRun(const Case& c, time_t t, int first, int count) {
    if (c.handles == 1) WriteRecord("other", t, Record(1000 + first));
    for (int n = first; n < first + count; ++n) WriteRecord(c.key, t + n, Record(n));
}

}  // namespace

// The second run, with one more field, heads its lines with its own header; the third, with the
// second's fields, writes under the second's header.
TEST_P(FieldSetChanged, TheNextRunHeadsItsLinesOnlyWhenItsFieldsDiffer) {
    const Case& c = GetParam();
    ControllerRoot root(c.logserver, std::string("rotationperiod = daily\n") + c.logrotation, c.handles);
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    WriteRun(c, t, 0, 2);
    StartAgain(kMoreFields, c.handles);
    WriteRun(c, t, 2, 2);
    StartAgain(kMoreFields, c.handles);
    WriteRun(c, t, 4, 1);
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read(c.file),
              kFullHeader + Record(0) + Record(1) + kRemark + kMoreFields + Record(2) + Record(3) + Record(4));
}

// Back to the first set: the file's last "#Fields:" line counts, not its first.
TEST_P(FieldSetChanged, TheLastFieldsLineCountsNotTheFirst) {
    const Case& c = GetParam();
    ControllerRoot root(c.logserver, std::string("rotationperiod = daily\n") + c.logrotation, c.handles);
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    WriteRun(c, t, 0, 1);
    StartAgain(kMoreFields, c.handles);
    WriteRun(c, t, 1, 1);
    StartAgain(kHeader, c.handles);
    WriteRun(c, t, 2, 1);
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read(c.file), kFullHeader + Record(0) + kRemark + kMoreFields + Record(1) + kFullHeader + Record(2));
}

INSTANTIATE_TEST_SUITE_P(Files, FieldSetChanged, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
