// The index held between searches: every kind of change to path.dir or index.dir made between
// two searches is seen by the second, and an unchanged pair is not read again.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "dos/host.h"
#include "search_fixture.h"
#include "whole_files.h"

namespace {

// Longer than a file must have been left alone for its stamps to be trusted.
void age() {
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
}

int host_reads = 0;
ssize_t counting_read(int fd, void* buffer, size_t count) {
    ++host_reads;
    return dos_host_default.read(fd, buffer, count);
}

class HeldIndexTest : public SearchTest {
  public:
    void SetUp() override {
        SearchTest::SetUp();
        reset_held_index();
        host_reads = 0;
        dos_host.read = counting_read;
    }
    void TearDown() override {
        dos_host = dos_host_default;
        SearchTest::TearDown();
    }
    // A search for every file; the names found.
    static std::string search_all() {
        set_field(file_name_text, 8, "");
        set_field(extension_text, 3, "");
        search_index();
        return found_names();
    }
    // The bytes index.dir would hold for `names`, and path.dir's image with program `program`.
    static std::string index_bytes(const std::vector<const char*>& names) {
        std::string bytes;
        for (const char* n : names) {
            IndexRecord r = make_record({n});
            bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
        return bytes;
    }
    static std::string path_image(uint16_t records, const char* program) {
        PathFileHeader header = path_header;
        header.record_count = records;
        header.program_count = program[0] ? 1 : 0;
        std::string image(PATH_FILE_SIZE, '\0');
        std::memcpy(image.data(), &header, sizeof header);
        std::memcpy(image.data() + 20, path_table.offsets, sizeof path_table.offsets);
        std::memcpy(image.data() + 1044, path_table.path_text, sizeof path_table.path_text);
        std::memcpy(image.data() + 1044 + PATH_TEXT_LIMIT, program, std::strlen(program));
        return image;
    }
};

// What another program (or this one) does between two searches, and what the second then finds.
struct Change {
    const char* what;
    void (*change)(const ScratchDir& dir);
    const char* found;
    const char* program;  // program slot 0 after the second search
};

const Change changes[] = {
    {"another program's rebuild: both files renamed over",
     [](const ScratchDir& dir) {
         dir.write("index.new", HeldIndexTest::index_bytes({"NEW.TXT", "TWO.TXT", "THREE.TXT"}));
         dir.write("path.new", HeldIndexTest::path_image(3, "C:\\VIEW.EXE"));
         std::filesystem::rename(dir.path + "/index.new", dir.path + "/index.dir");
         std::filesystem::rename(dir.path + "/path.new", dir.path + "/path.dir");
     },
     "NEW.TXT TWO.TXT THREE.TXT", "C:\\VIEW.EXE"},
    {"index.dir rewritten in place at the same size",
     [](const ScratchDir& dir) {
         dir.write("index.dir", HeldIndexTest::index_bytes({"SAM.TXT", "TWO.TXT"}));
     },
     "SAM.TXT TWO.TXT", "C:\\OLD.EXE"},
    {"path.dir rewritten with a new program list",
     [](const ScratchDir& dir) { dir.write("path.dir", HeldIndexTest::path_image(2, "C:\\NEW.EXE")); },
     "ONE.TXT TWO.TXT", "C:\\NEW.EXE"},
    {"path.dir rewritten with fewer records",
     [](const ScratchDir& dir) { dir.write("path.dir", HeldIndexTest::path_image(1, "C:\\OLD.EXE")); },
     "ONE.TXT", "C:\\OLD.EXE"},
    {"index.dir truncated to one record",
     [](const ScratchDir& dir) {
         ASSERT_EQ(::truncate((dir.path + "/index.dir").c_str(), sizeof(IndexRecord)), 0);
     },
     "ONE.TXT", "C:\\OLD.EXE"},
    {"index.dir replaced by a copy of the same size renamed over",
     [](const ScratchDir& dir) {
         dir.write("other.dir", HeldIndexTest::index_bytes({"REN.TXT", "TWO.TXT"}));
         std::filesystem::rename(dir.path + "/other.dir", dir.path + "/index.dir");
     },
     "REN.TXT TWO.TXT", "C:\\OLD.EXE"},
    {"this program's rebuild",
     [](const ScratchDir& dir) {
         dir.write("BUILT.TXT", "x");
         dir.set_time("BUILT.TXT", 1990, 6, 15);  // inside the fixed clock's default dates
         ASSERT_EQ(rebuild_index(), 0);
     },
     "BUILT.TXT", "C:\\OLD.EXE"},
};

TEST_F(HeldIndexTest, EveryChangeBetweenTwoSearchesIsSeen) {
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        ScratchDir drive;
        ASSERT_EQ(reset_program_state(window_table, drive.path.c_str()), 0);
        form.current_window = WIN_FIND_FILES;
        set_find_defaults();
        set_paths({"\\"});
        drive.write("index.dir", index_bytes({"ONE.TXT", "TWO.TXT"}));
        drive.write("path.dir", path_image(2, "C:\\OLD.EXE"));
        age();
        ASSERT_EQ(search_all(), "ONE.TXT TWO.TXT");
        ASSERT_EQ(search_all(), "ONE.TXT TWO.TXT");  // held from here on

        c.change(drive);
        EXPECT_EQ(search_all(), c.found);
        EXPECT_STREQ(program_slot(0), c.program);
        EXPECT_EQ(path_header.program_count, 1);
    }
}

TEST_F(HeldIndexTest, AnUnchangedPairIsNotReadAgain) {
    write_index({make_record({"ONE.TXT"}), make_record({"TWO.TXT"})});
    // Changed just now: the stamps could not yet show another change in the same tick, so the
    // next search reads both files again.
    ASSERT_EQ(search_all(), "ONE.TXT TWO.TXT");
    EXPECT_GT(host_reads, 0);
    host_reads = 0;
    ASSERT_EQ(search_all(), "ONE.TXT TWO.TXT");
    EXPECT_GT(host_reads, 0);

    age();
    ASSERT_EQ(search_all(), "ONE.TXT TWO.TXT");
    host_reads = 0;
    // The tables in memory changed meanwhile: the search puts back what path.dir holds, as a
    // reading of it would.
    path_header.record_count = 0;
    path_table.offsets[0] = 7;
    found_list.count = 3;
    EXPECT_EQ(search_all(), "ONE.TXT TWO.TXT");
    EXPECT_EQ(host_reads, 0);
    EXPECT_EQ(path_header.record_count, 2);
    EXPECT_EQ(path_table.offsets[0], 0);
    EXPECT_EQ(found_list.count, 2);
}

// A read that fails part of the way leaves nothing held: the next search reads the file again.
TEST_F(HeldIndexTest, AFailedReadIsNotHeld) {
    std::vector<IndexRecord> records;
    for (int i = 0; i < 1000; ++i) records.push_back(make_record({i < 600 ? "LOW.TXT" : "HIGH.TXT"}));
    write_index(records);
    age();
    static int reads_left;
    reads_left = 2;  // path.dir and the first block of index.dir
    dos_host.read = [](int fd, void* buffer, size_t count) -> ssize_t {
        if (reads_left-- <= 0) {
            errno = EIO;
            return -1;
        }
        return dos_host_default.read(fd, buffer, count);
    };
    set_field(file_name_text, 8, "HIGH");
    EXPECT_EQ(search_index(), 0);  // the records after the first block were never read

    dos_host.read = counting_read;
    EXPECT_EQ(search_index(), 400);
    EXPECT_GT(host_reads, 0);
}

// ---- The whole-tree records held between searches ---------------------------------------------------

int64_t host_bytes = 0;
ssize_t counting_bytes(int fd, void* buffer, size_t count) {
    const ssize_t got = dos_host_default.read(fd, buffer, count);
    if (got > 0) host_bytes += got;
    return got;
}

class HeldWholeTest : public SearchTest {
  public:
    void SetUp() override {
        SearchTest::SetUp();
        reset_held_index();
        reset_whole_state();
        make_whole_directories(3);
        host_bytes = 0;
        dos_host.read = counting_bytes;
    }
    void TearDown() override {
        dos_host = dos_host_default;
        reset_whole_state();
        reset_held_whole();
        SearchTest::TearDown();
    }
    // Records of these names in directory 1.
    static std::vector<IndexRecord> named(const std::vector<const char*>& names) {
        std::vector<IndexRecord> records;
        for (const char* n : names) {
            records.push_back(make_record({n}));
            set_whole_directory(records.back(), 1);
        }
        return records;
    }
    static std::string search_all() {
        set_field(file_name_text, 8, "");
        set_field(extension_text, 3, "");
        search_index();
        return found_names();
    }
    // The records file's bytes for `records` under generation 1.
    static std::string records_file(const std::vector<IndexRecord>& records) {
        WholeHeader r{};
        std::memcpy(r.magic, WHOLE_INDEX_MAGIC, sizeof r.magic);
        r.version = WHOLE_VERSION;
        r.header_size = sizeof r;
        r.generation = 1;
        std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
        bytes.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(IndexRecord));
        return bytes;
    }
};

