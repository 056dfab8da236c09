// Files by DOS name: byte-for-byte create, write, read, rename and delete, the names new files
// get, and the refusals that protect entries the DOS view says are not plain writable files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "dos_fixture.h"

namespace {

std::string all_bytes() {
    std::string s;
    for (int round = 0; round < 40; ++round)
        for (int b = 0; b < 256; ++b) s += char(b);  // NUL, CR, LF and 26 among them
    return s;
}

TEST(DosFiles, CreateWriteReadRenameDeleteByteForByte) {
    ScratchDir dir;
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    const std::string data = all_bytes();
    int16_t h = create_file("index.dir");
    ASSERT_GE(h, 0);
    EXPECT_EQ(write_file(h, data.data(), uint16_t(data.size())), int32_t(data.size()));
    EXPECT_EQ(close_file(h), 0);
    EXPECT_EQ(close_file(h), -1) << "a closed handle";
    EXPECT_TRUE(dir.exists("index.dir")) << "created under the name as written";
    EXPECT_FALSE(dir.exists("INDEX.DIR"));
    EXPECT_EQ(dir.read("index.dir"), data);

    h = open_file("INDEX.DIR");
    ASSERT_GE(h, 0);
    std::string back(data.size() + 10, '\0');
    EXPECT_EQ(read_file(h, back.data(), 1000), 1000);
    EXPECT_EQ(read_file(h, back.data() + 1000, uint16_t(back.size() - 1000)), int32_t(data.size() - 1000));
    EXPECT_EQ(read_file(h, back.data(), 10), 0) << "end of file";
    back.resize(data.size());
    EXPECT_EQ(back, data);
    EXPECT_EQ(write_file(h, "x", 1), -1) << "opened for reading";
    close_file(h);

    // Create again: the existing entry (whatever its case) is emptied, not duplicated.
    h = create_file("INDEX.DIR");
    ASSERT_GE(h, 0);
    close_file(h);
    EXPECT_EQ(dir.read("index.dir"), "");
    EXPECT_FALSE(dir.exists("INDEX.DIR"));

    // Rename to a new name, then over an existing file in one step.
    dir.write("Old.Dat", "old");
    ASSERT_EQ(rename_file("old.dat", "oldidx.dir"), 0);
    EXPECT_FALSE(dir.exists("Old.Dat"));
    EXPECT_EQ(dir.read("oldidx.dir"), "old");
    dir.write("keep.txt", "keep");
    ASSERT_EQ(rename_file("KEEP.TXT", "OLDIDX.DIR"), 0);
    EXPECT_EQ(dir.read("oldidx.dir"), "keep") << "the existing host entry is replaced";
    EXPECT_FALSE(dir.exists("keep.txt"));
    EXPECT_EQ(rename_file("nosuch.txt", "x.txt"), -1);

    ASSERT_EQ(delete_file("oldidx.dir"), 0);
    EXPECT_FALSE(dir.exists("oldidx.dir"));
    EXPECT_EQ(delete_file("oldidx.dir"), -1);
    EXPECT_EQ(open_file("oldidx.dir"), -1);
}

TEST(DosFiles, LongHostNamesAreReachedThroughTheirAliases) {
    ScratchDir dir;
    dir.write("docs/Annual Report.text", "report");
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    ASSERT_EQ(rename_file("\\DOCS\\ANNUAL~1.TEX", "\\docs\\report.txt"), 0);
    EXPECT_EQ(dir.read("docs/report.txt"), "report");
    ASSERT_EQ(rename_file("\\DOCS\\REPORT.TXT", "\\moved.txt"), 0) << "to another directory";
    EXPECT_EQ(dir.read("moved.txt"), "report");
}

TEST(DosFiles, RefusalsLeaveEverythingAsItWas) {
    ScratchDir outside;
    ScratchDir dir;
    dir.write("ro.txt", "ro");
    chmod((dir.path + "/ro.txt").c_str(), 0444);
    dir.mkdir("sub");
    ASSERT_EQ(symlink((outside.path + "/planted.txt").c_str(), (dir.path + "/dead.txt").c_str()), 0);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    struct {
        const char* what;
        int16_t rc;
    } cases[] = {
        {"create over a read-only file", create_file("ro.txt")},
        {"delete a read-only file", delete_file("ro.txt")},
        {"create a directory's name", create_file("sub")},
        {"open a directory", open_file("sub")},
        {"delete a directory", delete_file("sub")},
        {"rename over a directory", rename_file("ro.txt", "sub")},
        {"create through a broken link", create_file("dead.txt")},
        {"create a name that is no 8.3 name", create_file("longfilename.txt")},
        {"create with a wildcard", create_file("*.txt")},
        {"create in a missing directory", create_file("\\nosuch\\a.txt")},
        {"rename to a name that is no 8.3 name", rename_file("ro.txt", "a+b.txt")},
        {"an empty name", create_file("")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc, -1) << c.what;
    EXPECT_EQ(dir.read("ro.txt"), "ro");
    EXPECT_FALSE(outside.exists("planted.txt")) << "nothing created where the link points";
    EXPECT_FALSE(dir.exists("longfilename.txt"));
    EXPECT_FALSE(dir.exists("a+b.txt"));
    EXPECT_EQ(read_file(99, nullptr, 0), -1) << "no such handle";
    EXPECT_EQ(read_file(-1, nullptr, 0), -1);
}

TEST(DosFiles, HandlesAreAFixedTableThatRunsOutCleanly) {
    ScratchDir dir;
    dir.write("a.txt", "a");
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    std::vector<int16_t> open;
    for (int16_t h; (h = open_file("a.txt")) >= 0 && open.size() < 100;) open.push_back(h);
    EXPECT_GE(open.size(), 8u);
    EXPECT_LT(open.size(), 100u);
    EXPECT_EQ(create_file("b.txt"), -1) << "no handle left";
    EXPECT_FALSE(dir.exists("b.txt")) << "nothing created without a handle";
    ASSERT_EQ(close_file(open.back()), 0);
    int16_t h = create_file("b.txt");
    EXPECT_EQ(h, open.back()) << "the freed handle is reused";
    for (int16_t x : open) close_file(x);
}

// A disk that fills up: the host write moves only part of what was asked.
ssize_t half_write(int fd, const void* buffer, size_t count) {
    static bool full = false;
    if (full) {
        full = false;
        errno = ENOSPC;
        return -1;
    }
    full = true;
    return dos_host_default.write(fd, buffer, count / 2);
}

TEST(DosFiles, AShortWriteIsAFailure) {
    ScratchDir dir;
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    int16_t h = create_file("full.dat");
    ASSERT_GE(h, 0);
    dos_host.write = half_write;
    int32_t moved = write_file(h, "0123456789", 10);
    dos_host = dos_host_default;
    EXPECT_EQ(moved, -1);
    EXPECT_EQ(write_file(h, "ab", 2), 2) << "the handle still works once there is room";
    close_file(h);
}

}  // namespace
