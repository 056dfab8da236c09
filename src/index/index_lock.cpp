// The lock on the index files: one writer at a time among the programs on one drive, and the
// putting back of the generation that a program which died holding the lock had set aside.
// The rebuild itself (builder.cpp) and the saves of path.dir (path_file.cpp) take it.
#include "console/console.h"
#include "index/index.h"

constinit IndexLockState index_lock{};

bool file_exists(const char* name) {
    int16_t handle = open_file(name);
    if (handle < 0) return false;
    close_file(handle);
    return true;
}

namespace {

// Runs once the lock is held, so no rebuild is under way: old copies beside a missing path.dir,
// or beside a path.dir whose index.dir is missing, are what a rebuild cut short by SIGKILL or a
// power loss left behind (a rebuild that only failed puts them back itself). A rebuild sets
// index.dir aside before path.dir, writes the new index.dir, and commits with the rename of the
// new path.dir; so before that rename oldidx.dir pairs with oldpath.dir, or with path.dir while
// that is not yet set aside, and a new index.dir beside them is only a part.
Recovery put_back_interrupted_generation() {
    Recovery done = Recovery::none;
    const bool old_path = file_exists(OLD_PATH_DIR);
    const bool old_index = file_exists(OLD_INDEX_DIR);
    if (old_path && !file_exists(PATH_DIR)) {
        if (old_index && rename_file(OLD_INDEX_DIR, INDEX_DIR) == 0 &&
            rename_file(OLD_PATH_DIR, PATH_DIR) == 0) {
            done = Recovery::put_back;
        } else {
            // The previous generation had no index.dir (or it cannot be put back): whatever
            // index.dir there is belongs to no path.dir, but the settings in oldpath.dir do.
            delete_file(INDEX_DIR);
            if (rename_file(OLD_PATH_DIR, PATH_DIR) == 0) done = Recovery::index_missing;
        }
    } else if (old_index && !old_path && !file_exists(INDEX_DIR) && file_exists(PATH_DIR)) {
        // Cut short between setting aside index.dir and path.dir.
        if (rename_file(OLD_INDEX_DIR, INDEX_DIR) == 0) done = Recovery::put_back;
    }
    // The image of a save or a rebuild that never reached its rename.
    delete_file(PATH_FILE_TEMP);
    return done;
}

}  // namespace

int16_t lock_index_files() {
    if (index_lock.depth++ > 0) return 0;
    int16_t rc = 0;
    if (dos_lock_directory(false) == DOS_LOCK_BUSY) {
        show_message("Index in use, wait..");
        // -1 here (the lock failed while waiting for it) leaves the work to go on unlocked.
        dos_lock_directory(true);
        clear_message();
        rc = LOCK_WAITED;
    }
    index_lock.recovery = put_back_interrupted_generation();
    return rc;
}

void unlock_index_files() {
    if (index_lock.depth == 0) return;
    if (--index_lock.depth == 0) dos_unlock_directory();
}