struct WholeChange {
    const char* what;
    void (*change)(const ScratchDir& dir);
    const char* found;
    const char* message;
};

const WholeChange whole_changes[] = {
    {"another program's rebuild: both whole files renamed over",
     [](const ScratchDir& dir) {
         ScratchDir other;
         write_whole(other, HeldWholeTest::named({"NEW.TXT", "TWO.TXT", "THREE.TXT"}), 2);
         std::filesystem::rename(other.path + "/wholeidx.dir", dir.path + "/wholeidx.dir");
         std::filesystem::rename(other.path + "/wholedir.dir", dir.path + "/wholedir.dir");
     },
     "NEW.TXT TWO.TXT THREE.TXT", ""},
    {"wholeidx.dir rewritten in place at the same size",
     [](const ScratchDir& dir) {
         dir.write("wholeidx.dir", HeldWholeTest::records_file(HeldWholeTest::named({"SAM.TXT", "TWO.TXT"})));
     },
     "SAM.TXT TWO.TXT", ""},
    {"wholeidx.dir replaced by a copy of the same size renamed over",
     [](const ScratchDir& dir) {
         dir.write("other.dir", HeldWholeTest::records_file(HeldWholeTest::named({"REN.TXT", "TWO.TXT"})));
         std::filesystem::rename(dir.path + "/other.dir", dir.path + "/wholeidx.dir");
     },
     "REN.TXT TWO.TXT", ""},
    {"wholeidx.dir truncated by a record",
     [](const ScratchDir& dir) {
         ASSERT_EQ(
             ::truncate((dir.path + "/wholeidx.dir").c_str(), sizeof(WholeHeader) + sizeof(IndexRecord)), 0);
     },
     "", "    Can't read whole index file"},
    {"this program's rebuild",
     [](const ScratchDir& dir) {
         dir.write("BUILT.TXT", "x");
         dir.set_time("BUILT.TXT", 1990, 6, 15);
         ASSERT_EQ(rebuild_index(), 0);
     },
     "BUILT.TXT", ""},
};

