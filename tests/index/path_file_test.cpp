// path.dir: the byte layout, the save/load round trip, the found list being emptied, a missing
// file, damaged files, and saving that never damages or writes through the old file.
#include <filesystem>

#include "index_fixture.h"

namespace {

namespace fs = std::filesystem;

using PathFileTest = IndexTest;

// Fills every table with distinct, format-conforming content.
void fill_tables() {
    // The reserved words get non-zero values too, so a save or load that dropped them would fail
    // the comparison.
    path_header = PathFileHeader{3, 1234, 17, 0x6666, 96, 1, 2, {0x1414, 0x1616, 0x1818}};
    for (int k = 0; k < PATH_MAX_COUNT; ++k) path_table.offsets[k] = uint16_t(k * 7 + 1);
    for (int i = 0; i < PATH_TEXT_SIZE; ++i) path_table.path_text[i] = char('A' + i % 23);
    // Copied by length because strcpy would stop at the first NUL. The 13 bytes are "\" with its
    // NUL (2), "\DOS" with its NUL (5) and "\UTIL" with its NUL (6), so the paths start at 0, 2
    // and 7.
    std::memcpy(path_table.path_text, "\\\0\\DOS\0\\UTIL\0", 13);
    std::strcpy(program_slot(0), "C:\\BIN\\VIEW.EXE");
    std::strcpy(program_slot(1), "C:\\EDIT.COM");
    // The letter pattern above also ran over the program slots, which lie in the tail of
    // path_text, and strcpy ends only the name. Each slot in use therefore gets a NUL in its last
    // byte as well.
    program_slot(1)[PROGRAM_SLOT_SIZE - 1] = '\0';
    program_slot(0)[PROGRAM_SLOT_SIZE - 1] = '\0';
}

// Reads a little-endian word: 1234 is stored as D2 04 and comes back as 0xD2 | 0x04 << 8. The
// uint8_t casts keep a byte of 0x80 or more from being sign-extended where char is signed, which
// would set the upper bits.
uint16_t word_at(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

TEST_F(PathFileTest, SaveWritesTheLayoutAndLoadGivesItBack) {
    fill_tables();
    PathFileHeader header = path_header;
    PathTable table = path_table;
    found_list.count = 9;
    ASSERT_EQ(save_path_file(), 0);
    EXPECT_EQ(found_list.count, 0);

    std::string bytes = dir.read("path.dir");
    ASSERT_EQ(bytes.size(), size_t(PATH_FILE_SIZE));
    EXPECT_EQ(word_at(bytes, 2), 1234);                    // record_count
    EXPECT_EQ(word_at(bytes, 6), 0x6666);                  // reserved word
    EXPECT_EQ(word_at(bytes, 18), 0x1818);                 // last reserved word
    // The offsets follow the 20-byte header at two bytes each, so entry 511 lies at byte 1042 and
    // holds 3578. The path text starts right after it, at 1044.
    EXPECT_EQ(word_at(bytes, 20 + 2 * 511), 511 * 7 + 1);  // last offsets entry
    EXPECT_EQ(bytes.substr(1044, 4), std::string("\\\0\\D", 4));
    // The first program slot is at text byte 3584, and 1044 + 3584 = 4628.
    EXPECT_EQ(bytes.substr(4628, 15), "C:\\BIN\\VIEW.EXE");
    EXPECT_FALSE(dir.exists("path.new"));

    // With both tables cleared, the comparisons below can only succeed on what the load brought
    // back from the file.
    std::memset(&path_table, 0, sizeof(path_table));
    path_header = PathFileHeader{};
    found_list.count = 9;
    EXPECT_EQ(load_path_file(), PATH_FILE_SIZE);
    EXPECT_EQ(found_list.count, 0);
    EXPECT_EQ(std::memcmp(&path_header, &header, sizeof(header)), 0);
    EXPECT_EQ(std::memcmp(&path_table, &table, sizeof(table)), 0);
}

// A file that cannot be found returns -1 and keeps the found list, whereas an empty file returns 0
// and empties it.
TEST_F(PathFileTest, MissingFileChangesNothing) {
    fill_tables();
    PathFileHeader header = path_header;
    PathTable table = path_table;
    found_list.count = 5;
    found_list.records[0].size = 77;
    EXPECT_EQ(load_path_file(), -1);
    EXPECT_EQ(std::memcmp(&path_header, &header, sizeof(header)), 0);
    EXPECT_EQ(std::memcmp(&path_table, &table, sizeof(table)), 0);
    EXPECT_EQ(found_list.count, 5);
    EXPECT_EQ(uint32_t(found_list.records[0].size), 77u);
}

// One damaged path.dir: its bytes and what loading must make of them.
struct DamageCase {
    const char* what;
    std::string bytes;
    // The number of bytes taken from the file, at most PATH_FILE_SIZE even when the file is
    // longer.
    int16_t result;
    // The header values after loading: path_count is cut to 511, one below the number of offsets
    // because the entry after the last path marks its end. A program_count of 300 becomes 8, and a
    // color_scheme of 9 becomes 0.
    uint16_t path_count, program_count, color_scheme;
    uint16_t probe_path;     // a path whose string is checked
    const char* probe_text;  // what path_string gives for it
};

// Builds a full-size file with the paths "\" at offset 0 and "\DOS" at 2, and 7 as the end of the
// text. The edit runs last, so it can damage anything set before it.
std::string image(PathFileHeader header, void (*edit)(std::string&) = nullptr) {
    std::string bytes(PATH_FILE_SIZE, '\0');
    std::memcpy(bytes.data(), &header, sizeof(header));
    std::memcpy(bytes.data() + 1044, "\\\0\\DOS\0", 7);
    bytes[20 + 2] = 2;  // offsets entry 1
    bytes[20 + 4] = 7;  // offsets entry 2
    if (edit) edit(bytes);
    return bytes;
}

std::vector<DamageCase> damage_cases() {
    return {
        {"empty file", "", 0, 0, 0, 0, 0, ""},
        {"header only", image({2, 5, 7}).substr(0, 20), 20, 2, 0, 0, 1, ""},
        {"cut inside the texts", image({2, 5, 7}).substr(0, 1048), 1048, 2, 0, 0, 0, "\\"},
        {"longer than the format", image({2, 5, 7}) + std::string(900, 'Z'), PATH_FILE_SIZE, 2, 0, 0, 1,
         "\\DOS"},
        {"path_count beyond the table", image({60000, 5, 7}), PATH_FILE_SIZE, 511, 0, 0, 1, "\\DOS"},
        {"scheme and program_count out of range", image({2, 5, 7, 0, 0, 9, 300}), PATH_FILE_SIZE, 2, 8, 0, 1,
         "\\DOS"},
        {"program slots without their NUL",
         image({2, 5, 7, 0, 0, 1, 8},
               [](std::string& b) {
                   // Overwrites everything from the first slot to the end of the file, so the NUL
                   // that the test looks for in each slot has to come from the load.
                   for (size_t i = 4628; i < b.size(); ++i) b[i] = 'P';
               }),
         PATH_FILE_SIZE, 2, 8, 1, 1, "\\DOS"},
        {"offset past the text", image({2, 5, 7}, [](std::string& b) { b[20 + 3] = char(0x20); }),  // 8194
         PATH_FILE_SIZE, 2, 0, 0, 1, ""},
        {"last path without its NUL",
         image({2, 5, 7},
               [](std::string& b) {
                   // Keeps the first seven text bytes, so both real paths stay whole, and leaves
                   // no NUL after them in the file. A string starting at 4080 then has no end
                   // there and must read as empty.
                   for (size_t i = 1044 + 7; i < b.size(); ++i) b[i] = 'Q';
                   b[20 + 4] = char(0xF0), b[20 + 5] = char(0x0F);  // entry 2 -> 4080, 16 bytes from the end
               }),
         PATH_FILE_SIZE, 2, 0, 0, 2, ""},
    };
}

TEST_F(PathFileTest, DamagedFilesLoadWhatIsSoundAndStayInsideTheTables) {
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.what);
        std::memset(&path_table, 0xAA, sizeof(path_table));  // stale content must not survive
        dir.write("path.dir", c.bytes);
        found_list.count = 3;
        ASSERT_EQ(load_path_file(), c.result);
        EXPECT_EQ(found_list.count, 0);
        EXPECT_EQ(path_header.path_count, c.path_count);
        EXPECT_EQ(path_header.program_count, c.program_count);
        EXPECT_EQ(path_header.color_scheme, c.color_scheme);
        EXPECT_STREQ(path_string(c.probe_path), c.probe_text);
        // Every string a reader can reach ends inside path_text.
        const char* end = path_table.path_text + PATH_TEXT_SIZE;
        // Covers the entries beyond path_count too, since path_string can be asked for them. An
        // empty result passes wherever it points; any other must have its NUL inside path_text.
        for (uint16_t k = 0; k < PATH_MAX_COUNT; ++k) {
            const char* s = path_string(k);
            if (*s == '\0') continue;
            EXPECT_TRUE(s >= path_table.path_text && s + std::strlen(s) < end) << "path " << k;
        }
        for (int k = 0; k < path_header.program_count; ++k)
            EXPECT_NE(std::memchr(program_slot(k), 0, PROGRAM_SLOT_SIZE), nullptr) << "slot " << k;
    }
}

