// The whole-tree rebuild on threads against the same rebuild on one: random trees (more
// directories than the workers hold listings of at once, directories larger than a worker's
// listing buffer, host names whose 8.3 forms collide, links back, out of the drive and broken)
// rebuilt in whole-tree mode with one thread and then on several; every file the rebuilds write
// must be byte for byte the same, but for the generation in the extended files' headers.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "dos/host.h"
#include "index/whole.h"
#include "index_fixture.h"

namespace {

namespace fs = std::filesystem;

// The four files of one rebuild, the generation of the extended ones blanked.
struct WholeFiles {
    std::string index;
    std::string path;
    std::string records;
    std::string directories;
    bool operator==(const WholeFiles&) const = default;
};

std::string without_generation(std::string bytes) {
    if (bytes.size() >= sizeof(WholeHeader))
        std::fill_n(bytes.begin() + offsetof(WholeHeader, generation), 4, '\0');
    return bytes;
}

void make_files(const std::string& at, const char* prefix, int count) {
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "%s%04d.txt", prefix, i);
        std::ofstream(at + "/" + name) << std::string(size_t(i % 5), 'x');
    }
}

struct WholeThreadsTest : IndexTest {
    ScratchDir outside;

    void TearDown() override { dos_set_read_ahead(0); }

    WholeFiles rebuild_on(int threads) {
        dos_start(dir.path.c_str());
        reset_tables();
        set_start("\\T");
        dos_set_read_ahead(threads);
        EXPECT_EQ(dos_read_ahead_threads(), threads);
        EXPECT_EQ(set_whole_tree_mode(true), 0);
        const DosCounters before = dos_counters();
        EXPECT_EQ(rebuild_index(), 0) << message_line();
        const DosCounters after = dos_counters();
        // Listed on the workers, not only on the rebuild's own thread.
        if (threads > 1) {
            EXPECT_GT(after.directories_read_ahead, before.directories_read_ahead);
        }
        return {dir.read("index.dir"), dir.read("path.dir"), without_generation(dir.read(WHOLE_INDEX)),
                without_generation(dir.read(WHOLE_DIRS))};
    }
};

TEST_F(WholeThreadsTest, RandomTreesOnThreadsWriteWhatOneThreadWrites) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed * 104729);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        fs::remove_all(dir.path + "/T");
        fs::create_directories(dir.path + "/T");
        std::vector<std::string> dirs = {"/T"};
        const int count = 150 + pick(250);
        for (int d = 0; d < count; ++d) {
            std::string parent = dirs[size_t(pick(int(dirs.size())))];
            if (std::count(parent.begin(), parent.end(), '/') > 8) parent = "/T";
            dirs.push_back(parent + "/d" + std::to_string(d));
            fs::create_directory(dir.path + dirs.back());
        }
        // Two directories beyond a worker's listing buffer (2,048 entries) in every tree.
        make_files(dir.path + dirs[size_t(1 + pick(count))], "g", 2100);
        make_files(dir.path + dirs[size_t(1 + pick(count))], "h", 2049 + pick(3000));
        for (const std::string& d : dirs) {
            const std::string at = dir.path + d;
            make_files(at, "f", pick(4) == 0 ? 40 + pick(200) : pick(12));
            switch (pick(6)) {
                case 0:
                    if (d != "/T") fs::create_directory_symlink("..", at + "/up");
                    break;
                case 1:
                    // Aliases, one of them taken by a valid name, and twins in case.
                    for (int k = 1; k <= 3; ++k)
                        std::ofstream(at + "/longname_" + std::to_string(k) + ".text");
                    std::ofstream(at + "/LONGNA~1.TEX");
                    std::ofstream(at + "/Twin.txt");
                    std::ofstream(at + "/TWIN.TXT");
                    fs::create_directory(at + "/longname_0.dirs");
                    break;
                case 2:
                    fs::create_directories(outside.path + d);
                    make_files(outside.path + d, "e", 2);
                    fs::create_directory_symlink(outside.path + d, at + "/out");
                    fs::create_symlink(dir.path + "/missing", at + "/broken");
                    break;
                default:
                    break;
            }
        }
        settle();
        const WholeFiles one = rebuild_on(1);
        ASSERT_GT(one.records.size(), sizeof(WholeHeader) + 5000 * sizeof(IndexRecord));
        for (int threads : {2, 8, 16}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const WholeFiles many = rebuild_on(threads);
            EXPECT_TRUE(many.index == one.index && many.path == one.path);
            EXPECT_TRUE(many.directories == one.directories);
            EXPECT_TRUE(many.records == one.records);
        }
    }
}

}  // namespace
