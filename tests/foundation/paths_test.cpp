// Paths and the file system: splitting and composing, directories, listing, renaming,
// copying and the line reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "vrxFileInfo.h"
#include "vrxFilePath.h"
#include "vrxFileSystem.h"
#include "vrxStreamFile.h"

namespace {

// ---- vrxFilePath -------------------------------------------------------------------------

TEST(FilePathTest, SplitsPaths) {
    // Each case gives a path and the parts it must split into. Directories come back with forward
    // slashes and without a trailing slash, and the extension is what follows the last dot. A path
    // ending in a slash has an empty name. None of these paths needs to exist.
    const struct {
        const char* path;
        const char* scheme;
        const char* host;
        const char* directory;
        const char* name;
        const char* extension;
    } cases[] = {
        {"/logs/a.log", "", "", "/logs", "a", "log"},
        {"C:\\logs\\a.krvbusy", "", "", "C:/logs", "a", "krvbusy"},
        {"/logs//a.b.c", "", "", "/logs", "a.b", "c"},
        {"a.log", "", "", "", "a", "log"},
        {"name", "", "", "", "name", ""},
        {"/a.log", "", "", "/", "a", "log"},
        {"rel/dir/x", "", "", "rel/dir", "x", ""},
        {"..", "", "", "..", "", ""},
        {"http://www.example.test/dir/x.gif", "http", "www.example.test", "/dir", "x", "gif"},
        {"file:///var/tmp/x.lst", "file", "", "/var/tmp", "x", "lst"},
        {"/no/such/dir/", "", "", "/no/such/dir", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        vrxFilePath p(c.path);
        EXPECT_STREQ(p.GetScheme(), c.scheme);
        EXPECT_STREQ(p.GetHost(), c.host);
        EXPECT_STREQ(p.GetName(), c.name);
        EXPECT_STREQ(p.GetExtension(), c.extension);
        const std::string fullDirectory = *c.host ? std::string("//") + c.host + c.directory : std::string(c.directory);
        EXPECT_EQ(p.GetFullDirectory(), fullDirectory);
    }
    // Both need a scheme and a host; a plain absolute path has neither.
    EXPECT_TRUE(vrxFilePath("http://h/x.gif").IsUrl());
    EXPECT_TRUE(vrxFilePath("http://h/x.gif").HasSchemeAndHost());
    EXPECT_FALSE(vrxFilePath("/x.gif").IsUrl());
}

TEST(FilePathTest, ExistingDirectoryIsAllDirectory) {
    // A path naming an existing directory is all directory, with an empty name, however many
    // slashes it ends with. Without that, the dot in sub.d would make sub a name and d an
    // extension.
    krvtest::TempDir dir;
    krvtest::WriteFile(dir / "sub.d/f", "x");
    for (const std::string& text : {dir / "sub.d", dir / "sub.d/", dir / "sub.d//"}) {
        vrxFilePath p(text.c_str());
        EXPECT_EQ(std::string(p.GetFullDirectory()), dir / "sub.d") << text;
        EXPECT_STREQ(p.GetName(), "") << text;
        EXPECT_TRUE(p.IsDirectory()) << text;
    }
    // A file at the same place keeps its name, so the decision depends on what is on disk.
    vrxFilePath file((dir / "sub.d/f").c_str());
    EXPECT_FALSE(file.IsDirectory());
    EXPECT_TRUE(file.Exists(0));
    EXPECT_STREQ(file.GetName(), "f");
}

TEST(FilePathTest, ComposesAndChangesParts) {
    // Each setter replaces one part, and the full text is rebuilt from the parts.
    vrxFilePath p("/logs/a.krvbusy");
    EXPECT_STREQ(p.GetPath(), "/logs/a.krvbusy");
    EXPECT_STREQ(p.GetFileName(), "a.krvbusy");
    p.SetExtension("log");
    EXPECT_STREQ(p.GetFullText(), "/logs/a.log");
    // The new directory is cleaned as on splitting: the backslash becomes a slash, and the
    // trailing slash goes.
    p.SetDirectory("/other\\dir/");
    EXPECT_STREQ(p.GetFullText(), "/other/dir/a.log");
    p.SetName("b");
    EXPECT_STREQ(p.GetFullText(), "/other/dir/b.log");

    vrxFilePath q;
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_STREQ(q.Compose(nullptr, nullptr, "/logs", "a", "log"), "/logs/a.log");
    EXPECT_STREQ(q.GetName(), "a");
    EXPECT_STREQ(q.Compose("http", "h", "/d", "x", "gif"), "http://h/d/x.gif");
    EXPECT_STREQ(q.GetUrl(), "http://h/d/x.gif");
    // With only a name, the result is the bare name with no separator in front.
    EXPECT_STREQ(q.Compose(nullptr, nullptr, nullptr, "n", nullptr), "n");
    EXPECT_STREQ(vrxFilePath("/x/a.log").GetUrl(), "");  // a plain path has no URL form
}

TEST(FilePathTest, ProgramNameFromWindowsStylePath) {
    vrxFilePath p("C:\\tools\\convert.exe");
    EXPECT_STREQ(p.GetFileName(), "convert.exe");
    // The name is the tail, also when the same letters occur earlier.
    vrxFilePath q("/x/convertdir/convert");
    EXPECT_STREQ(q.GetFileName(), "convert");
}

TEST(FilePathTest, OverlongPathIsRefusedNotCut) {
    vrxFilePath p;
    // One character more than kMaxPath: the leading slash plus kMaxPath letters.
    const std::string longPath = "/" + std::string(vrxFilePath::kMaxPath, 'a');
    // The path is refused as a whole, and the object stays empty rather than holding a shortened
    // path.
    EXPECT_FALSE(p.SetPath(longPath.c_str()));
    EXPECT_TRUE(p.IsEmpty());
    EXPECT_STREQ(p.GetName(), "");
    // A null path is accepted.
    EXPECT_TRUE(p.SetPath(nullptr));
}

// ---- vrxFileSystem -----------------------------------------------------------------------

TEST(FileSystemTest, MakeDirectoryPath) {
    // MakeDirectoryPath returns 0 when every level exists at the end, even if all of them existed
    // before. It returns 1, with errno set, when a level cannot be made.
    krvtest::TempDir dir;
    EXPECT_EQ(vrxFileSystem::MakeDirectoryPath(dir.Path().c_str()), 0);
    EXPECT_EQ(vrxFileSystem::MakeDirectoryPath((dir / "a/b/c").c_str()), 0);
    EXPECT_TRUE(vrxFileSystem::IsDirectory((dir / "a/b/c").c_str()));
    // Backslashes, doubled slashes and a trailing slash are each taken as one separator.
    EXPECT_EQ(vrxFileSystem::MakeDirectoryPath((dir / "x\\y//z/").c_str()), 0);
    EXPECT_TRUE(vrxFileSystem::IsDirectory((dir / "x/y/z").c_str()));
    // An empty path has nothing to create and counts as success.
    EXPECT_EQ(vrxFileSystem::MakeDirectoryPath(""), 0);

    krvtest::WriteFile(dir / "file", "x");
    // A plain file where a directory is needed fails with ENOTDIR, whether it lies on the way or
    // is the last level itself.
    EXPECT_EQ(vrxFileSystem::MakeDirectoryPath((dir / "file/below").c_str()), 1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(vrxFileSystem::MakeDirectoryPath((dir / "file/").c_str()), 1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(vrxFileSystem::MakeDirectoryPath((dir / "file").c_str()), 1);
    EXPECT_EQ(errno, ENOTDIR);
    // A single 600-character name is longer than one path part may be here, and the error is
    // ENAMETOOLONG.
    const std::string tooLong = dir / std::string(600, 'd');
    EXPECT_EQ(vrxFileSystem::MakeDirectoryPath(tooLong.c_str()), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// A report of a failed call names the path and the system's reason.
TEST(FileSystemTest, ReasonsOfFailedCalls) {
    // ErrorText gives the system's text for an errno value, and PathWithReason puts it in
    // parentheses after the path.
    EXPECT_EQ(vrxFileSystem::ErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(vrxFileSystem::PathWithReason("/a/b", EACCES), "/a/b (Permission denied)");
    // A failure whose errno was not kept.
    EXPECT_EQ(vrxFileSystem::PathWithReason("/a/b", 0), "/a/b (unknown reason)");
}

TEST(FileSystemTest, ConcurrentCreationOfOnePathSucceedsForAll) {
    // Eight threads make the same five-level path at once, and each must get 0. A level that
    // another thread creates first must not count as a failure. Twenty fresh paths repeat the
    // race.
    krvtest::TempDir dir;
    for (int round = 0; round < 20; ++round) {
        const std::string path = dir / ("r" + std::to_string(round) + "/a/b/c/d/e");
        std::vector<int> results(8, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] { results[i] = vrxFileSystem::MakeDirectoryPath(path.c_str()); });
        for (auto& t : threads) t.join();
        for (int r : results) EXPECT_EQ(r, 0) << path;
    }
}

TEST(FileSystemTest, DeleteFileAlsoReadOnly) {
    krvtest::TempDir dir;
    const std::string f = dir / "ro";
    krvtest::WriteFile(f, "x");
    // 0444 leaves no write permission for anyone, yet DeleteFile must still remove the file.
    ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
    EXPECT_TRUE(vrxFileInfo(f.c_str()).IsReadOnly());
    EXPECT_EQ(vrxFileSystem::DeleteFile(f.c_str()), 0);
    EXPECT_FALSE(krvtest::FileExists(f));
    EXPECT_EQ(vrxFileSystem::DeleteFile(f.c_str()), 0);  // nothing there: still 0
}

TEST(FileSystemTest, RenameRefusesExistingTarget) {
    krvtest::TempDir dir;
    krvtest::WriteFile(dir / "a", "A");
    krvtest::WriteFile(dir / "b", "B");
    // Renaming onto an existing file fails and leaves both files as they were, so nothing is
    // overwritten.
    EXPECT_NE(vrxFileSystem::RenameFile((dir / "a").c_str(), (dir / "b").c_str()), 0);
    EXPECT_EQ(krvtest::ReadFile(dir / "a"), "A");
    EXPECT_EQ(krvtest::ReadFile(dir / "b"), "B");
    EXPECT_EQ(vrxFileSystem::RenameFile((dir / "a").c_str(), (dir / "c").c_str()), 0);
    EXPECT_FALSE(krvtest::FileExists(dir / "a"));
    EXPECT_EQ(krvtest::ReadFile(dir / "c"), "A");
    // A missing source fails too.
    EXPECT_NE(vrxFileSystem::RenameFile((dir / "missing").c_str(), (dir / "d").c_str()), 0);
}

// The refused case (a final file with data) reports through the debug log; the start-up
// suite's recovery of busy files covers it with a configured root.
TEST(FileSystemTest, MoveBusyFileGivesDataItsFinalNameAndDropsEmptyFiles) {
    // Each case sets up a busy file and a final file, or leaves one of them out. The busy file is
    // always gone afterwards. Its data takes the final name, replacing an empty final file, and
    // MoveBusyFile returns true only then. An empty busy file moves nothing, and an empty final
    // file beside it is removed as well.
    struct Case {
        const char* label;
        const char* busy;   // null: no busy file
        const char* final;  // null: no final file
        bool moved;
        const char* finalAfter;  // null: no final file afterwards
    };
    const Case cases[] = {
        {"data, no final file", "lines", nullptr, true, "lines"},
        {"data over an empty final file", "lines", "", true, "lines"},
        {"empty busy file", "", nullptr, false, nullptr},
        {"empty busy and final files", "", "", false, nullptr},
        {"no busy file", nullptr, nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        krvtest::TempDir dir;
        const std::string busy = dir / "x.logbusy";
        const std::string final = dir / "x.log";
        if (c.busy != nullptr) krvtest::WriteFile(busy, c.busy);
        if (c.final != nullptr) krvtest::WriteFile(final, c.final);
        EXPECT_EQ(vrxFileSystem::MoveBusyFile(busy.c_str(), final.c_str()), c.moved);
        EXPECT_FALSE(krvtest::FileExists(busy));
        if (c.finalAfter != nullptr) {
            EXPECT_EQ(krvtest::ReadFile(final), c.finalAfter);
        } else {
            EXPECT_FALSE(krvtest::FileExists(final));
        }
    }
}

TEST(FileSystemTest, FindFiles) {
    // Four files and one directory are made; the directory's name also matches *.krvbusy.
    krvtest::TempDir dir;
    krvtest::WriteFile(dir / "one.krvbusy", "1");
    krvtest::WriteFile(dir / "two.krvbusy", "22");
    krvtest::WriteFile(dir / "three.log", "333");
    krvtest::WriteFile(dir / "plain", "4444");
    krvtest::WriteFile(dir / "dir.krvbusy/inside.krvbusy", "x");  // a directory: skipped

    vrxFileInfoList list;
    // The last argument asks for full paths, so the results equal dir/one.krvbusy and
    // dir/two.krvbusy. The listing order is not relied on; the paths are sorted before comparing.
    EXPECT_EQ(vrxFileSystem::FindFiles(dir.Path().c_str(), "*.krvbusy", &list, true), 0);
    std::vector<std::string> paths;
    for (const auto& f : list) paths.push_back(f.GetPath());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{dir / "one.krvbusy", dir / "two.krvbusy"}));
    // Each entry carries its file's size: 1 byte for one.krvbusy and 2 for two.krvbusy.
    for (const auto& f : list)
        EXPECT_EQ(f.GetSize(), std::string(f.GetPath()).find("one") != std::string::npos ? 1u : 2u);

    // Each call appends; a missing extension matches names with or without one.
    EXPECT_EQ(vrxFileSystem::FindFiles((dir.Path() + "/").c_str(), "*", &list, false), 0);
    // The list keeps the two earlier results and gains the four files matched by *, the directory
    // still skipped: 2 + 4 = 6. A trailing slash on the directory is accepted.
    EXPECT_EQ(list.size(), 6u);
    // With false, the entries hold bare names rather than paths from the root.
    EXPECT_EQ(list.back().GetPath()[0] == '/', false);

    // A missing directory and a null list both return 1; a pattern with no match returns 0 and
    // leaves the list empty.
    EXPECT_EQ(vrxFileSystem::FindFiles((dir / "missing").c_str(), "*", &list, false), 1);
    EXPECT_EQ(vrxFileSystem::FindFiles(dir.Path().c_str(), "*", nullptr, false), 1);
    vrxFileInfoList none;
    EXPECT_EQ(vrxFileSystem::FindFiles(dir.Path().c_str(), "*.none", &none, false), 0);
    EXPECT_TRUE(none.empty());
}

TEST(FileSystemTest, FindFilesReportsSizesBeyond32Bits) {
    krvtest::TempDir dir;
    const std::string f = dir / "big.krvbusy";
    // ftruncate makes a sparse file of 1 << 32 = 4294967296 bytes without writing data. A size
    // kept in 32 bits would wrap to 0.
    const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const off_t fourGiB = static_cast<off_t>(1) << 32;
    // Where the file system cannot grow a file that far, the test is skipped rather than failed.
    if (::ftruncate(fd, fourGiB) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no sparse files here";
    }
    ::close(fd);
    vrxFileInfoList list;
    ASSERT_EQ(vrxFileSystem::FindFiles(dir.Path().c_str(), "*.krvbusy", &list, true), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().GetSize(), static_cast<std::uint64_t>(fourGiB));
    EXPECT_EQ(vrxFileInfo(f.c_str()).GetSize(), static_cast<std::uint64_t>(fourGiB));
}

TEST(FileSystemTest, FileInfoOfMissingOrOverlongPathIsEmpty) {
    // A path that cannot be read gives an empty path and size 0.
    vrxFileInfo missing("/no/such/file");
    EXPECT_STREQ(missing.GetPath(), "");
    EXPECT_EQ(missing.GetSize(), 0u);
    const std::string tooLong = "/" + std::string(600, 'x');
    // For a 601-character path, Stat returns false instead of reading anything.
    EXPECT_FALSE(vrxFileInfo().Stat(tooLong.c_str()));
    EXPECT_TRUE(vrxFileSystem::FileExists("/"));
    EXPECT_FALSE(vrxFileSystem::FileExists("/no/such/file"));
}

// ---- vrxStreamFile -----------------------------------------------------------------------

std::vector<std::pair<std::string, std::uint32_t>> ReadAllLines(const std::string& path) {
    // Opens an existing file and collects each line with its start offset until ReadLine stops
    // returning 0.
    vrxStreamFile f(path.c_str(), vrxStreamFile::kOpenExisting, vrxStreamFile::kReadWrite, 0,
                    vrxStreamFile::kOwnerReadWrite);
    EXPECT_EQ(f.Open(), 0);
    std::vector<std::pair<std::string, std::uint32_t>> lines;
    vrxStringView line(nullptr);
    std::uint32_t offset = 0;
    int rc;
    while ((rc = f.ReadLine(line, &offset)) == 0)
        lines.emplace_back(std::string(line.GetText(), line.GetLength()), offset);
    // 1 marks the end of the file, and further calls keep returning it.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(f.ReadLine(line, &offset), 1);  // stays at the end
    return lines;
}

TEST(StreamFileTest, ReadLineEndings) {
    krvtest::TempDir dir;
    using Lines = std::vector<std::pair<std::string, std::uint32_t>>;
    // CR LF, LF and a lone CR each end a line, so bb starts at 3 after a\r\n and at 2 after a\n. A
    // last line without an ending is still returned, and an empty file gives no lines. An embedded
    // NUL stays in the line, as the length 4 shows.
    const struct {
        std::string text;
        Lines expected;
    } cases[] = {
        {"a\r\nbb\r\n", {{"a", 0}, {"bb", 3}}},
        {"a\nbb\n", {{"a", 0}, {"bb", 2}}},
        {"a\rbb\r", {{"a", 0}, {"bb", 2}}},
        {"a\n\nlast", {{"a", 0}, {"", 2}, {"last", 3}}},
        {"", {}},
        {"\r\n", {{"", 0}}},
        {std::string("n\0ul\n", 5), {{std::string("n\0ul", 4), 0}}},
    };
    for (const auto& c : cases) {
        const std::string path = dir / "f";
        krvtest::WriteFile(path, c.text);
        EXPECT_EQ(ReadAllLines(path), c.expected) << c.text;
    }
    // A file that was never opened gives 1 at once, and a null offset pointer is accepted.
    vrxStreamFile closed((dir / "f").c_str(), vrxStreamFile::kOpenExisting, vrxStreamFile::kRead, 0, 0);
    vrxStringView line(nullptr);
    EXPECT_EQ(closed.ReadLine(line, nullptr), 1);
}

TEST(StreamFileTest, CrLfAcrossReadBoundaryAndLongLines) {
    krvtest::TempDir dir;
    const std::string path = dir / "f";
    // The CR is the last byte of the first chunk, its LF the first of the next.
    std::string first(vrxStreamFile::kLineChunk - 1, 'a');
    // Three chunks and 5 bytes long, so the line has to be joined across several reads.
    std::string longLine(3 * vrxStreamFile::kLineChunk + 5, 'b');
    krvtest::WriteFile(path, first + "\r\n" + longLine + "\r\nend");
    const auto lines = ReadAllLines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, first);
    EXPECT_EQ(lines[1].first, longLine);
    // Offsets count both bytes of each CR LF, so the second line starts at first.size() + 2.
    EXPECT_EQ(lines[1].second, first.size() + 2);
    EXPECT_EQ(lines[2].first, "end");
    EXPECT_EQ(lines[2].second, first.size() + 2 + longLine.size() + 2);
}

// The line reader reads ahead: a seek must drop the lines it holds, or the next line would come
// from before the seek.
TEST(StreamFileTest, SeekDropsTheLinesReadAhead) {
    krvtest::TempDir dir;
    const std::string path = dir / "f";
    krvtest::WriteFile(path, "one\r\ntwo\r\nthree\r");
    vrxStreamFile f(path.c_str(), vrxStreamFile::kOpenExisting, vrxStreamFile::kRead, 0,
                    vrxStreamFile::kOwnerReadWrite);
    ASSERT_EQ(f.Open(), 0);
    vrxStringView line(nullptr);
    // 99 is not an offset in this file, so a ReadLine that left the offset untouched would show.
    std::uint32_t offset = 99;
    auto next = [&] {
        EXPECT_EQ(f.ReadLine(line, &offset), 0);
        return std::string(line.GetText(), line.GetLength()) + "@" + std::to_string(offset);
    };
    EXPECT_EQ(next(), "one@0");
    // After the seek to the start, one comes again, not the line that was read ahead after it.
    EXPECT_EQ(f.Seek(0, vrxStreamFile::kSeekStart), 0);
    EXPECT_EQ(next(), "one@0");
    EXPECT_EQ(next(), "two@5");
    // one\r\n and two\r\n are 5 bytes each, so the next line starts at 10. That is where the seek
    // reports the position to be, not where the read-ahead stopped.
    EXPECT_EQ(f.Seek(0, vrxStreamFile::kSeekCurrent), 10);  // where the next line starts
    EXPECT_EQ(next(), "three@10");
    EXPECT_EQ(f.Seek(5, vrxStreamFile::kSeekStart), 5);
    EXPECT_EQ(next(), "two@5");
    // From 10, -6 gives 4, the LF of the CR LF after one. Read from there, that LF ends an empty
    // line at 4, and two follows at 5.
    EXPECT_EQ(f.Seek(-6, vrxStreamFile::kSeekCurrent), 4);  // within the CR LF after "one"
    EXPECT_EQ(next(), "@4");
    EXPECT_EQ(next(), "two@5");
}

TEST(StreamFileTest, BufferedWriteReadSeek) {
    krvtest::TempDir dir;
    const std::string path = dir / "f";
    vrxStreamFile f(path.c_str(), vrxStreamFile::kCreateTruncate, vrxStreamFile::kReadWrite, 0,
                    vrxStreamFile::kOwnerReadWrite);
    ASSERT_EQ(f.Open(), 0);
    std::string expected;
    // 300 writes of different lengths pass through the write buffer, and each reports its full
    // length in count.
    for (int i = 0; i < 300; ++i) {
        const std::string chunk = "line " + std::to_string(i) + std::string(i % 37, '.') + "\n";
        std::uint32_t count = 0;
        ASSERT_EQ(f.Write(chunk.data(), static_cast<std::uint32_t>(chunk.size()), &count), 0);
        EXPECT_EQ(count, chunk.size());
        expected += chunk;
    }
    const std::string big(5000, 'Z');
    // Length 0 writes the text up to its NUL, here all 5000 bytes, and a null count pointer is
    // accepted.
    ASSERT_EQ(f.Write(big.c_str(), 0, nullptr), 0);
    expected += big;
    // An offset of 0 from the current position gives the total written so far.
    EXPECT_EQ(f.Seek(0, vrxStreamFile::kSeekCurrent), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(f.Seek(0, vrxStreamFile::kSeekStart), 0);

    std::string back(expected.size(), '\0');
    std::uint32_t got = 0, total = 0;
    // Small reads through the buffer, then one large read.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(f.Read(&back[total], 7, &got), 0);
        total += got;
    }
    while (total < back.size() && f.Read(&back[total], static_cast<std::uint32_t>(back.size() - total), &got) == 0)
        total += got;
    EXPECT_EQ(total, expected.size());
    EXPECT_EQ(back, expected);
    // At the end of the file, Read returns 1.
    EXPECT_EQ(f.Read(&back[0], 1, &got), 1);

    // Writing after a short read lands at the logical position, not after the read-ahead.
    EXPECT_EQ(f.Seek(4, vrxStreamFile::kSeekStart), 4);
    // After one byte is read at 4, the logical position is 5, though the read buffer holds more of
    // the file.
    ASSERT_EQ(f.Read(&back[0], 1, &got), 0);
    ASSERT_EQ(f.Write("XY", 2, nullptr), 0);
    // XY overwrote bytes 5 and 6 in place, so the file keeps its original size.
    EXPECT_EQ(f.Seek(0, vrxStreamFile::kSeekEnd), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(f.Close(), 0);
    // A second Close finds nothing open and returns 1.
    EXPECT_EQ(f.Close(), 1);
    expected.replace(5, 2, "XY");
    EXPECT_EQ(krvtest::ReadFile(path), expected);
}

TEST(StreamFileTest, OpenFailures) {
    krvtest::TempDir dir;
    // Open returns 1 for each failure here: a missing file opened as existing, kCreateNew on a
    // file that exists, a creation value that is none of the named modes, and a name too long for
    // the system.
    vrxStreamFile missing((dir / "missing").c_str(), vrxStreamFile::kOpenExisting, vrxStreamFile::kRead, 0, 0);
    EXPECT_EQ(missing.Open(), 1);
    krvtest::WriteFile(dir / "exists", "x");
    vrxStreamFile exclusive((dir / "exists").c_str(), vrxStreamFile::kCreateNew, vrxStreamFile::kWrite, 0,
                            vrxStreamFile::kOwnerReadWrite);
    EXPECT_EQ(exclusive.Open(), 1);
    vrxStreamFile unknown((dir / "u").c_str(), 0x10000, vrxStreamFile::kWrite, 0, 0);
    EXPECT_EQ(unknown.Open(), 1);
    const std::string tooLong = dir / std::string(600, 'l');
    vrxStreamFile longName(tooLong.c_str(), vrxStreamFile::kCreateTruncate, vrxStreamFile::kWrite, 0,
                           vrxStreamFile::kOwnerReadWrite);
    EXPECT_EQ(longName.Open(), 1);
    // On a file that failed to open, Seek returns -1.
    EXPECT_EQ(longName.Seek(0, vrxStreamFile::kSeekStart), -1);
}

TEST(StreamFileTest, CopyFile) {
    krvtest::TempDir dir;
    std::string content;
    for (int i = 0; i < 3000; ++i) content += "row " + std::to_string(i) + "\n";
    krvtest::WriteFile(dir / "src", content);
    krvtest::WriteFile(dir / "dst", "old");

    // The third argument allows an existing target to be replaced; without it the copy fails, and
    // dst keeps old. The fourth removes the source after a successful copy.
    EXPECT_EQ(vrxStreamFile::CopyFile((dir / "src").c_str(), (dir / "dst").c_str(), false, false), 1);
    EXPECT_EQ(krvtest::ReadFile(dir / "dst"), "old");
    EXPECT_EQ(vrxStreamFile::CopyFile((dir / "src").c_str(), (dir / "dst").c_str(), true, false), 0);
    EXPECT_EQ(krvtest::ReadFile(dir / "dst"), content);
    EXPECT_EQ(vrxStreamFile::CopyFile((dir / "src").c_str(), (dir / "moved").c_str(), false, true), 0);
    EXPECT_EQ(krvtest::ReadFile(dir / "moved"), content);
    EXPECT_FALSE(krvtest::FileExists(dir / "src"));
    // A missing source fails and creates no target.
    EXPECT_EQ(vrxStreamFile::CopyFile((dir / "src").c_str(), (dir / "x").c_str(), true, false), 1);
    EXPECT_FALSE(krvtest::FileExists(dir / "x"));
    // Onto itself: refused, and the file keeps its content.
    EXPECT_EQ(vrxStreamFile::CopyFile((dir / "moved").c_str(), (dir / "moved").c_str(), true, false), 1);
    EXPECT_EQ(krvtest::ReadFile(dir / "moved"), content);
}

TEST(StreamFileTest, CopyFileWriteFailureRemovesPartialTarget) {
    krvtest::TempDir dir;
    krvtest::WriteFile(dir / "src", std::string(20000, 's'));
    // A file-size limit makes the writes fail midway.
    struct rlimit old {};
    // With RLIMIT_FSIZE at 4096, writes of the 20000-byte source fail partway through. SIGXFSZ is
    // ignored during the call because its default action ends the process. The old limit and
    // handler are restored right after the call, before the checks.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int rc = vrxStreamFile::CopyFile((dir / "src").c_str(), (dir / "dst").c_str(), true, true);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, 1);
    // The failed copy removes its partial target, and the source remains even though the move flag
    // was set.
    EXPECT_FALSE(krvtest::FileExists(dir / "dst"));
    EXPECT_TRUE(krvtest::FileExists(dir / "src"));  // not deleted after a failed copy
}

}  // namespace
