// A search split into parts run on threads against one pass and against a plain model, for the
// classic and the whole-tree index: random records whose hits cluster across the parts' borders,
// criteria of every kind, and more hits than 65,535; the hits, their order, the count and the first
// 512 listed must be the same whatever the number of parts.
#include <random>

#include "dos/parts.h"
#include "index/whole.h"
#include "search/split_scan.h"
#include "search_fixture.h"
#include "whole_files.h"

namespace {

// A few characters, so that patterns hit often and the sieve's classes are exercised: names of
// them, with dots, up to 13 bytes without a NUL.
const char NAME_CHARS[] = "AB1V.";

IndexRecord random_record(std::mt19937& rng, uint32_t directories) {
    IndexRecord r = make_record({""});
    const uint32_t length = rng() % 14;
    for (uint32_t k = 0; k < length; ++k) r.name[k] = NAME_CHARS[rng() % 5];
    const uint32_t kind = rng() % 16;
    r.attribute = kind == 0 ? ATTR_DIRECTORY : kind == 1 ? 0x40 : ATTR_ARCHIVE;
    r.date = pack_date(1990 + int(rng() % 3), 1 + int(rng() % 12), 1 + int(rng() % 28));
    r.time = pack_time(int(rng() % 24), int(rng() % 60), 0);
    // Now and then a directory beyond the table, which no PATH selects.
    r.path_index = uint16_t(rng() % 64 == 0 ? directories + rng() % 4 : rng() % directories);
    return r;
}

// `count` random records, with runs of one hit of every criterion below (a name of "A", the
// dates and times inside every range) laid over them, long enough to cross the parts' borders.
std::vector<IndexRecord> random_records(std::mt19937& rng, uint32_t count, uint32_t directories) {
    std::vector<IndexRecord> records;
    for (uint32_t i = 0; i < count; ++i) records.push_back(random_record(rng, directories));
    for (int run = 0; run < 6; ++run) {
        const uint32_t start = rng() % count;
        const uint32_t length = 200 + rng() % 3000;
        for (uint32_t i = start; i < count && i < start + length; ++i) {
            records[i] = make_record({"A"});
            records[i].path_index = 1;
        }
    }
    return records;
}

struct Criteria {
    const char* name;
    const char* ext;
    const char* start_date;  // MMDDYYYY
    const char* end_date;
    const char* start_time;  // HHMM
    const char* end_time;
    const char* path;
};
const Criteria criteria_cases[] = {
    {"", "", "01011980", "12312107", "0000", "2400", ""},     // every file: more than 65,535 in the larger
    {"A", "", "01011980", "12312107", "0000", "2400", ""},    // a contains-pattern
    {"A?1", "", "01011980", "12312107", "0000", "2400", ""},  // with a '?'
    {"AB/", "", "01011980", "12312107", "0000", "2400", ""},  // exact
    {"", "V", "01011980", "12312107", "0000", "2400", ""},    // the extension alone
    {"B", "1", "03151990", "06201991", "0600", "1830", ""},   // both parts, dates and times
    {"", "", "01011980", "12312107", "0000", "2400", "D1"},   // a directory and those below it
    {"ZZ", "", "01011980", "12312107", "0000", "2400", ""},   // no hit at all
};

// The record's directory path, by the test's own tables.
using PathOf = std::string (*)(const IndexRecord& r);

// A field's text as its buffer holds it: fill characters after the text.
std::string padded(const char* text, size_t width) {
    std::string field(text);
    field.resize(width, char(FILL_CHAR));
    return field;
}

// The plain model: the records that pass every criterion, by their numbers, in index order.
std::vector<uint32_t> model_hits(const std::vector<IndexRecord>& records, const Criteria& c, PathOf path_of) {
    auto date = [](const char* t) {
        return std::stoi(std::string(t + 4, 4)) * 10000 + std::stoi(std::string(t, 2)) * 100 +
               std::stoi(std::string(t + 2, 2));
    };
    auto minutes = [](const char* t) {
        return std::stoi(std::string(t, 2)) * 60 + std::stoi(std::string(t + 2, 2));
    };
    const std::string criterion = std::string("\\") + c.path;
    std::vector<uint32_t> hits;
    for (uint32_t k = 0; k < records.size(); ++k) {
        const IndexRecord& r = records[k];
        if ((r.attribute & (ATTR_DIRECTORY | 0x40)) != 0) continue;
        const int d = (1980 + (r.date >> 9)) * 10000 + ((r.date >> 5) & 15) * 100 + (r.date & 31);
        const int m = (r.time >> 11) * 60 + ((r.time >> 5) & 63);
        if (d < date(c.start_date) || d > date(c.end_date)) continue;
        if (m < minutes(c.start_time) || m > minutes(c.end_time)) continue;
        const std::string dir = path_of(r);
        bool selected = false;
        for (size_t i = 0; i + criterion.size() <= dir.size() && !selected; ++i)
            selected = dir[i] == '\\' && dir.compare(i, criterion.size(), criterion) == 0;
        if (!selected) continue;
        if (!name_matches(r, padded(c.name, 8), padded(c.ext, 3))) continue;
        hits.push_back(k);
    }
    return hits;
}

std::vector<IndexRecord> handed_on;
void hand_on(const IndexRecord& hit) {
    handed_on.push_back(hit);
}

bool same_record(const IndexRecord& a, const IndexRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class SplitScanTest : public SearchTest {
  public:
    void SetUp() override {
        SearchTest::SetUp();
        split_scan.part_minimum = 64;  // split even the smaller indexes
    }
    void TearDown() override {
        dos_set_parts(0);
        held_index.search_once = false;
        split_scan.part_minimum = RECORDS_PER_PART_MIN;
        reset_whole_state();
        reset_held_whole();
        SearchTest::TearDown();
    }

    void type_criteria(const Criteria& c) {
        set_field(file_name_text, 8, c.name);
        set_field(extension_text, 3, c.ext);
        set_field(search_path_text, 40, c.path);
        set_field(start_month_text, 2, std::string(c.start_date, 2));
        set_field(start_day_text, 2, std::string(c.start_date + 2, 2));
        set_field(start_year_text, 4, std::string(c.start_date + 4, 4));
        set_field(end_month_text, 2, std::string(c.end_date, 2));
        set_field(end_day_text, 2, std::string(c.end_date + 2, 2));
        set_field(end_year_text, 4, std::string(c.end_date + 4, 4));
        set_field(start_hour_text, 2, std::string(c.start_time, 2));
        set_field(start_minute_text, 2, std::string(c.start_time + 2, 2));
        set_field(end_hour_text, 2, std::string(c.end_time, 2));
        set_field(end_minute_text, 2, std::string(c.end_time + 2, 2));
    }

    // Every criterion on 1, 2, 3 and 8 parts: the count, the first 512 held and every hit handed
    // on, against the model.
    void check_every_split(const std::vector<IndexRecord>& records, PathOf path_of, bool whole) {
        for (const Criteria& c : criteria_cases) {
            SCOPED_TRACE(std::string("criteria [") + c.name + "] [" + c.ext + "] " + c.start_date + "-" +
                         c.end_date + " " + c.start_time + "-" + c.end_time + " [" + c.path + "]");
            const std::vector<uint32_t> expected = model_hits(records, c, path_of);
            // 0: one pass in a process that searches once, which holds nothing.
            for (int parts : {1, 2, 3, 8, 0}) {
                SCOPED_TRACE("parts " + std::to_string(parts));
                dos_set_parts(parts);
                held_index.search_once = parts == 0;
                type_criteria(c);
                const int16_t rc = search_index();
                ASSERT_EQ(message_line(), "");
                const uint32_t total = whole ? whole_state.found_total : found_list.count;
                ASSERT_EQ(total, expected.size());
                EXPECT_EQ(rc, int16_t(uint16_t(expected.size())));
                EXPECT_EQ(found_list.count, std::min<size_t>(expected.size(), 0xFFFF));
                for (size_t i = 0; i < expected.size() && i < size_t(FOUND_MAX); ++i)
                    ASSERT_TRUE(same_record(found_list.records[i], records[expected[i]])) << "hit " << i;

                // Typed again: the search cut the exact mark off the field, as the FIND command's
                // restoring would put it back.
                handed_on.clear();
                type_criteria(c);
                ASSERT_EQ(prepare_criteria(), 0);
                if (whole)
                    scan_whole_index(hand_on);
                else
                    scan_index(hand_on);
                ASSERT_EQ(handed_on.size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i)
                    ASSERT_TRUE(same_record(handed_on[i], records[expected[i]]))
                        << "hit " << i << " handed on";
            }
        }
    }
};

// The classic index: path 0 the root, path 1 \D1, path 2 \D1\E, path 3 \D2.
const char* const classic_paths[] = {"\\", "\\D1", "\\D1\\E", "\\D2"};
std::string classic_path_of(const IndexRecord& r) {
    return r.path_index < 4 ? classic_paths[r.path_index] : "";
}

TEST_F(SplitScanTest, ClassicSplitAgreesWithOnePassAndTheModel) {
    std::mt19937 rng(20261226);
    set_paths({classic_paths[0], classic_paths[1], classic_paths[2], classic_paths[3]});
    for (uint32_t count : {1000u, 65535u}) {
        SCOPED_TRACE(std::to_string(count) + " records");
        const std::vector<IndexRecord> records = random_records(rng, count, 4);
        write_index(records);
        check_every_split(records, classic_path_of, false);
    }
}

// The records of random_records with path_index read as a directory number, as the rebuild sets
// both.
std::vector<IndexRecord> whole_records(std::mt19937& rng, uint32_t count, uint32_t directories) {
    std::vector<IndexRecord> records = random_records(rng, count, directories);
    for (IndexRecord& r : records) set_whole_directory(r, r.path_index);
    return records;
}

TEST_F(SplitScanTest, WholeTreeSplitAgreesWithOnePassAndTheModel) {
    std::mt19937 rng(26122026);
    make_whole_directories(40);
    // The larger holds more than 65,535 hits for the first criteria.
    for (uint32_t count : {5000u, 140000u}) {
        SCOPED_TRACE(std::to_string(count) + " records");
        const std::vector<IndexRecord> records = whole_records(rng, count, 40);
        write_whole(dir, records, count);
        check_every_split(records, whole_path_of, true);
    }
}

}  // namespace
