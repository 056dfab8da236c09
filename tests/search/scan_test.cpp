// The index scan: which records of a small index each set of criteria finds, the found list
// with more hits than it holds, an index file shorter than its header says, and no index file.
#include <filesystem>

#include "search_fixture.h"

namespace {

// Every record is written at 20:00 on 15 June 1990 unless it says otherwise, so that the date
// and time cases pick out only their own files. Path 0 is "\", path 1 is "\SUB".
const std::vector<Entry> small_index = {
    {"DEC31.LOG", 1980, 12, 31},
    {"JAN01.LOG", 1981, 1, 1},
    {"T1730.LOG", 2020, 5, 5, 17, 30, 58},
    {"T1731.LOG", 2020, 5, 5, 17, 31, 0},
    {"NEW2026.LOG", 2026, 3, 1},
    {"Y2107.LOG", 2107, 12, 31},
    {"README.TXT"},
    {"XREAD.COM"},
    {"READ.ME"},
    {"READ"},
    {"READDIR", 1990, 6, 15, 20, 0, 0, 0, ATTR_DIRECTORY},
    {"READVOL", 1990, 6, 15, 20, 0, 0, 0, ATTR_VOLUME},
    {"ABC.TXT", 1990, 6, 15, 20, 0, 0, 1},
    {"XAB.TXT"},
    {"ABC.TX"},
    {"XYZ.TXT"},
    {"AB.TXT"},
    {"AB.DOC"},
    {"X.BAT"},
    {"AXB.TXT"},
    {"NOEXT"},
    {"ABCDEFGH.IJKL"},                         // fills all 13 bytes: no NUL
    {"LOST.TXT", 1990, 6, 15, 20, 0, 0, 700},  // a path index past the path table
};

// Fields set over the defaults ('*' is FILL_CHAR) and the names found, in index order.
struct MatchCase {
    const char* what;
    const char* name = "";
    const char* ext = "";
    const char* path = "\\";
    const char* start_date = "01011980";  // MMDDYYYY
    const char* end_date = "06152026";
    const char* start_time = "0000";  // HHMM
    const char* end_time = "2400";
    const char* found = "";
};

const MatchCase cases[] = {
    {.what = "the last day of 1980 in, the first of 1981 out", .end_date = "12311980", .found = "DEC31.LOG"},
    {.what = "a time window ends at its last minute",
     .start_time = "0900",
     .end_time = "1730",
     .found = "T1730.LOG"},
    {.what = "a start later than the end finds nothing", .start_date = "06152026", .end_date = "01011980"},
    {.what = "a time window backwards finds nothing", .start_time = "2200", .end_time = "0600"},
    {.what = "a file of 2026 is found with the default dates", .name = "NEW", .found = "NEW2026.LOG"},
    {.what = "years run to 2107", .name = "Y2107", .end_date = "12313000", .found = "Y2107.LOG"},
    {.what = "name contains; a volume label is tested, a directory never",
     .name = "READ",
     .found = "README.TXT XREAD.COM READ.ME READ READVOL"},
    {.what = "exact name", .name = "READ/", .found = "READ.ME READ"},
    {.what = "extension contains",
     .ext = "T",
     .found = "README.TXT ABC.TXT XAB.TXT ABC.TX XYZ.TXT AB.TXT X.BAT AXB.TXT"},
    {.what = "exact extension with a name", .name = "AB", .ext = "TXT/", .found = "ABC.TXT XAB.TXT AB.TXT"},
    {.what = "exact name with an extension", .name = "AB/", .ext = "TX", .found = "AB.TXT"},
    {.what = "the path criterion", .name = "AB", .path = "\\SUB", .found = "ABC.TXT"},
    {.what = "no extension: found by name", .name = "NOEXT", .found = "NOEXT"},
    {.what = "no extension: any extension pattern fails", .name = "NOEXT", .ext = "?"},
    {.what = "two wildcards need two base characters",
     .name = "??",
     .ext = "T",
     .found = "README.TXT ABC.TXT XAB.TXT ABC.TX XYZ.TXT AB.TXT AXB.TXT"},
    {.what = "a fill character inside the pattern finds nothing", .name = "A*B"},
    {.what = "a 13-byte name ends at its 13th byte", .ext = "JKL", .found = "ABCDEFGH.IJKL"},
    {.what = "nothing is read after the 13th byte", .ext = "KL?"},
};

void set_pair(char* first, char* second, const char* text, int width) {
    SearchTest::set_field(first, width, std::string(text, size_t(width)));
    SearchTest::set_field(second, width, std::string(text + width, size_t(width)));
}

TEST_F(SearchTest, CriteriaPickTheirRecords) {
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        set_paths({"\\", "\\SUB"});
        write_entries(small_index);
        set_field(file_name_text, 8, c.name);
        set_field(extension_text, 3, c.ext);
        set_field(search_path_text, 40, c.path);
        set_pair(start_month_text, start_day_text, c.start_date, 2);
        set_field(start_year_text, 4, std::string(c.start_date + 4, 4));
        set_pair(end_month_text, end_day_text, c.end_date, 2);
        set_field(end_year_text, 4, std::string(c.end_date + 4, 4));
        set_pair(start_hour_text, start_minute_text, c.start_time, 2);
        set_pair(end_hour_text, end_minute_text, c.end_time, 2);

        int16_t n = search_index();

        EXPECT_EQ(found_names(), c.found);
        EXPECT_EQ(n, found_list.count);
        EXPECT_EQ(message_line(), "");
    }
}

