// The rebuild starts index.dir's records on their way to the disk while the walk runs. The
// write-back is only a hint: a host that refuses it changes nothing the rebuild writes, and
// index.dir is still flushed to the disk itself after its last write-back and before the rename
// of path.dir commits the pair.
#include <errno.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dos/host.h"
#include "file_calls.h"
#include "index_fixture.h"

namespace {

using namespace file_calls;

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
    write_tree(dir.path);
    settle();
    const std::string written = rebuild(false);
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "write-back refused" : "write-back made");
        EXPECT_EQ(rebuild(refused), written);
        size_t write_backs = 0;
        size_t last_write_back = 0;
        size_t commit = calls.size();
        for (size_t i = 0; i < calls.size(); ++i) {
            // index.dir's write-backs, and the one of path.dir's image, written at the end.
            if (calls[i].kind == 'W' && calls[i].file != PATH_FILE_TEMP) {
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
