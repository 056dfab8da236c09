// The directory search: attribute masks, entry kinds, dot entries, codes, packed stamps and
// sizes, several searches at once, re-reading after changes, and the name-table capacity.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>

#include "dos/host.h"
#include "dos_fixture.h"

namespace {

// A root with a subdirectory, a read-only file, a fifo and links (working and broken).
void make_kinds_fixture(const ScratchDir& dir) {
    dir.write("plain.txt", "plain");
    dir.write("ro.txt", "ro");
    chmod((dir.path + "/ro.txt").c_str(), 0444);
    dir.mkdir("sub");
    dir.write("sub/inner.txt", "inner");
    ASSERT_EQ(mkfifo((dir.path + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("plain.txt", (dir.path + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir.path + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir.path + "/dead").c_str()), 0);
}

struct MaskCase {
    uint16_t mask;
    std::vector<Listed> expected;
};

TEST(DosSearch, AttributeMaskChoosesTheEntryKinds) {
    ScratchDir dir;
    make_kinds_fixture(dir);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    const Listed link{"LINK.TXT", 0x20}, linkdir{"LINKDIR", 0x10}, pipe{"PIPE", 0x04},
        plain{"PLAIN.TXT", 0x20}, ro{"RO.TXT", 0x21}, sub{"SUB", 0x10};
    const MaskCase cases[] = {
        {0x00, {link, plain, ro}},
        {0x10, {link, linkdir, plain, ro, sub}},
        {0x16, {link, linkdir, pipe, plain, ro, sub}},
        {0xFF, {link, linkdir, pipe, plain, ro, sub}},
    };
    for (const MaskCase& c : cases) EXPECT_EQ(list("*.*", c.mask), c.expected) << "mask " << c.mask;
    // The fifo is listed but never opened (and opening it does not hang).
    EXPECT_EQ(open_file("PIPE"), -1);
}

TEST(DosSearch, SubdirectoriesStartWithDotEntriesAndTheRootHasNone) {
    ScratchDir dir;
    dir.mkdir("sub");
    dir.write("sub/inner.txt", "x");
    dir.set_time("sub", 1999, 3, 4, 5, 6, 8);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    EXPECT_EQ(list("\\SUB\\*.*", 0xFF),
              (std::vector<Listed>{{".", 0x10}, {"..", 0x10}, {"INNER.TXT", 0x20}}));
    EXPECT_EQ(list("\\SUB\\*.*", 0), (std::vector<Listed>{{"INNER.TXT", 0x20}}));
    EXPECT_EQ(list("\\*.*", 0xFF), (std::vector<Listed>{{"SUB", 0x10}}));
    // "." carries the directory's own stamp.
    FindResult area{};
    set_transfer_area(&area);
    ASSERT_EQ(find_first("sub\\*.*", 0x10), 0);
    EXPECT_STREQ(area.name, ".");
    EXPECT_EQ(+area.date, ((1999 - 1980) << 9) | (3 << 5) | 4);
    EXPECT_EQ(+area.time, (5 << 11) | (6 << 5) | 4);
}

TEST(DosSearch, ResultCodes) {
    ScratchDir dir;
    dir.write("a.txt", "a");
    dir.mkdir("empty");
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    struct {
        const char* pattern;
        uint16_t mask;
        int16_t code;
    } cases[] = {
        {"a.txt", 0, 0},
        {"A.T?T", 0, 0},
        {"*", 0, DOS_FILE_NOT_FOUND},  // * alone matches names without an extension only
        {"b.txt", 0, DOS_FILE_NOT_FOUND},
        {"\\EMPTY\\*.*", 0, DOS_FILE_NOT_FOUND},  // only "." and "..", which mask 0 leaves out
        {"\\EMPTY\\*.*", 0xFF, 0},
        {"\\NOSUCH\\*.*", 0xFF, DOS_PATH_NOT_FOUND},
        {"\\A.TXT\\*.*", 0xFF, DOS_PATH_NOT_FOUND},  // a file is no directory
        {"D:\\*.*", 0xFF, DOS_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        int16_t code = -1;
        list(c.pattern, c.mask, &code);
        EXPECT_EQ(code, c.code) << c.pattern << " mask " << c.mask;
    }
    FindResult area{};
    set_transfer_area(&area);
    ASSERT_EQ(find_first("a.txt", 0), 0);
    EXPECT_EQ(find_next(), DOS_NO_MORE_FILES);
    EXPECT_EQ(find_next(), DOS_NO_MORE_FILES);
    FindResult never{};
    set_transfer_area(&never);
    EXPECT_EQ(find_next(), DOS_NO_MORE_FILES) << "an area no search has used";
}

TEST(DosSearch, StampsArePackedAndClampedAndSizesSaturate) {
    ScratchDir dir;
    dir.write("early.txt", "x");
    dir.set_time("early.txt", 1980, 1, 5, 8, 3, 2);
    dir.write("epoch.txt", "x");
    dir.set_time("epoch.txt", 1970, 6, 1, 12, 0, 0);
    dir.write("far.txt", "x");
    dir.set_time("far.txt", 2200, 1, 1, 0, 0, 0);
    dir.write("small.bin", std::string(70000, 'z'));
    int fd = open((dir.path + "/huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);  // sparse: takes no space
    close(fd);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    struct {
        const char* name;
        uint16_t date;
        uint16_t time;
    } stamps[] = {
        {"EARLY.TXT", (0 << 9) | (1 << 5) | 5, (8 << 11) | (3 << 5) | 1},
        {"EPOCH.TXT", (0 << 9) | (1 << 5) | 1, 0},
        {"FAR.TXT", (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
    };
    FindResult area{};
    set_transfer_area(&area);
    for (const auto& s : stamps) {
        ASSERT_EQ(find_first(s.name, 0), 0) << s.name;
        EXPECT_EQ(+area.date, s.date) << s.name;
        EXPECT_EQ(+area.time, s.time) << s.name;
    }
    ASSERT_EQ(find_first("huge.bin", 0), 0);
    EXPECT_EQ(+area.size, 0xFFFFFFFFu);
    ASSERT_EQ(find_first("small.bin", 0), 0);
    EXPECT_EQ(+area.size, 70000u);
    EXPECT_EQ(std::string(area.name, 13), std::string("SMALL.BIN\0\0\0\0", 13)) << "zero after the NUL";
}

TEST(DosSearch, InterleavedSearchesKeepTheirOwnState) {
    ScratchDir dir;
    for (const char* n : {"a1", "a2", "a3", "a4"}) dir.write(n, n);
    dir.mkdir("sub");
    for (const char* n : {"sub/b1", "sub/b2", "sub/b3"}) dir.write(n, n);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    FindResult one{};
    FindResult two{};
    std::vector<std::string> got_one;
    std::vector<std::string> got_two;
    set_transfer_area(&one);
    ASSERT_EQ(find_first("A*", 0), 0);
    got_one.push_back(one.name);
    set_transfer_area(&two);
    ASSERT_EQ(find_first("SUB\\*", 0), 0);
    got_two.push_back(two.name);
    bool more_one = true;
    bool more_two = true;
    while (more_one || more_two) {
        if (more_one) {
            set_transfer_area(&one);
            more_one = find_next() == 0;
            if (more_one) got_one.push_back(one.name);
        }
        if (more_two) {
            set_transfer_area(&two);
            more_two = find_next() == 0;
            if (more_two) got_two.push_back(two.name);
        }
    }
    EXPECT_EQ(got_one, (std::vector<std::string>{"A1", "A2", "A3", "A4"}));
    EXPECT_EQ(got_two, (std::vector<std::string>{"B1", "B2", "B3"}));
}

TEST(DosSearch, ChangesAreSeenByLaterSearchesAndLookups) {
    ScratchDir dir;
    dir.write("old.txt", "o");
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    EXPECT_EQ(names(list("*.*", 0)), (std::vector<std::string>{"OLD.TXT"}));
    // A change through this layer...
    int16_t h = create_file("new.txt");
    ASSERT_GE(h, 0);
    close_file(h);
    EXPECT_EQ(names(list("*.*", 0)), (std::vector<std::string>{"NEW.TXT", "OLD.TXT"}));
    // ...and one made by another program behind its back.
    EXPECT_EQ(open_file("other.txt"), -1);
    dir.write("other.txt", "x");
    h = open_file("other.txt");
    EXPECT_GE(h, 0);
    close_file(h);
    // A search under way keeps its snapshot while the directory changes.
    FindResult area{};
    set_transfer_area(&area);
    ASSERT_EQ(find_first("*.*", 0), 0);
    EXPECT_STREQ(area.name, "NEW.TXT");
    ASSERT_EQ(delete_file("OLD.TXT"), 0);
    set_transfer_area(&area);
    ASSERT_EQ(find_next(), 0);
    EXPECT_STREQ(area.name, "OLD.TXT");
    ASSERT_EQ(find_next(), 0);
    EXPECT_STREQ(area.name, "OTHER.TXT");
    EXPECT_EQ(find_next(), DOS_NO_MORE_FILES);
}

TEST(DosSearch, ATreeWalkReadsEachDirectoryOnce) {
    // The index rebuild's pattern: find_first per directory, breadth first, find_next per entry.
    ScratchDir dir;
    const char* dirs[] = {"a", "b", "a/x", "a/y", "b/z", "a/x/deep"};
    for (const char* d : dirs) {
        dir.mkdir(d);
        dir.write(std::string(d) + "/f.txt", "f");
    }
    // Old stamps: a directory changed just before it is read is read again to be safe.
    for (const char* d : {"a/x/deep", "a/x", "a/y", "b/z", "a", "b", "."}) dir.set_time(d, 2001, 1, 1);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    const char* patterns[] = {"\\*.*",       "\\A\\*.*",    "\\B\\*.*",         "\\A\\X\\*.*",
                              "\\A\\Y\\*.*", "\\B\\Z\\*.*", "\\A\\X\\DEEP\\*.*"};
    size_t records = 0;
    for (const char* p : patterns) records += list(p, 0xFF).size();
    // The root lists A and B; the six subdirectories hold ten entries and two dot entries each.
    EXPECT_EQ(records, 2u + 10 + 6 * 2) << "every directory listed in full";
    DosCounters c = dos_counters();
    EXPECT_EQ(c.directory_reads, 7u);
    EXPECT_EQ(c.entry_stats, 2u + 3 + 2 + 2 + 1 + 1 + 1);
}

// Open descriptors of this process.
int open_descriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++n;
    return n;
}

TEST(DosSearch, DirectoriesKeptOpenBetweenWalksFollowChangesBehindTheirBack) {
    // Walks along one path reuse the directories opened by the walk before; each must still
    // stand for its name when the host moves things about in between.
    ScratchDir dir;
    dir.write("a/b/old.txt", "x");
    dir.write("a/c/other.txt", "x");
    for (const char* d : {"a/b", "a/c", "a", "."}) dir.set_time(d, 2001, 1, 1);
    int before = open_descriptors();
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    EXPECT_EQ(names(list("\\A\\B\\*.*", 0)), std::vector<std::string>{"OLD.TXT"});
    EXPECT_EQ(names(list("\\A\\C\\*.*", 0)), std::vector<std::string>{"OTHER.TXT"});
    // A is moved away and another A made in its place: the walk must reach the new one.
    ASSERT_EQ(rename((dir.path + "/a").c_str(), (dir.path + "/gone").c_str()), 0);
    dir.write("a/b/new.txt", "x");
    EXPECT_EQ(names(list("\\A\\B\\*.*", 0)), std::vector<std::string>{"NEW.TXT"});
    EXPECT_EQ(names(list("\\GONE\\B\\*.*", 0)), std::vector<std::string>{"OLD.TXT"});
    // B goes inside the held A: the walk fails cleanly instead of reaching the old B.
    ASSERT_EQ(rename((dir.path + "/a/b").c_str(), (dir.path + "/b2").c_str()), 0);
    int16_t code = 0;
    EXPECT_TRUE(list("\\A\\B\\*.*", 0, &code).empty());
    EXPECT_EQ(code, DOS_PATH_NOT_FOUND);
    // Many walks keep only the directories of the last path open; a new start closes them.
    for (int i = 0; i < 20; ++i) {
        dir.write("w" + std::to_string(i) + "/x/f.txt", "x");
        std::string p = "\\W" + std::to_string(i) + "\\X\\*.*";
        EXPECT_EQ(list(p.c_str(), 0).size(), 1u) << p;
    }
    EXPECT_LE(open_descriptors(), before + 4);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    EXPECT_LE(open_descriptors(), before + 1);  // the drive root only
}

TEST(DosSearch, AWalkWiderThanTheTablesKeptStillReadsEachDirectoryOnce) {
    // Two parents of three leaf directories of six files each, walked breadth first with room for
    // only 20 entries of tables. The parent Q is the least recently used table when room is made
    // for P\C; giving it up would read Q again for each walk below it. A leaf's table cannot be
    // needed to reach anything deeper, so the leaves go first.
    ScratchDir dir;
    std::vector<std::string> patterns = {"\\*.*", "\\P\\*.*", "\\Q\\*.*"};
    for (const char* parent : {"p", "q"}) {
        for (const char* leaf : {"a", "b", "c"}) {
            std::string d = std::string(parent) + "/" + leaf;
            dir.mkdir(d);
            for (int i = 0; i < 6; ++i) dir.write(d + "/f" + std::to_string(i), "f");
            dir.set_time(d, 2001, 1, 1);
            std::string pattern("\\");
            pattern += d;
            pattern += "\\*.*";
            for (char& ch : pattern) ch = char(ch == '/' ? '\\' : toupper(ch));
            patterns.push_back(pattern);
        }
        dir.set_time(parent, 2001, 1, 1);
    }
    dir.set_time(".", 2001, 1, 1);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    dos_set_entry_limit(20);
    for (const std::string& p : patterns) {
        bool root = p == "\\*.*";
        bool parent = p.size() == 6;  // "\P\*.*"
        size_t want = root ? 2 : parent ? 3 + 2 : 6 + 2;
        EXPECT_EQ(list(p.c_str(), 0xFF).size(), want) << p;
    }
    DosCounters c = dos_counters();
    EXPECT_EQ(c.directory_reads, 9u);
    EXPECT_EQ(c.entry_stats, 2u + 2 * 3 + 6 * 6);
}

TEST(DosSearch, ADirectoryLargerThanThePoolIsListedAsFarAsItFits) {
    ScratchDir dir;
    const char* groups[] = {"p", "q", "r", "s"};
    for (const char* g : groups) {
        dir.mkdir(g);
        for (int i = 0; i < 5; ++i) dir.write(std::string(g) + "/" + g + std::to_string(i), g);
    }
    dir.mkdir("big");
    for (int i = 0; i < 30; ++i) dir.write("big/f" + std::to_string(i), "b");
    // Old stamps, so tables moved by the compaction are looked names up in again.
    for (const char* d : {"p", "q", "r", "s", "big", "."}) dir.set_time(d, 2001, 1, 1);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    dos_set_entry_limit(24);  // the root (5) and one directory of 5 fit easily; not all at once
    // BIG holds 30: every other table is given up for it, and it keeps the 24 entries that fit,
    // named and ordered among themselves, instead of failing as a directory that cannot be read.
    int16_t code = 0;
    std::vector<std::string> big = names(list("\\BIG\\*.*", 0, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(big.size(), 24u);
    EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
    // Tables are given up and compacted as others are read; every listing stays whole and right.
    for (int round = 0; round < 2; ++round) {
        for (const char* g : groups) {
            std::string pattern = std::string("\\") + g + "\\*.*";
            std::vector<std::string> expected;
            for (int i = 0; i < 5; ++i) expected.push_back(char(toupper(g[0])) + std::to_string(i));
            EXPECT_EQ(names(list(pattern.c_str(), 0)), expected) << pattern;
            std::string file = std::string("\\") + g + "\\" + g + "3";
            int16_t h = open_file(file.c_str());
            char byte = 0;
            EXPECT_EQ(read_file(h, &byte, 1), 1) << file;
            EXPECT_EQ(byte, g[0]) << file;
            close_file(h);
        }
    }
}

// "." carries the directory's own time, and a file this layer creates there changes it: the
// listing after the change shows the new time, though the table is kept rather than read again.
TEST(DosSearch, TheDotEntryFollowsAChangeMadeInItsDirectory) {
    ScratchDir dir;
    dir.write("d/old.txt", "x");
    dir.set_time("d", 2001, 1, 1);
    dir.set_time(".", 2001, 1, 1);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    auto dot_year = [] {
        FindResult area{};
        set_transfer_area(&area);
        EXPECT_EQ(find_first("\\D\\*.*", 0xFF), 0);
        EXPECT_STREQ(area.name, ".");
        return 1980 + (area.date >> 9);
    };
    EXPECT_EQ(dot_year(), 2001);
    int16_t h = create_file("\\D\\NEW.TXT");
    ASSERT_GE(h, 0);
    close_file(h);
    EXPECT_NE(dot_year(), 2001);
    EXPECT_EQ(names(list("\\D\\*.*", 0xFF)).size(), 4u);  // ., .., NEW.TXT and OLD.TXT
}

}  // namespace
