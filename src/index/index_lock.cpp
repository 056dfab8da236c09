// The lock on the index files: one writer at a time among the programs on one drive. The rebuild
// itself (builder.cpp) and the saves of path.dir (path_file.cpp) take it; whoever takes it first
// puts right what a program that died holding it left (recovery.cpp).
#include "console/console.h"
#include "index/index.h"

constinit IndexLockState index_lock{};

bool file_exists(const char* name) {
    int16_t handle = open_file(name);
    if (handle < 0) return false;
    close_file(handle);
    return true;
}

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
