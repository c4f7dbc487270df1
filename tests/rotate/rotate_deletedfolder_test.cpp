// vrx_rotate as httpd runs it, when its log folder is deleted while lines arrive: within about
// a second the rotator finds that its file is no longer the one its name leads to, says so
// once, makes the folder again and writes on under the same name, so that the hits after it
// are read rather than written into a file that no longer has a name.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogLines.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kRotator = std::string(KRV_BIN_DIR) + "/vrx_rotate";

// The folder of the APR library that the rotator is told to load: where this system's loader
// finds it.
std::string AprDirectory() {
    void* library = ::dlopen("libapr-1.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return std::string();
    std::string folder;
    link_map* map = nullptr;
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
        folder = std::filesystem::path(map->l_name).parent_path().string();
    }
    ::dlclose(library);
    return folder;
}

std::size_t Occurrences(const std::string& in, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
    return n;
}

TEST(RotatorFolderTest, ALogFolderDeletedUnderTheRotatorIsMadeAgainWithinASecond) {
    const std::string apr = AprDirectory();
    ASSERT_FALSE(apr.empty()) << "libapr-1.so.0 not found";
    krvtest::TempDir root;
    const std::string webLog = root / "weblog/";
    krvtest::WriteFile(root / "cfg/krv.cfg", "[auditlog]\ntype = krv\ndebuglevel = 2\n[logrotation]\nlogfiledir = " +
                                                 webLog + "\nrotationperiod = daily\n");
    ::mkdir((root / "log").c_str(), 0755);
    krvtest::ChildProcess rotator({{kRotator, root.Path(), apr}, {}, true, root / "stderr"});

    // A line every five milliseconds for three seconds; the folder goes after half a second.
    std::vector<Clock::time_point> written;
    const Clock::time_point start = Clock::now();
    Clock::time_point deleted{};
    for (int n = 0; Clock::now() - start < std::chrono::seconds(3); ++n) {
        ASSERT_TRUE(rotator.Write("line " + std::to_string(n) + "\n")) << "the rotator ended";
        written.push_back(Clock::now());
        if (deleted == Clock::time_point{} && Clock::now() - start > std::chrono::milliseconds(500)) {
            std::filesystem::remove_all(webLog);
            deleted = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << krvtest::ReadFile(root / "stderr");

    const std::vector<std::string> lines = krvtest::LogFileLines(webLog);
    const std::set<std::string> logged(lines.begin(), lines.end());
    std::size_t late = 0;
    for (std::size_t n = 0; n < written.size(); ++n) {
        if (written[n] < deleted + std::chrono::milliseconds(1300)) continue;
        ++late;
        EXPECT_EQ(logged.count("line " + std::to_string(n)), 1u) << "line " << n << " of " << written.size();
    }
    EXPECT_GT(late, 100u);
    const std::string audit = krvtest::ReadFile(root / "log/krv.audit");
    EXPECT_EQ(Occurrences(audit, "was deleted or moved away while it was open"), 1u) << audit;
}

}  // namespace
