// The rebuild starts index.dir's records on their way to the disk while the walk runs. The
// write-back is only a hint: a host that refuses it changes nothing the rebuild writes, and
// index.dir is still flushed to the disk itself after its last write-back and before the rename
// of path.dir commits the pair.
#include <errno.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dos/host.h"
#include "index_fixture.h"

namespace {

// The host calls of one rebuild that matter here, in order: a write-back ('W') or a flush ('S')
// of a file, by the name its descriptor was opened with, and a rename ('R') by its new name. The
// read-ahead threads open directories too: one lock over the calls and the names.
struct FileCall {
    char kind;
    std::string file;
};
std::vector<FileCall> calls;
std::map<int, std::string> opened;
std::mutex noted;
bool refuse_write_back = false;

void note(char kind, const std::string& file) {
    std::lock_guard<std::mutex> hold(noted);
    calls.push_back({kind, file});
}

std::string name_of(int fd) {
    std::lock_guard<std::mutex> hold(noted);
    return opened[fd];
}

int noted_open_at(int dir_fd, const char* name, int flags, mode_t mode) {
    const int fd = dos_host_default.open_at(dir_fd, name, flags, mode);
    std::lock_guard<std::mutex> hold(noted);
    if (fd >= 0) opened[fd] = name;
    return fd;
}

int noted_write_back(int fd) {
    note('W', name_of(fd));
    if (refuse_write_back) {
        errno = EIO;
        return -1;
    }
    return dos_host_default.write_back(fd);
}

int noted_data_sync(int fd) {
    note('S', name_of(fd));
    return dos_host_default.data_sync(fd);
}

int noted_rename_at(int old_dir_fd, const char* old_name, int new_dir_fd, const char* new_name) {
    note('R', new_name);
    return dos_host_default.rename_at(old_dir_fd, old_name, new_dir_fd, new_name);
}

struct WriteBackTest : IndexTest {
    void TearDown() override { dos_host = dos_host_default; }

    // index.dir and path.dir as a rebuild of \T writes them, and the calls it made.
    std::string rebuild(bool refused) {
        dos_start(dir.path.c_str());
        reset_tables();
        set_start("\\T");
        calls.clear();
        refuse_write_back = refused;
        dos_host.open_at = noted_open_at;
        dos_host.write_back = noted_write_back;
        dos_host.data_sync = noted_data_sync;
        dos_host.rename_at = noted_rename_at;
        EXPECT_EQ(rebuild_index(), 0) << message_line();
        dos_host = dos_host_default;
        return dir.read(INDEX_DIR) + dir.read(PATH_DIR);
    }
};

TEST_F(WriteBackTest, RefusedWriteBackChangesNothingAndIndexIsFlushedBeforeTheCommit) {
    // 30,000 records: several write-backs of 8,160 records each.
    for (int d = 0; d < 10; ++d) {
        const std::string at = dir.path + "/T/D" + std::to_string(d);
        std::filesystem::create_directories(at);
        for (int f = 0; f < 3000; ++f) std::ofstream(at + "/f" + std::to_string(f) + ".txt");
    }
    settle();
    const std::string written = rebuild(false);
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "write-back refused" : "write-back made");
        EXPECT_EQ(rebuild(refused), written);
        size_t write_backs = 0;
        size_t last_write_back = 0;
        size_t commit = calls.size();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].kind == 'W') {
                EXPECT_EQ(calls[i].file, INDEX_DIR);
                ++write_backs;
                last_write_back = i;
            }
            if (calls[i].kind == 'R' && calls[i].file == PATH_DIR) commit = i;
        }
        EXPECT_GE(write_backs, 3u);
        ASSERT_LT(commit, calls.size());
        EXPECT_LT(last_write_back, commit);
        bool flushed = false;
        for (size_t i = last_write_back + 1; i < commit && !flushed; ++i)
            flushed = calls[i].kind == 'S' && calls[i].file == INDEX_DIR;
        EXPECT_TRUE(flushed) << "index.dir not flushed between its last write-back and the commit";
    }
}

}  // namespace
