// Start-up recovery of the index files: what a rebuild cut short by SIGKILL or a power loss (or
// a put-back that failed in its turn) left in the current directory is turned back into one
// generation, index.dir and path.dir, with no copy beside them. Runs once the lock is first held.
#include "index/index.h"
#include "index/whole.h"

// The rebuild's steps (builder.cpp), g0 the generation before it and g1 the new one:
//   1  delete oldidx.dir and oldpath.dir; either still there: stop, nothing moved
//   2  path.dir -> oldpath.dir; fails with path.dir still there: stop, nothing moved
//   3  index.dir -> oldidx.dir; fails with index.dir still there: put path.dir back, stop
//   4  read oldpath.dir again, find the starting directory (none: put back, stop)
//   5  create index.dir, write its chunks, sync and close it
//   6  write path.new, sync and close it
//   7  path.new -> path.dir: the commit
//   8  sync the directory, delete oldidx.dir, delete oldpath.dir
// Putting back (a failure in steps 4 to 7): the new index.dir deleted, oldidx.dir -> index.dir,
// and oldpath.dir -> path.dir once index.dir holds none of the new records. The rollback of a
// signal (up to step 8) removes path.new and the new index.dir, then renames the same two back,
// and stops at its first step that fails.
//
// What a kill after each step, or a rename failing there, leaves (I index.dir, P path.dir, OI
// oldidx.dir, OP oldpath.dir, N path.new; I? a new index.dir of any length, [ ] maybe there):
//   when                                   files          holds  recovery
//   before 2; 2 fails                      I P [N]        g0     N deleted
//   after 2; 3 fails, P not put back       I OP           g0     OP -> P
//   after 3                                OI OP          g0     OI -> I, OP -> P
//   steps 4 to 7                           OI OP [I?] [N] g0     I?, N deleted; OI -> I, OP -> P
//   put back: OI -> I fails                OI P           g0     OI -> I
//   put back: I? not deleted, OI -> I fails OI OP I?      g0     as steps 4 to 7
//   put back: OP -> P fails                I OP           g0     OP -> P
//   after 7                                OI OP I P      g1     OI, OP deleted
//   after 7, a rollback stopped after I    OI OP P        g1's   OI, OP deleted; the index is
//     was removed                                         settings  rebuilt from P
//   8, after deleting OI                   OP I P         g1     OP deleted
//   8, deleting OI fails                   OI I P         g1     OI deleted
//   no index.dir before (after 2 .. 7)     OP [I?] [N]    g0's   I?, N deleted; OP -> P, and the
//                                                         settings  index is rebuilt from it
//   no path.dir before (after 3 .. 7)      OI [I?] [N]    none   OI, N deleted; start-up indexes
//                                                                the drive afresh
// Hence a function of the state alone. While a rebuild is under way the old copies are its own
// (step 1). path.dir stands beside them only after the commit (then it is g1, and oldpath.dir is
// there until the last delete) or after a put-back that first cleared index.dir of the new
// records (then it is g0, with no oldpath.dir). So path.dir, where there is one, is the newest
// whole path file, oldpath.dir the only other, and their settings are kept. The index that goes
// with it is the one of the length its record_count gives (32 bytes a record): without path.dir,
// oldidx.dir before index.dir, which may hold a new walk's records; beside path.dir, index.dir,
// else oldidx.dir unless oldpath.dir is there too (path.dir is then g1, oldidx.dir of g0). A
// short index.dir beside oldidx.dir and the path.dir of its generation (a rebuild that set
// index.dir aside and went on without setting path.dir aside) thus gets its index back as well.
// Where no index fits, index.dir is deleted, so that searches find none rather than wrong ones,
// and the index must be rebuilt.

