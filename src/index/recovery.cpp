// Start-up recovery of the index files: what a rebuild cut short by SIGKILL or a power loss (or
// a put-back that failed in its turn) left in the current directory is turned back into one
// generation, index.dir and path.dir, with no copy beside them. Runs once the lock is first held.
#include "index/index.h"

// The rebuild's steps (builder.cpp), g0 the generation before it and g1 the new one:
//   1  delete oldidx.dir and oldpath.dir; either still there: stop, nothing moved
//   2  path.dir -> oldpath.dir; fails with path.dir still there: stop, nothing moved
//   3  index.dir -> oldidx.dir; fails with index.dir still there: put path.dir back, stop
//   4  read oldpath.dir again, find the starting directory (none: put back, stop)
//   5  create index.dir, write its chunks, sync and close it
//   6  write path.new, sync and close it
//   7  path.new -> path.dir: the commit
//   8  sync the directory, delete oldidx.dir, delete oldpath.dir
// Putting back (a failure in steps 4 to 7, or the rollback of a signal): path.new removed, the
// new index.dir removed, oldidx.dir -> index.dir, and only once index.dir no longer holds the
// new records oldpath.dir -> path.dir. The signal's rollback stops at its first failed step.
//
// What a kill after each step, or a rename failing there, leaves (I index.dir, P path.dir, OI
// oldidx.dir, OP oldpath.dir, N path.new; "I?" a new index.dir of any length):
//   when                                      files           holds  recovery
//   before 2, 2 fails                         I P [N]          g0    N deleted
//   after 2; 3 fails and P not back           I OP             g0    OP -> P
//   after 3; put back: OI -> I failed         OI OP            g0    OI -> I, OP -> P
//   steps 4 to 6; put back: I not removed     OI OP I? [N]     g0    I, N deleted; OI -> I, OP -> P
//   put back: OP -> P failed                  I OP             g0    OP -> P
//   after 7                                   OI OP I P        g1    OI, OP deleted
//   after 8's first delete                    OP I P           g1    OP deleted
//   8: delete of OI fails                     OI I P           g1    OI deleted
//   no index.dir before (after 2 .. 6)        OP [I?] [N]      g0's  I, N deleted; OP -> P, and
//                                                              settings  the index is rebuilt
//   no path.dir before (after 3 .. 6)         OI [I?] [N]      none  OI, N deleted; start-up
//                                                                    indexes the drive afresh
// Hence a function of the state alone. While a rebuild is under way the old copies are its own
// (step 1), and path.dir beside them exists only once step 7 has made it the new generation, or
// once a put-back has restored index.dir before it: so path.dir, where there is one, is the
// newest whole path file, and oldpath.dir the only other. The index that goes with it is the one
// of the length its record_count gives (32 bytes a record): oldidx.dir before index.dir while
// path.dir is not in place, since index.dir may then hold a new walk's records; index.dir first
// once it is. A path.dir beside an old index.dir and a short index.dir (old copies set aside in
// the other order) thus gets its own index back too. Where no index fits, the settings are kept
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
    // The image of a save or a rebuild that never reached its rename.
    delete_file(PATH_FILE_TEMP);
    return done;
}