TEST_F(SearchTest, CountsEveryHitAndHoldsTheFirst512) {
    std::vector<IndexRecord> records;
    for (int i = 0; i < 700; ++i) {
        std::string name = "F" + std::to_string(i) + (i % 7 == 6 ? ".DOC" : ".TXT");
        records.push_back(make_record({name.c_str()}));
    }
    write_index(records);  // 600 of them are .TXT, spread over more than one block of 512
    set_field(extension_text, 3, "TXT");

    EXPECT_EQ(search_index(), 600);
    EXPECT_EQ(found_list.count, 600);
    EXPECT_EQ(std::string(found_list.records[0].name), "F0.TXT");
    EXPECT_EQ(std::string(found_list.records[6].name), "F7.TXT");
    // The 512th hit: hits are 6 of every 7 records, so it is record 596.
    EXPECT_EQ(std::string(found_list.records[511].name), "F596.TXT");
}

// The header claims more records than index.dir holds: only the records read are tested, and
// what the buffer held from before is never taken for a record.
TEST_F(SearchTest, ShortIndexFileEndsTheScan) {
    IndexRecord stale = make_record({"STALE.TXT"});
    for (IndexRecord& r : index_chunk) r = stale;
    write_index({make_record({"ONE.TXT"}), make_record({"TWO.TXT"}),
                 make_record({"SUBDIR", 1990, 1, 1, 0, 0, 0, 0, ATTR_DIRECTORY})},
                40);

    EXPECT_EQ(search_index(), 2);
    EXPECT_EQ(found_names(), "ONE.TXT TWO.TXT");
}

// A file of a partial record at the end counts only its whole records.
TEST_F(SearchTest, PartialLastRecordIsNotTested) {
    write_index({make_record({"ONE.TXT"}), make_record({"TWO.TXT"})}, 3);
    std::string bytes = dir.read("index.dir");
    IndexRecord third = make_record({"HALF.TXT"});
    bytes.append(reinterpret_cast<const char*>(&third), 16);
    dir.write("index.dir", bytes);

    EXPECT_EQ(search_index(), 2);
    EXPECT_EQ(found_names(), "ONE.TXT TWO.TXT");
}

TEST_F(SearchTest, MissingIndexFile) {
    write_index({make_record({"ONE.TXT"})});
    ASSERT_EQ(search_index(), 1);
    std::filesystem::remove(dir.path + "/index.dir");

    EXPECT_EQ(search_index(), -1);
    EXPECT_EQ(found_list.count, 0);
    EXPECT_EQ(message_line(), "    Can't open index file");
}

// The path.dir on disk is the one scanned against: record_count comes from the reload.
TEST_F(SearchTest, ScanReloadsThePathFile) {
    write_index({make_record({"ONE.TXT"}), make_record({"TWO.TXT"})});
    path_header.record_count = 0;
    EXPECT_EQ(search_index(), 2);
    EXPECT_EQ(path_header.record_count, 2);
}

}  // namespace

// ---- The name test against a plain matcher (name_matches, search_fixture.h) ----------------------

// Random names of a few letters and dots (empty, 13 bytes without a NUL, dots anywhere, more than
// one) against random patterns of those letters, '?', fill characters and exact marks: the scan
// finds exactly the records the plain matcher accepts, in index order.
TEST_F(SearchTest, NameTestAgreesWithAPlainMatcher) {
    uint32_t seed = 20261226;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const char name_chars[] = "ABC.";
    std::vector<IndexRecord> records;
    for (int i = 0; i < 3000; ++i) {
        IndexRecord r = make_record({""});
        uint32_t length = next(14);
        for (uint32_t k = 0; k < length; ++k) r.name[k] = name_chars[next(4)];
        records.push_back(r);
    }
    write_index(records);

    const char pattern_chars[] = {'A', 'B', 'C', '?', char(FILL_CHAR), '/'};
    auto random_field = [&](int width) {
        std::string text(static_cast<size_t>(width), static_cast<char>(FILL_CHAR));
        uint32_t length = next(uint32_t(width) + 1);
        for (uint32_t k = 0; k < length; ++k) text[k] = pattern_chars[next(6)];
        return text;
    };
    for (int round = 0; round < 400; ++round) {
        const std::string base = random_field(8);
        const std::string ext = random_field(3);
        SCOPED_TRACE("FILE NAME [" + shown(base) + "] extension [" + shown(ext) + "]");
        std::memcpy(file_name_text, base.data(), 8);
        file_name_text[8] = '\0';
        std::memcpy(extension_text, ext.data(), 3);
        extension_text[3] = '\0';

        std::vector<std::string> expected;
        for (const IndexRecord& r : records)
            if (name_matches(r, base, ext)) expected.emplace_back(r.name, strnlen(r.name, sizeof r.name));
        ASSERT_EQ(uint16_t(search_index()), uint16_t(expected.size()));
        std::string want;
        for (size_t k = 0; k < expected.size() && k < FOUND_MAX; ++k) want += (k ? " " : "") + expected[k];
        ASSERT_EQ(found_names(), want);
    }
}
