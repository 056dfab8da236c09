// The index builder on small fixture trees: record order and content, the path table, the
// chunked writes, refused paths, a bad starting path and failures to write.
#include <filesystem>
#include <fstream>

#include "dos/host.h"
#include "index_fixture.h"

namespace {

namespace fs = std::filesystem;

using BuilderTest = IndexTest;

// "prefix" and a number (built without operator+ on a literal, which g++ 12 misreads).
std::string numbered(const char* prefix, int n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

std::vector<std::string> names_of(const std::vector<IndexRecord>& records) {
    std::vector<std::string> out;
    for (const IndexRecord& r : records) out.emplace_back(r.name);
    return out;
}

std::vector<int> path_indexes_of(const std::vector<IndexRecord>& records) {
    std::vector<int> out;
    for (const IndexRecord& r : records) out.push_back(r.path_index);
    return out;
}

// Root with three files and two subdirectories, one file in each.
void make_seven_record_tree(const ScratchDir& dir) {
    dir.write("a.txt", "alpha");
    dir.write("b.txt", "");
    dir.write("c.dat", std::string(70000, 'x'));
    dir.write("d1/f1.txt", "1");
    dir.write("d2/f2.txt", "22");
    dir.set_time("a.txt", 1990, 6, 15, 12, 30, 44);
}

TEST_F(BuilderTest, WalksTheTreeBreadthFirst) {
    make_seven_record_tree(dir);
    set_start("\\");
    ASSERT_EQ(rebuild_index(), 0);

    std::vector<IndexRecord> records = read_index();
    EXPECT_EQ(names_of(records),
              (std::vector<std::string>{"A.TXT", "B.TXT", "C.DAT", "D1", "D2", "F1.TXT", "F2.TXT"}));
    EXPECT_EQ(path_indexes_of(records), (std::vector<int>{0, 0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(path_header.record_count, 7);
    EXPECT_EQ(path_header.chunk_fill, 7 * 32);
    EXPECT_EQ(paths(), (std::vector<std::string>{"\\", "\\D1", "\\D2"}));
    EXPECT_EQ(path_table.offsets[1], 2);
    EXPECT_EQ(path_table.offsets[3], path_header.text_used);
    EXPECT_EQ(path_header.text_used, 2 + 4 + 4);

    EXPECT_TRUE(records[3].attribute & ATTR_DIRECTORY);
    EXPECT_FALSE(records[0].attribute & ATTR_DIRECTORY);
    EXPECT_EQ(uint32_t(records[0].size), 5u);
    EXPECT_EQ(int(records[0].date), (1990 - 1980) << 9 | 6 << 5 | 15);
    EXPECT_EQ(int(records[0].time), 12 << 11 | 30 << 5 | 22);

    // Raw bytes: the 70,000-byte size little-endian at 18..21, zero after the name and in
    // the reserved bytes.
    std::string raw = dir.read("index.dir");
    const unsigned char* c_dat = reinterpret_cast<const unsigned char*>(raw.data()) + 2 * 32;
    EXPECT_EQ(std::vector<int>(c_dat + 18, c_dat + 22), (std::vector<int>{0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(std::vector<int>(c_dat + 5, c_dat + 13), std::vector<int>(8, 0));
    EXPECT_EQ(std::vector<int>(c_dat + 24, c_dat + 32), std::vector<int>(8, 0));

    // path.dir holds exactly the tables, and the old generation is gone.
    PathFileHeader header = path_header;
    PathTable table = path_table;
    ASSERT_EQ(load_path_file(), PATH_FILE_SIZE);
    EXPECT_EQ(std::memcmp(&header, &path_header, sizeof(header)), 0);
    EXPECT_EQ(std::memcmp(&table, &path_table, sizeof(table)), 0);
    EXPECT_FALSE(dir.exists("oldidx.dir"));
    EXPECT_FALSE(dir.exists("oldpath.dir"));
}

TEST_F(BuilderTest, RebuildRotatesThePreviousGenerationAway) {
    make_seven_record_tree(dir);
    set_start("\\");
    ASSERT_EQ(rebuild_index(), 0);
    dir.write("e.txt", "new");
    dir.write("d1/index.dir", "not one of ours");
    ASSERT_EQ(rebuild_index(), 0);
    // The second walk saw the new files, but none of its own (the first one's index.dir and
    // path.dir lay in the root as oldidx.dir and oldpath.dir while it scanned it); a file of the
    // same name elsewhere is indexed. The old copies are gone.
    EXPECT_EQ(names_of(read_index()), (std::vector<std::string>{"A.TXT", "B.TXT", "C.DAT", "D1", "D2",
                                                                "E.TXT", "F1.TXT", "INDEX.DIR", "F2.TXT"}));
    EXPECT_FALSE(dir.exists("oldidx.dir"));
    EXPECT_FALSE(dir.exists("oldpath.dir"));
}

TEST_F(BuilderTest, OldPairIsDeletedWithItsSpaceGivenBackOnAnyThreadCount) {
    make_seven_record_tree(dir);
    set_start("\\");
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        dos_set_read_ahead(threads);
        ASSERT_EQ(rebuild_index(), 0);
        ASSERT_EQ(rebuild_index(), 0);  // deletes the first one's pair as oldidx.dir and oldpath.dir
        EXPECT_FALSE(dir.exists("oldidx.dir"));
        EXPECT_FALSE(dir.exists("oldpath.dir"));
        // Once the reads ahead are quiet, no descriptor holds the deleted file (and its space).
        dos_quiesce_read_ahead();
        EXPECT_EQ(deleted_files_open(dir.path), 0);
    }
    dos_set_read_ahead(0);
}

struct StartCase {
    const char* start;
    std::vector<std::string> paths;
    std::vector<std::string> names;
};

TEST_F(BuilderTest, StartingPathsAndThePathsBuiltBelowThem) {
    dir.write("util/x.com", "x");
    dir.write("util/sub/y.txt", "y");
    dir.mkdir("one");
    dir.mkdir("two");
    const StartCase cases[] = {
        // An empty starting path is stored and scanned as the root.
        {"",
         {"\\", "\\ONE", "\\TWO", "\\UTIL", "\\UTIL\\SUB"},
         {"ONE", "TWO", "UTIL", "SUB", "X.COM", "Y.TXT"}},
        // A subdirectory: its "." and ".." take no record.
        {"\\UTIL", {"\\UTIL", "\\UTIL\\SUB"}, {"SUB", "X.COM", "Y.TXT"}},
        {"\\UTIL\\", {"\\UTIL\\", "\\UTIL\\SUB"}, {"SUB", "X.COM", "Y.TXT"}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.start);
        SetUp();
        set_start(c.start);
        ASSERT_EQ(rebuild_index(), 0);
        EXPECT_EQ(paths(), c.paths);
        EXPECT_EQ(names_of(read_index()), c.names);
        EXPECT_EQ(path_table.offsets[path_header.path_count], path_header.text_used);
    }
}

TEST_F(BuilderTest, RootWithThreeSubdirectoriesFillsOffsetsOneAhead) {
    dir.mkdir("aa");
    dir.mkdir("bb");
    dir.mkdir("cc");
    set_start("\\");
    ASSERT_EQ(rebuild_index(), 0);
    EXPECT_EQ(path_header.path_count, 4);
    EXPECT_EQ(path_table.offsets[0], 0);
    EXPECT_EQ(path_table.offsets[1], 2);
    EXPECT_EQ(path_table.offsets[4], path_header.text_used);
    EXPECT_EQ(path_header.text_used, 2 + 3 * 4);
}

// The first chunk holds long names and the later ones short names, so bytes a flush failed
// to clear would show after a short name's NUL.
std::string chunk_test_name(int i) {
    return i < 510 ? numbered("A", 1000000 + i) + ".TXT" : numbered("B", 1000 + i);
}

TEST_F(BuilderTest, WritesRecordsInChunksOf510) {
    struct {
        int files;
        uint16_t last_fill;
    } cases[] = {{509, 509 * 32}, {1020, 0}, {1021, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        ScratchDir tree;
        for (int i = 0; i < c.files; ++i) tree.write(chunk_test_name(i), "");
        SetUp();
        ASSERT_EQ(dos_start(tree.path.c_str()), 0);
        set_start("\\");
        ASSERT_EQ(rebuild_index(), 0);
        EXPECT_EQ(path_header.record_count, c.files);
        EXPECT_EQ(path_header.chunk_fill, c.last_fill);
        std::string raw = tree.read("index.dir");
        ASSERT_EQ(raw.size(), size_t(c.files) * 32);
        // No record lost or doubled across a chunk boundary, and nothing stale in any.
        for (int i = 0; i < c.files; ++i) {
            const char* record = raw.data() + 32 * i;
            std::string name = chunk_test_name(i);
            ASSERT_EQ(std::string(record), name) << "record " << i;
            for (size_t b = name.size(); b < 13; ++b)
                ASSERT_EQ(record[b], 0) << "record " << i << " byte " << b;
            for (size_t b = 24; b < 32; ++b) ASSERT_EQ(record[b], 0) << "record " << i << " byte " << b;
        }
    }
}

TEST_F(BuilderTest, PathOver40CharactersIsRefusedButKeepsItsRecord) {
    const std::string deep = "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd";  // "\AAAAAAAA...\DDDDDDDD": 36 characters
    dir.write(deep + "/eeee/lost.txt", "");                          // its path would be 41 characters
    dir.write(deep + "/fff/kept.txt", "");                           // 40 characters: accepted
    set_start("\\");
    ASSERT_EQ(rebuild_index(), 0);

    std::vector<std::string> names = names_of(read_index());
    EXPECT_EQ(names, (std::vector<std::string>{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEE", "FFF",
                                               "KEPT.TXT"}));
    EXPECT_EQ(path_header.path_count, 6);
    EXPECT_EQ(paths().back(), "\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\FFF");
    const std::string expected = "PATH NAME IS TOO LONG \\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEE";
    EXPECT_EQ(message_line(), expected) << screen_dump();
    EXPECT_TRUE(rect_has_attr(0, 4, 0, 3 + int(expected.size()), current_palette.message));
}

TEST_F(BuilderTest, PathTextFullAt3584Bytes) {
    // "\" takes 2 bytes and each "\Dnnnnnnn" 10: 357 of them leave 11 bytes below 3584 for
    // the last directory, whose path and NUL must end within the text.
    struct {
        const char* last;
        bool accepted;
    } cases[] = {{"zzzzzzz.zz", true}, {"zzzzzzzz.zz", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        ScratchDir tree;
        for (int i = 0; i < 357; ++i) tree.mkdir(numbered("d", 1000000 + i));
        tree.write(std::string(c.last) + "/inside.txt", "");
        SetUp();
        ASSERT_EQ(dos_start(tree.path.c_str()), 0);
        set_start("\\");
        ASSERT_EQ(rebuild_index(), 0);
        std::vector<std::string> names = names_of(read_index(tree));
        ASSERT_FALSE(names.empty());
        if (c.accepted) {
            EXPECT_EQ(path_header.text_used, PATH_TEXT_LIMIT);
            EXPECT_EQ(path_header.path_count, 359);
            EXPECT_EQ(path_table.offsets[359], PATH_TEXT_LIMIT);
            EXPECT_EQ(names.back(), "INSIDE.TXT");
            EXPECT_EQ(message_line(), "");
        } else {
            EXPECT_EQ(path_header.path_count, 358);
            EXPECT_EQ(path_header.text_used, 3572);
            EXPECT_EQ(names.back(), "ZZZZZZZZ.ZZ");
            EXPECT_EQ(message_line(), "PATH DIRECTORY IS FULL \\ZZZZZZZZ.ZZ");
        }
    }
}

TEST_F(BuilderTest, MoreDirectoriesThanThePathTableHoldsReadsAsFull) {
    for (int i = 0; i < 515; ++i) dir.mkdir(numbered("d", 1000 + i));
    dir.write("d1509/in.txt", "");  // the 510th subdirectory: the last one the table holds
    dir.write("d1510/out.txt", "");
    set_start("\\");
    ASSERT_EQ(rebuild_index(), 0);
    EXPECT_EQ(path_header.path_count, PATH_MAX_COUNT - 1);
    EXPECT_EQ(path_table.offsets[PATH_MAX_COUNT - 1], path_header.text_used);
    EXPECT_EQ(path_header.record_count, 516);
    EXPECT_EQ(names_of(read_index()).back(), "IN.TXT");
    EXPECT_EQ(message_line(), "PATH DIRECTORY IS FULL \\D1514");
    ASSERT_EQ(load_path_file(), PATH_FILE_SIZE);
    EXPECT_EQ(path_header.path_count, PATH_MAX_COUNT - 1);
}

// A rebuild that left part of the tree out keeps its last such message past the caller's
// clear, and shows it again when asked once more (the start-up does, after "PRESS ANY KEY");
// the next whole rebuild clears it.
TEST_F(BuilderTest, WhatWasLeftOutOutlastsTheRebuild) {
    struct {
        const char* what;
        void (*make)(const ScratchDir&);
        void (*mend)(const ScratchDir&);
        const char* message;
    } const cases[] = {
        {"a path too long",
         [](const ScratchDir& d) { d.write("aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeee/x.txt", ""); },
         [](const ScratchDir& d) { fs::remove_all(d.path + "/aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeee"); },
         "PATH NAME IS TOO LONG \\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEE"},
        {"the path table full, the last refused path kept",
         [](const ScratchDir& d) {
             for (int i = 0; i < 515; ++i) d.mkdir(numbered("d", 1000 + i));
         },
         [](const ScratchDir& d) {
             for (int i = 500; i < 515; ++i) fs::remove_all(d.path + "/" + numbered("d", 1000 + i));
         },
         "PATH DIRECTORY IS FULL \\D1514"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir tree;
        tree.write("a.txt", "");
        c.make(tree);
        SetUp();
        ASSERT_EQ(dos_start(tree.path.c_str()), 0);
        set_start("\\");
        ASSERT_EQ(rebuild_index(), 0);
        clear_rebuild_message();
        EXPECT_EQ(message_line(), c.message);
        EXPECT_TRUE(rect_has_attr(0, 4, 0, 3 + int(std::strlen(c.message)), current_palette.message));
        clear_message();  // "PRESS ANY KEY" and the key, then the windows come up
        clear_rebuild_message();
        EXPECT_EQ(message_line(), c.message);

        c.mend(tree);
        ASSERT_EQ(rebuild_index(), 0);
        clear_rebuild_message();
        EXPECT_EQ(message_line(), "");
    }
}

// A starting directory that is gone: the earlier generation is put back with its settings, and
// the message outlives the caller's clearing of the line.
TEST_F(BuilderTest, MissingStartingPathPutsTheEarlierGenerationBack) {
    make_seven_record_tree(dir);
    set_start("\\");
    path_header.color_scheme = 1;
    std::strcpy(program_slot(0), "\\D1\\VIEW.EXE");
    path_header.program_count = 1;
    ASSERT_EQ(rebuild_index(), 0);
    std::string old_index = dir.read("index.dir");
    std::string old_paths = dir.read("path.dir");

    set_start("\\NOSUCH");
    EXPECT_EQ(rebuild_index(), -1);
    clear_rebuild_message();
    EXPECT_EQ(message_line(), "\\NOSUCH\\*.* BAD PATH NAME");
    EXPECT_EQ(dir.read("index.dir"), old_index);
    EXPECT_EQ(dir.read("path.dir"), old_paths);
    EXPECT_FALSE(dir.exists("oldidx.dir"));
    EXPECT_FALSE(dir.exists("oldpath.dir"));
    EXPECT_STREQ(path_string(0), "\\");
    EXPECT_EQ(path_header.record_count, 7);
    EXPECT_EQ(path_header.color_scheme, 1);
    EXPECT_STREQ(program_slot(0), "\\D1\\VIEW.EXE");

    // The next rebuild that finds its directory clears the line as before.
    ASSERT_EQ(rebuild_index(), 0);
    clear_rebuild_message();
    EXPECT_EQ(message_line(), "");
}

// A write that falls short anywhere puts the earlier generation back, byte for byte, in the
// files and in the tables.
TEST_F(BuilderTest, FailedWriteKeepsTheEarlierIndex) {
    struct {
        const char* what;
        int extra_files;
        rlim_t limit;
        const char* message;  // the cause is the host's: the file size limit
    } cases[] = {
        {"a chunk of index.dir falls short", 600, 8000, "CAN'T WRITE INDEX FILE: File too large"},
        {"path.dir cannot be written", 0, 4000, "CAN'T WRITE PATH FILE: File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir tree;
        tree.write("a.txt", "a");
        tree.write("sub/b.txt", "b");
        SetUp();
        ASSERT_EQ(dos_start(tree.path.c_str()), 0);
        set_start("\\");
        path_header.color_scheme = 1;
        path_header.program_count = 1;
        std::strcpy(program_slot(0), "C:\\VIEW.EXE");
        ASSERT_EQ(rebuild_index(), 0);
        show_message("PATH NAME IS TOO LONG ");
        clear_rebuild_message();
        EXPECT_EQ(message_line(), "");
        std::string old_index = tree.read("index.dir");
        std::string old_paths = tree.read("path.dir");
        PathFileHeader header = path_header;
        PathTable table = path_table;

        for (int i = 0; i < c.extra_files; ++i) tree.write(numbered("n", i), "");
        tree.mkdir("newdir");
        int16_t rc;
        {
            FileSizeLimit limit(c.limit);
            rc = rebuild_index();
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(message_line(), c.message);
        // Callers clear the message line after a rebuild; this failure stays readable.
        clear_rebuild_message();
        EXPECT_EQ(message_line(), c.message);
        EXPECT_EQ(tree.read("index.dir"), old_index);
        EXPECT_EQ(tree.read("path.dir"), old_paths);
        EXPECT_FALSE(tree.exists("oldidx.dir"));
        EXPECT_FALSE(tree.exists("oldpath.dir"));
        EXPECT_FALSE(tree.exists("path.new"));
        EXPECT_EQ(std::memcmp(&header, &path_header, sizeof(header)), 0);
        EXPECT_EQ(std::memcmp(&table, &path_table, sizeof(table)), 0);
        EXPECT_STREQ(program_slot(0), "C:\\VIEW.EXE");
    }
}

TEST_F(BuilderTest, IndexThatCannotBeMovedAsideIsNotOverwritten) {
    make_seven_record_tree(dir);
    set_start("\\");
    ASSERT_EQ(rebuild_index(), 0);
    std::string old_index = dir.read("index.dir");
    std::string old_paths = dir.read("path.dir");
    // A non-empty directory named oldidx.dir can neither be deleted nor replaced by a rename.
    dir.write("oldidx.dir/keep", "");
    EXPECT_EQ(rebuild_index(), -1);
    EXPECT_EQ(message_line(), "CAN'T WRITE INDEX FILE: Is a directory");
    EXPECT_EQ(dir.read("index.dir"), old_index);
    EXPECT_EQ(dir.read("path.dir"), old_paths);
    EXPECT_EQ(path_header.record_count, 7);
}

TEST_F(BuilderTest, StopsStoringAtTheRecordLimit) {
    // 65,536 entries: one more than record_count can count.
    for (int d = 0; d < 64; ++d) {
        std::string sub = numbered("d", d);
        dir.mkdir(sub);
        for (int i = 0; i < 1023; ++i) {
            std::ofstream(dir.path + "/" + sub + numbered("/", i));
        }
    }
    set_start("\\");
    ASSERT_EQ(rebuild_index(), 0);
    EXPECT_EQ(path_header.record_count, RECORD_LIMIT);
    EXPECT_EQ(dir.read("index.dir").size(), size_t(RECORD_LIMIT) * 32);
    clear_rebuild_message();
    EXPECT_EQ(message_line(), "INDEX FULL AT 65535 ENTRIES");

    // Exactly 65,535 entries (the program's own files in the root are not among them): the index
    // holds them all and says nothing.
    ASSERT_TRUE(fs::remove(dir.path + "/" + numbered("d", 63) + numbered("/", 1022)));
    ASSERT_EQ(rebuild_index(), 0);
    EXPECT_EQ(path_header.record_count, RECORD_LIMIT);
    clear_rebuild_message();
    EXPECT_EQ(message_line(), "");
}

}  // namespace
