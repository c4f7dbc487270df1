// vrx_rotate when the operator changes the field set within a period and restarts httpd: the
// next rotator appends to the period's file, and its lines must stand under a header that names
// their fields. Each rotator runs as httpd runs it, a child whose standard input is a pipe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

using krvtest::ChildProcess;
using krvtest::ReadFile;

const std::string kRotator = std::string(KRV_BIN_DIR) + "/vrx_rotate";
const std::string kAprDir = KRV_APR_DIR;

// Every field switched off but those the set names.
std::string LogFields(const std::vector<std::string>& on) {
    std::string fields = "[logfields]\n";
    for (const char* key : {"logdate", "logtime", "logclientip", "logusername", "logserverip", "logmethod",
                            "loguristem", "loguriquery", "loghttpstatus", "logBytessent", "logprotocolversion",
                            "loguseragent", "logcookie", "logreferer", "logkrvid"}) {
        bool wanted = false;
        for (const std::string& name : on) wanted = wanted || name == key;
        fields += std::string(key) + (wanted ? " = true\n" : " = false\n");
    }
    return fields;
}

// An installation root whose "NonHosted" log goes to root/weblog/, with a daily period.
class Root {
public:
    Root() { ::mkdir((dir_ / "log").c_str(), 0755); }
    void Configure(const std::vector<std::string>& fields) {
        krvtest::WriteFile(dir_ / "cfg/krv.cfg", LogFields(fields) +
                                                     "[auditlog]\ntype = krv\ndebuglevel = 2\n[logrotation]\n"
                                                     "rotationperiod = daily\nlogfiledir = " +
                                                     WebLog() + "\n");
    }
    std::string WebLog() const { return dir_ / "weblog/"; }
    // Runs one rotator to the end of its input.
    void Rotate(const std::string& input) const {
        ChildProcess rotator({{kRotator, dir_.Path(), kAprDir}, {}, true, dir_ / "stderr"});
        ASSERT_TRUE(rotator.Write(input));
        rotator.CloseStdin();
        EXPECT_EQ(rotator.Wait(), 1) << ReadFile(dir_ / "stderr");
    }
    // The one log file's lines, without their CR LF; a "#Date:" line only as its directive.
    std::vector<std::string> Lines() const {
        const std::vector<std::string> names = krvtest::ListDir(WebLog());
        EXPECT_EQ(names.size(), 1u);
        std::vector<std::string> lines;
        if (names.empty()) return lines;
        const std::string text = ReadFile(WebLog() + names[0]);
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (line.rfind("#Date: ", 0) == 0) line = "#Date:";
            lines.push_back(line);
            at = end + 2;
        }
        return lines;
    }

private:
    krvtest::TempDir dir_;
};

std::vector<std::string> Header(const std::string& fields) {
    return {"#Remark: KRV-p", "#Software: Calderwyn Glimmerpath Data Collector V7.0", "#Version: 1.0",
            "#Date:", "#Fields: " + fields + " "};
}

// A second rotator of the period, with one more field than the first, heads its lines with
// its own directives; a third with the second's fields writes under the second's header.
TEST(RotatorFieldSetTest, ANewFieldSetWithinAPeriodHeadsItsLinesAgain) {
    Root root;
    root.Configure({"logclientip"});
    root.Rotate("10.0.0.1\n10.0.0.2\n");
    root.Configure({"logclientip", "logmethod"});
    root.Rotate("10.0.0.3 GET\n10.0.0.4 GET\n");
    root.Rotate("10.0.0.5 POST\n");

    std::vector<std::string> expected = Header("c-ip");
    for (const char* line : {"10.0.0.1", "10.0.0.2"}) expected.push_back(line);
    for (const std::string& line : Header("c-ip cs-method")) expected.push_back(line);
    for (const char* line : {"10.0.0.3 GET", "10.0.0.4 GET", "10.0.0.5 POST"}) expected.push_back(line);
    EXPECT_EQ(root.Lines(), expected);
}

// Back to the first set: the file's last "#Fields:" line is the one that counts, not its first.
TEST(RotatorFieldSetTest, TheLastFieldsLineCountsNotTheFirst) {
    Root root;
    root.Configure({"logclientip"});
    root.Rotate("10.0.0.1\n");
    root.Configure({"logclientip", "logmethod"});
    root.Rotate("10.0.0.2 GET\n");
    root.Configure({"logclientip"});
    root.Rotate("10.0.0.3\n");

    std::vector<std::string> expected = Header("c-ip");
    expected.push_back("10.0.0.1");
    for (const std::string& line : Header("c-ip cs-method")) expected.push_back(line);
    expected.push_back("10.0.0.2 GET");
    for (const std::string& line : Header("c-ip")) expected.push_back(line);
    expected.push_back("10.0.0.3");
    EXPECT_EQ(root.Lines(), expected);
}

}  // namespace
