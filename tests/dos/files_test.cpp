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

// `count` bytes of a pattern that differs from chunk to chunk and file to file.
std::string chunk_bytes(char file, int chunk, size_t count) {
    std::string s(count, '\0');
    for (size_t i = 0; i < count; ++i) s[i] = char(file * 31 + chunk * 7 + int(i % 251));
    return s;
}

// Two files written at once in large chunks, small writes and a final write of no bytes between
// them: each file must hold exactly its own bytes in order, including past the point where the
// waiting bytes fill the whole buffer more than once.
TEST(DosFiles, LargeWritesReachTheirFilesWholeAndInOrder) {
    ScratchDir dir;
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    int16_t a = create_file("a.dat");
    int16_t b = create_file("b.dat");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::string want_a;
    std::string want_b;
    auto put = [](int16_t h, const std::string& bytes, std::string* want) {
        EXPECT_EQ(write_file(h, bytes.data(), uint16_t(bytes.size())), int32_t(bytes.size()));
        *want += bytes;
    };
    // 40 chunks of 16,320 bytes; the 17th fills the 256 KiB buffer partway through, and the rest
    // of it waits for b's large write right after.
    for (int k = 0; k < 40; ++k) {
        put(a, chunk_bytes('a', k, 16320), &want_a);
        if (k % 10 == 3) put(b, chunk_bytes('b', k, 100), &want_b);           // small: straight through
        if (k == 16 || k == 30) put(b, chunk_bytes('b', k, 20000), &want_b);  // large: a's bytes go first
    }
    EXPECT_EQ(write_file(a, "", 0), 0);
    EXPECT_EQ(close_file(a), 0);
    EXPECT_EQ(close_file(b), 0);
    EXPECT_EQ(dir.read("a.dat").size(), want_a.size());
    EXPECT_TRUE(dir.read("a.dat") == want_a);
    EXPECT_TRUE(dir.read("b.dat") == want_b);
}

// The host refuses every write to one file.
ino_t refused_inode = 0;
ssize_t refuse_one(int fd, const void* buffer, size_t count) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_ino == refused_inode) {
        errno = ENOSPC;
        return -1;
    }
    return dos_host_default.write(fd, buffer, count);
}

// Bytes that waited and then could not be written are reported once, by the next write or the
// close of the handle they belong to, never by another handle.
TEST(DosFiles, AWaitingWriteThatFailsIsReportedByItsOwnHandle) {
    const std::string big = chunk_bytes('x', 0, 16320);
    enum class Then { close_it, write_other_then_own };
    struct Case {
        const char* what;
        uint32_t behind;  // dos_set_write_behind
        int32_t first;    // what the first large write returns
        Then then;
    } cases[] = {
        {"the buffer goes out at the close", 0, 16320, Then::close_it},
        {"another handle's large write sends it out", 0, 16320, Then::write_other_then_own},
        {"a buffer of one chunk goes out at once", 16320, -1, Then::close_it},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        dos_set_write_behind(c.behind);
        int16_t h = create_file("full.dat");
        int16_t other = create_file("other.dat");
        ASSERT_GE(h, 0);
        ASSERT_GE(other, 0);
        struct stat st;
        ASSERT_EQ(::stat((dir.path + "/full.dat").c_str(), &st), 0);
        refused_inode = st.st_ino;
        dos_host.write = refuse_one;
        EXPECT_EQ(write_file(h, big.data(), uint16_t(big.size())), c.first);
        if (c.then == Then::close_it) {
            EXPECT_EQ(close_file(h), c.first < 0 ? 0 : -1) << "a failure already reported is not repeated";
        } else {
            EXPECT_EQ(write_file(other, big.data(), uint16_t(big.size())), int32_t(big.size()));
            EXPECT_EQ(write_file(h, "ab", 2), -1);
            EXPECT_EQ(close_file(h), 0) << "reported once";
        }
        EXPECT_EQ(close_file(other), 0);
        dos_host = dos_host_default;
        EXPECT_TRUE(dir.read("other.dat") == (c.then == Then::close_it ? std::string() : big));
    }
}

}  // namespace
