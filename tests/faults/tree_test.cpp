// Trees that strain the builder: one that changes while it is walked, and ones at the limits of
// the index (more entries than record_count counts, more directories than the path table holds),
// which must still give consistent files in bounded time and memory.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fault_plan.h"
#include "faults_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string numbered(const char* prefix, int n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// Empty files prefix0 .. prefix<count-1> in the host directory `at`, created quickly.
void make_files(const std::string& at, const char* prefix, int count) {
    fs::create_directories(at);
    for (int i = 0; i < count; ++i) std::ofstream(at + "/" + numbered(prefix, i));
}

// The number of the path `text` in the table in memory, or -1.
int path_number(const char* text) {
    for (uint16_t k = 0; k < path_header.path_count; ++k)
        if (std::strcmp(path_string(k), text) == 0) return k;
    return -1;
}

int records_in(const std::vector<IndexRecord>& records, int path) {
    int n = 0;
    for (const IndexRecord& r : records) n += r.path_index == path;
    return n;
}

// The resident set of this process now, in KB.
long resident_kb() {
    long pages = 0;
    long resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

using TreeTest = FaultsTest;

// \T holds D0..D9 with 100 files each. When the first chunk of index.dir is written, D0..D4 have
// been scanned and D5..D9 listed but not yet scanned: then D9 goes, D7 becomes a file, D8 gains
// 20 files and D6 a subdirectory with a file.
TEST_F(TreeTest, TreeChangingDuringTheWalkGivesAConsistentIndex) {
    const std::string t = dir.path + "/T";
    for (int d = 0; d < 10; ++d) make_files(t + numbered("/D", d), "f", 100);
    set_start("\\T");
    bool changed = false;
    int16_t rc;
    {
        FaultScope watch(FaultPlan{}, [&](const FaultOp& op) {
            if (changed || op.kind != FAULT_WRITE || op.name != "index.dir") return;
            changed = true;
            fs::remove_all(t + "/D9");
            fs::remove_all(t + "/D7");
            std::ofstream(t + "/D7") << "now a file";
            make_files(t + "/D8", "new", 20);
            make_files(t + "/D6/SUB", "g", 1);
        });
        rc = rebuild_index();
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(message_line(), "");
    EXPECT_TRUE(consistent_index(dir));
    EXPECT_EQ(memory_image(), dir.read("path.dir"));

    std::vector<IndexRecord> records = index_records(dir);
    // The vanished directories keep the records they had in \T, and nothing below them.
    ASSERT_GE(path_number("\\T\\D9"), 0);
    ASSERT_GE(path_number("\\T\\D7"), 0);
    EXPECT_EQ(records_in(records, path_number("\\T\\D9")), 0);
    EXPECT_EQ(records_in(records, path_number("\\T\\D7")), 0);
    // What appeared in directories not yet scanned is found.
    EXPECT_EQ(records_in(records, path_number("\\T\\D8")), 120);
    ASSERT_GE(path_number("\\T\\D6\\SUB"), 0);
    EXPECT_EQ(records_in(records, path_number("\\T\\D6\\SUB")), 1);
    EXPECT_EQ(path_header.record_count, 10 + 8 * 100 + 20 + 1 + 1);  // D0..D6 and D8, SUB and its file
}

// A tree at a limit of the index: one test of its own for each, so that ctest runs them side by
// side and each peak resident set is the rebuild's own.
struct LimitTree {
    const char* what;
    int directories;  // below \T
    int files;        // in each of them
    uint16_t records;
    const char* message;  // the message line the rebuild leaves
};

const LimitTree limit_trees[] = {
    // 70 + 70 x 1,000 entries: record_count stops at 65,535, and the index says it is full.
    {"70070Entries", 70, 1000, RECORD_LIMIT, "INDEX FULL AT 65535 ENTRIES"},
    // One directory larger than the index: named whole, listed until record_count is full.
    {"OneDirectoryOf70000Entries", 1, 70000, RECORD_LIMIT, "INDEX FULL AT 65535 ENTRIES"},
    // Paths \T\Dnnn of 8 bytes: the text is full after 447 of them; every directory keeps its
    // own record, the files of those without a path are left out.
    {"600Directories", 600, 1, 600 + 447, "PATH DIRECTORY IS FULL \\T\\D599"},
};

struct TreeLimitTest : FaultsTest, ::testing::WithParamInterface<LimitTree> {};

TEST_P(TreeLimitTest, GivesConsistentFilesInBoundedTimeAndMemory) {
    const LimitTree& c = GetParam();
    fs::remove_all(dir.path + "/T");
    for (int d = 0; d < c.directories; ++d) {
        char name[16];
        std::snprintf(name, sizeof name, "/T/D%03d", d);
        make_files(dir.path + name, "f", c.files);
    }
    fresh_state();
    set_start("\\T");
    long resident_before = resident_kb();
    auto began = std::chrono::steady_clock::now();
    int16_t rc = rebuild_index();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    EXPECT_EQ(rc, 0);
    EXPECT_EQ(path_header.record_count, c.records);
    EXPECT_EQ(message_line(), c.message);
    EXPECT_TRUE(consistent_index(dir));
    EXPECT_LT(path_header.path_count, PATH_MAX_COUNT);
    EXPECT_LE(path_header.text_used, PATH_TEXT_LIMIT);
    EXPECT_LT(seconds, 10.0);
    // The builder and the drive keep everything in fixed tables, so the rebuild can raise the
    // process's peak resident set only by what those tables occupy (the name tables of the
    // drive are the largest, some 15 MB), whatever the size of the tree.
    long growth = usage.ru_maxrss - resident_before;
    long bound = 32L * 1024;
#ifdef __SANITIZE_THREAD__
    // The thread sanitizer keeps some megabytes of its own for each thread that runs, and the
    // read-ahead threads all take part in the stats of one large directory.
    bound += 4L * 1024 * dos_read_ahead_threads();
#endif
    EXPECT_LT(growth, bound) << "KB the peak resident set rose by";
    std::printf("%s: %.2f s, peak resident set %ld KB, %ld KB above the resident set before\n", c.what,
                seconds, usage.ru_maxrss, growth);
}

INSTANTIATE_TEST_SUITE_P(TreesAtTheLimits, TreeLimitTest, ::testing::ValuesIn(limit_trees),
                         [](const ::testing::TestParamInfo<LimitTree>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
