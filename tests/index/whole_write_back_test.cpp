// The whole-tree rebuild starts its records on their way to the disk while the walk runs: the
// write-back is only a hint, so a host that refuses it changes nothing of what the rebuild writes,
// and the records file is still flushed to the disk itself after the last write-back, before it
// is renamed in.
#include <errno.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dos/host.h"
#include "file_calls.h"
#include "index/whole.h"
#include "index_fixture.h"

namespace {

using namespace file_calls;

struct WholeWriteBackTest : IndexTest {
    void TearDown() override { dos_host = dos_host_default; }

    // The whole-tree files a rebuild writes (the generation blanked) and the calls it made.
    std::string rebuild(bool refused) {
        dos_start(dir.path.c_str());
        reset_tables();
        set_start("\\T");
        EXPECT_EQ(set_whole_tree_mode(true), 0);
        calls.clear();
        refuse_write_back = refused;
        dos_host.open_at = noted_open_at;
        dos_host.write_back = noted_write_back;
        dos_host.data_sync = noted_data_sync;
        EXPECT_EQ(rebuild_index(), 0) << message_line();
        dos_host = dos_host_default;
        std::string records = dir.read(WHOLE_INDEX);
        std::fill_n(records.begin() + offsetof(WholeHeader, generation), 4, '\0');
        return records + dir.read(WHOLE_DIRS).substr(sizeof(WholeHeader));
    }
};

TEST_F(WholeWriteBackTest, RefusedWriteBackChangesNothingAndTheRecordsAreStillFlushed) {
    // 30,000 records: several write-backs of 8,192 records each.
    write_tree(dir.path);
    settle();
    const std::string written = rebuild(false);
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "write-back refused" : "write-back made");
        EXPECT_EQ(rebuild(refused), written);
        // Write-backs of the records file (and of index.dir, which the walk before writes, and
        // path.dir's image), then the records file's flush after its last one.
        size_t write_backs = 0;
        size_t last = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].kind != 'W' || calls[i].file == INDEX_DIR || calls[i].file == PATH_FILE_TEMP)
                continue;
            EXPECT_EQ(calls[i].file, WHOLE_INDEX_TEMP);
            ++write_backs;
            last = i;
        }
        EXPECT_GE(write_backs, 3u);
        bool flushed = false;
        for (size_t i = last + 1; i < calls.size() && !flushed; ++i)
            flushed = calls[i].kind == 'S' && calls[i].file == WHOLE_INDEX_TEMP;
        EXPECT_TRUE(flushed);
    }
}

}  // namespace