namespace {

// The length of file `name` in bytes, read through; -1 when it cannot be opened or read.
int32_t file_length(const char* name) {
    int16_t handle = open_file(name);
    if (handle < 0) return -1;
    unsigned char block[4096];
    int32_t total = 0;
    int32_t got = 0;
    while ((got = read_file(handle, block, sizeof block)) > 0) total += got;
    close_file(handle);
    return got < 0 ? -1 : total;
}

// Whether the index file `index` holds exactly the records the path file `paths` counts.
bool index_fits(const char* index, const char* paths) {
    int16_t handle = open_file(paths);
    if (handle < 0) return false;
    PathFileHeader header;
    const bool read = read_file(handle, &header, sizeof header) == int32_t(sizeof header);
    close_file(handle);
    return read && file_length(index) == int32_t(header.record_count) * int32_t(sizeof(IndexRecord));
}

// Removes index.dir; true when it is gone (or was never there).
bool remove_index() {
    return delete_file(INDEX_DIR) == 0 || !file_exists(INDEX_DIR);
}

// path.dir is in place: copies beside it are what a rebuild that committed left.
Recovery tidy_beside_path_file(bool old_index, bool old_path) {
    if (!index_fits(INDEX_DIR, PATH_DIR)) {
        // Beside oldpath.dir, path.dir is the new generation and oldidx.dir is of the old one.
        if (!old_index || old_path || !index_fits(OLD_INDEX_DIR, PATH_DIR)) {
            // No index of this path.dir survived: searches find none (rather than a wrong one)
            // until it is rebuilt.
            remove_index();
            delete_file(OLD_INDEX_DIR);
            if (old_path) delete_file(OLD_PATH_DIR);
            return Recovery::index_missing;
        }
        // Left for the next try while it cannot be renamed.
        if (rename_file(OLD_INDEX_DIR, INDEX_DIR) != 0) return Recovery::index_missing;
        return Recovery::put_back;
    }
    if (old_index) delete_file(OLD_INDEX_DIR);
    if (old_path) delete_file(OLD_PATH_DIR);
    return Recovery::none;
}

// path.dir is missing and oldpath.dir holds the settings: the rebuild never committed.
Recovery put_back_old_path_file(bool old_index) {
    Recovery done = Recovery::put_back;
    bool index_clear = true;  // index.dir holds no records of the walk that was cut short
    if (old_index && index_fits(OLD_INDEX_DIR, OLD_PATH_DIR)) {
        const bool removed = remove_index();
        if (rename_file(OLD_INDEX_DIR, INDEX_DIR) != 0) {
            // oldidx.dir stays, to be put back beside path.dir the next time.
            index_clear = removed;
            done = Recovery::index_missing;
        }
    } else if (index_fits(INDEX_DIR, OLD_PATH_DIR)) {
        if (old_index) delete_file(OLD_INDEX_DIR);  // index.dir is the old one, put back already
    } else {
        if (old_index) delete_file(OLD_INDEX_DIR);
        index_clear = remove_index();
        done = Recovery::index_missing;
    }
    // Before index.dir is clear, path.dir back in place could pair with the new records.
    if (!index_clear || rename_file(OLD_PATH_DIR, PATH_DIR) != 0) return Recovery::none;
    return done;
}

}  // namespace

Recovery put_back_interrupted_generation() {
    Recovery done = Recovery::none;
    const bool old_index = file_exists(OLD_INDEX_DIR);
    const bool old_path = file_exists(OLD_PATH_DIR);
    if (!old_index && !old_path) {
        // Nothing set aside: the common case, settled without looking further.
    } else if (file_exists(PATH_DIR)) {
        done = tidy_beside_path_file(old_index, old_path);
    } else if (old_path) {
        done = put_back_old_path_file(old_index);
    } else if (old_index) {
        // No settings anywhere: an index without its path file is of no use, and start-up indexes
        // the drive afresh.
        delete_file(OLD_INDEX_DIR);
    }
    // The image of a save or a rebuild that never reached its rename, and the extended files a
    // whole-tree rebuild writes first (they are only ever renamed in whole, before its commit).
    delete_file(PATH_FILE_TEMP);
    delete_file(WHOLE_INDEX_TEMP);
    delete_file(WHOLE_DIRS_TEMP);
    return done;
}
