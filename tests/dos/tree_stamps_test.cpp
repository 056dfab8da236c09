// The stamps of a tree's directories known by 8.3 names and parents alone, held against what a
// stat of each one's whole host path gives, over a tree wider and deeper than the directories
// the walk holds open at a time, before and after directories are replaced behind its table, and
// with the host short of descriptors.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// One directory of the table: its parent's number, its 8.3 name, its host path below the start.
struct Dir {
    uint32_t parent;
    std::string name;
    std::string host;
};

// The root's 20 directories T00..T19 with A, b1 (small letters: 8.3 name B1) and C in each and
// A\X\Y below each A, more rows than are stated at a time and parents in ever other branches;
// below T00\A a chain of 24 directories, one in small letters, deeper than the directories held
// open on the way down. Numbered breadth first, as the index's table is.
std::vector<Dir> make_tree(const ScratchDir& scratch) {
    std::vector<std::string> hosts;
    for (int t = 0; t < 20; ++t) {
        char top[4];
        std::snprintf(top, sizeof top, "T%02d", t);
        for (const char* below : {"/A/X/Y", "/b1", "/C"}) hosts.push_back(top + std::string(below));
    }
    std::string chain = "T00/A";
    for (int level = 1; level <= 24; ++level) chain += level == 9 ? "/deep9" : "/L" + std::to_string(level);
    hosts.push_back(chain);
    for (const std::string& h : hosts) scratch.write(h + "/f.txt", "x");
    // Breadth first: each directory's subdirectories, in name order, after those of the ones
    // numbered before it.
    std::vector<Dir> dirs{{0xFFFFFFFFu, "", ""}};
    for (uint32_t d = 0; d < dirs.size(); ++d) {
        const std::string at = dirs[d].host.empty() ? scratch.path : scratch.path + "/" + dirs[d].host;
        std::vector<std::string> children;
        for (const fs::directory_entry& e : fs::directory_iterator(at))
            if (e.is_directory()) children.push_back(e.path().filename().string());
        std::sort(children.begin(), children.end());
        for (const std::string& c : children) {
            std::string name = c;
            for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            dirs.push_back({d, name, dirs[d].host.empty() ? c : dirs[d].host + "/" + c});
        }
    }
    // Every directory its own time, once all are written.
    for (size_t d = 1; d < dirs.size(); ++d)
        scratch.set_time(dirs[d].host, 2021, 1 + int(d % 12), 1 + int(d % 28), int(d % 24), int(d % 60));
    return dirs;
}

// What a stat of directory d's whole host path gives, packed as a listing shows it; 0 and 0 when
// it is gone or no longer a directory.
void stamp_by_path(const ScratchDir& scratch, const Dir& d, uint16_t* date, uint16_t* time) {
    struct stat st;
    *date = *time = 0;
    if (::stat((scratch.path + "/" + d.host).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    struct tm local;
    localtime_r(&st.st_mtim.tv_sec, &local);
    *date = uint16_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    *time = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
}

// The host with only `limit` descriptors to give (0: as many as it has), counted from the first
// open after it was set.
struct Descriptors {
    int live = 0;
    int limit = 0;
};
Descriptors descriptors{};
int limited_open(int dir_fd, const char* name, int flags, mode_t mode) {
    if (descriptors.limit > 0 && descriptors.live >= descriptors.limit) {
        errno = EMFILE;
        return -1;
    }
    const int fd = dos_host_default.open_at(dir_fd, name, flags, mode);
    descriptors.live += fd >= 0;
    return fd;
}
int counted_close(int fd) {
    --descriptors.live;
    return dos_host_default.close(fd);
}

TEST(TreeStamps, EveryDirectoryAsAStatOfItsWholePathGivesIt) {
    struct Case {
        const char* change;
        std::function<void(const ScratchDir&)> make;
    };
    const Case cases[] = {
        {"nothing changed", [](const ScratchDir&) {}},
        {"a directory replaced by a file",
         [](const ScratchDir& s) {
             fs::remove_all(s.path + "/T05/C");
             s.write("T05/C", "x");
         }},
        {"a small-letter directory replaced by a link to another",
         [](const ScratchDir& s) {
             fs::remove_all(s.path + "/T07/b1");
             fs::create_directory_symlink("../T08/A", s.path + "/T07/b1");
         }},
        {"a directory on the chain, above the deepest held, replaced by a link to a copy of its "
         "own subtree with one directory less",
         [](const ScratchDir& s) {
             const std::string at = s.path + "/T00/A/L1/L2/L3/L4/L5/L6/L7/L8/deep9/L10/L11/L12/L13/L14";
             fs::rename(at, s.path + "/moved");
             fs::remove_all(s.path + "/moved/L15/L16/L17/L18/L19/L20");
             fs::create_directory_symlink(s.path + "/moved", at);
         }},
        {"a directory deep on the chain replaced by a file",
         [](const ScratchDir& s) {
             const std::string at =
                 "T00/A/L1/L2/L3/L4/L5/L6/L7/L8/deep9/L10/L11/L12/L13/L14/L15/L16/L17/L18/L19/L20";
             fs::remove_all(s.path + "/" + at);
             s.write(at, "x");
         }},
        {"the start's subdirectory with the chain removed",
         [](const ScratchDir& s) { fs::remove_all(s.path + "/T00"); }},
    };
    struct Run {
        int threads;
        int descriptors;  // 0: as many as the host has
    };
    for (const Run run : {Run{1, 0}, Run{8, 0}, Run{8, 3}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.change) + ", " + std::to_string(run.threads) + " threads, " +
                         std::to_string(run.descriptors) + " descriptors");
            ScratchDir scratch;
            const std::vector<Dir> dirs = make_tree(scratch);
            c.make(scratch);
            std::vector<DosTreeDirectory> table(dirs.size());
            for (size_t d = 0; d < dirs.size(); ++d) {
                table[d].parent = dirs[d].parent;
                std::strncpy(table[d].name, dirs[d].name.c_str(), sizeof table[d].name);
            }
            ASSERT_EQ(dos_start(scratch.path.c_str()), 0);
            dos_set_read_ahead(run.threads);
            std::vector<uint16_t> dates(dirs.size(), 0xFFFF);
            std::vector<uint16_t> times(dirs.size(), 0xFFFF);
            descriptors = Descriptors{0, run.descriptors};
            dos_host.open_at = limited_open;
            dos_host.close = counted_close;
            const int32_t missing =
                dos_tree_stamps("\\", table.data(), uint32_t(table.size()), dates.data(), times.data());
            dos_host = dos_host_default;
            int32_t gone = 0;
            for (size_t d = 0; d < dirs.size(); ++d) {
                uint16_t date;
                uint16_t time;
                stamp_by_path(scratch, dirs[d], &date, &time);
                gone += date == 0;
                EXPECT_EQ(dates[d], date) << dirs[d].host;
                EXPECT_EQ(times[d], time) << dirs[d].host;
            }
            EXPECT_EQ(missing, gone);
        }
    }
    dos_set_read_ahead(0);
}

}  // namespace
