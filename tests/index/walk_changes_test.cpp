// A rebuild while another program moves or removes directories of the tree it walks, each change
// made just before the directory (or one beside it) is opened to be read: the rebuild ends well
// with no message, a directory gone before its read is left out, and every entry is listed under
// the directory it was read from, on one thread and with the directories read ahead.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>

#include "dos/host.h"
#include "index_fixture.h"

namespace {

// Before the first open of host name `hooked` (on any thread), runs `change` once.
std::string hooked;
std::function<void()> change;
std::atomic<bool> pending{false};
int open_at_after_change(int dir_fd, const char* name, int flags, mode_t mode) {
    if (name == hooked && pending.exchange(false)) change();
    return dos_host_default.open_at(dir_fd, name, flags, mode);
}

struct WalkChangesTest : IndexTest {
    void TearDown() override {
        dos_set_read_ahead(0);
        dos_start(dir.path.c_str());  // the workers quiet before the hook goes
        dos_host = dos_host_default;
    }
    void rename(const char* from, const char* to) const {
        ASSERT_EQ(std::rename((dir.path + "/" + from).c_str(), (dir.path + "/" + to).c_str()), 0);
    }
};

struct Case {
    const char* what;
    const char* hooked;  // the host name whose open the change comes before
    std::function<void(WalkChangesTest&)> make;
    std::map<std::string, int> entries;  // entries the index lists under these paths
};

TEST_F(WalkChangesTest, DirectoriesMovedOrRemovedDuringTheWalkLeaveASoundIndex) {
    const Case cases[] = {
        {"a subdirectory moved away before its read",
         "d",
         [](WalkChangesTest& t) { t.rename("t/g/d", "moved"); },
         {{"\\T\\G\\C", 3}, {"\\T\\G\\D", 0}, {"\\T\\G\\E", 3}}},
        {"an empty subdirectory removed before its read",
         "f",
         [](WalkChangesTest& t) { ASSERT_EQ(rmdir((t.dir.path + "/t/g/f").c_str()), 0); },
         {{"\\T\\G\\C", 3}, {"\\T\\G\\D", 3}, {"\\T\\G\\E", 3}}},
        // The parent moved while its subdirectories are read: which of them are listed depends
        // on how far the walk had come; each one listed is listed as read, and nothing under
        // the parent's new name.
        {"the parent moved before the read of its third subdirectory",
         "e",
         [](WalkChangesTest& t) { t.rename("t/g", "t/h"); },
         {{"\\T\\G", 4}, {"\\T\\H", 0}}},
    };
    for (int threads : {1, 8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            std::system(("rm -rf '" + dir.path + "'/*").c_str());
            // Each file is named after its directory's last letter, so an entry listed under
            // another directory shows.
            for (const char* d : {"t/g/c", "t/g/d", "t/g/e", "t/a/x"})
                for (int i = 0; i < 3; ++i)
                    dir.write(std::string(d) + "/" + d[4] + std::to_string(i) + ".txt", "f");
            dir.mkdir("t/g/f");
            for (const char* d : {"t/g/c", "t/g/d", "t/g/e", "t/g/f", "t/a/x", "t/g", "t/a", "t", "."})
                dir.set_time(d, 2001, 1, 1);
            ASSERT_EQ(dos_start(dir.path.c_str()), 0);
            reset_tables();
            dos_set_read_ahead(threads);
            hooked = c.hooked;
            change = [&c, this]() { c.make(*this); };
            pending = true;
            dos_host.open_at = open_at_after_change;
            set_start("\\T");
            EXPECT_EQ(rebuild_index(), 0);
            EXPECT_EQ(message_line(), "");
            EXPECT_FALSE(pending.load());
            dos_host = dos_host_default;

            // Every file under the directory it was read from (its name starts with that
            // directory's letter), and as many entries under each path as the case has.
            const std::vector<std::string> listed = paths();
            std::map<std::string, int> entries;
            for (const IndexRecord& r : read_index()) {
                ASSERT_LT(r.path_index, listed.size());
                const std::string& path = listed[r.path_index];
                ++entries[path];
                if (r.attribute & ATTR_DIRECTORY) continue;
                EXPECT_EQ(r.name[0], path.back()) << r.name << " under " << path;
            }
            for (const auto& [path, count] : c.entries) EXPECT_EQ(entries[path], count) << path;
        }
    }
}

}  // namespace