TEST_F(PathFileTest, ShortFileReadsAsZeroPastItsEnd) {
    dir.write("path.dir", image({2, 5, 7}).substr(0, 30));  // the header and five offsets
    std::memset(&path_table, 0xAA, sizeof(path_table));
    // Together with the 0xAA fill above, this makes any byte the load fails to clear show up as
    // non-zero in the checks below.
    std::memset(found_list.records, 0x55, sizeof(found_list.records));  // hits of a search
    ASSERT_EQ(load_path_file(), 30);
    EXPECT_EQ(path_table.offsets[1], 2);
    for (int k = 5; k < PATH_MAX_COUNT; ++k) ASSERT_EQ(path_table.offsets[k], 0) << "offset " << k;
    for (int i = 0; i < PATH_TEXT_SIZE; ++i) ASSERT_EQ(path_table.path_text[i], 0) << "text byte " << i;
}

// Opening path.dir itself for writing would follow the link and change target.bin. The save must
// leave a regular file in the link's place.
TEST_F(PathFileTest, SaveReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    dir.write("target.bin", "KEEP");
    fs::create_symlink(dir.path + "/target.bin", dir.path + "/path.dir");
    fill_tables();
    ASSERT_EQ(save_path_file(), 0);
    EXPECT_EQ(dir.read("target.bin"), "KEEP");
    EXPECT_FALSE(fs::is_symlink(dir.path + "/path.dir"));
    EXPECT_EQ(dir.read("path.dir").size(), size_t(PATH_FILE_SIZE));
}

TEST_F(PathFileTest, FailedSaveLeavesTheOldFileWhole) {
    dir.write("path.dir", "OLD CONTENT");
    fill_tables();
    found_list.count = 4;
    int16_t rc;
    {
        // The limit lasts only for this block; its destructor restores the old one before the
        // checks run.
        FileSizeLimit limit(1000);  // the 5140-byte write falls short
        rc = save_path_file();
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(dir.read("path.dir"), "OLD CONTENT");
    EXPECT_FALSE(dir.exists("path.new"));
    // The found list is emptied even when the save fails, so callers cannot count on its hits
    // after any save.
    EXPECT_EQ(found_list.count, 0);
}

}  // namespace