TEST_F(HeldWholeTest, EveryChangeBetweenTwoSearchesIsSeen) {
    for (const WholeChange& c : whole_changes) {
        SCOPED_TRACE(c.what);
        ScratchDir drive;
        ASSERT_EQ(reset_program_state(window_table, drive.path.c_str()), 0);
        form.current_window = WIN_FIND_FILES;
        set_find_defaults();
        write_whole(drive, named({"ONE.TXT", "TWO.TXT"}), 1);
        age();
        ASSERT_EQ(search_all(), "ONE.TXT TWO.TXT");
        ASSERT_EQ(search_all(), "ONE.TXT TWO.TXT");  // held from here on
        ASSERT_TRUE(held_whole.held);

        c.change(drive);
        EXPECT_EQ(search_all(), c.found);
        EXPECT_EQ(message_line(), c.message);
    }
}

TEST_F(HeldWholeTest, AnUnchangedIndexIsNotReadAgain) {
    std::vector<const char*> names(2000, "SAME.TXT");
    write_whole(dir, named(names), 1);
    const int64_t records_bytes = int64_t(names.size() * sizeof(IndexRecord));
    // Changed just now: the stamps could not yet show another change in the same tick, so each
    // search reads the records again.
    for (int i = 0; i < 2; ++i) {
        host_bytes = 0;
        set_field(file_name_text, 8, "SAME");
        ASSERT_EQ(uint16_t(search_index()), 2000);
        EXPECT_GE(host_bytes, records_bytes);
    }
    age();
    ASSERT_EQ(uint16_t(search_index()), 2000);
    host_bytes = 0;
    ASSERT_EQ(uint16_t(search_index()), 2000);
    EXPECT_LT(host_bytes, records_bytes);  // the headers alone
    EXPECT_EQ(whole_state.found_total, 2000u);
}

TEST_F(HeldWholeTest, TurningTheModeOffGivesTheRecordsBack) {
    write_whole(dir, named({"ONE.TXT"}), 1);
    ASSERT_EQ(search_all(), "ONE.TXT");
    EXPECT_NE(held_whole.room, 0u);
    ASSERT_EQ(set_whole_tree_mode(false), 0);
    EXPECT_EQ(search_all(), "");  // the classic pair beside it holds no record
    EXPECT_EQ(held_whole.room, 0u);
    EXPECT_EQ(held_whole.fronts, nullptr);
}

}  // namespace
