// The lock on the index files: one writer or many readers at a time among the programs on one
// drive, and the wait for it that the user can leave. The rebuild (builder.cpp) and the saves of
// path.dir (path_file.cpp) take it as writers, the search (scan.cpp) as a reader; whoever takes
// it as a writer first puts right what a program that died holding it left (recovery.cpp).
#include <cstring>

#include "console/console.h"
#include "index/index.h"
#include "index/whole.h"

constinit IndexLockState index_lock{};

bool file_exists(const char* name) {
    int16_t handle = open_file(name);
    if (handle < 0) return false;
    close_file(handle);
    return true;
}

namespace {

constexpr int LOCK_RETRY_MS = 20;              // between two tries while another holds the lock
constexpr int64_t LOCK_WAIT_LIMIT_MS = 30000;  // a wait ends by itself after this long
constexpr char WAIT_MESSAGE[] = "Index in use, wait..";
constexpr char IN_USE_MESSAGE[] = "INDEX IN USE";
constexpr char CANT_LOCK_MESSAGE[] = "CAN'T LOCK INDEX: ";
// Where the file system has no locks at all (it answers every lock with "not supported"),
// nothing could ever be held there, and refusing would leave the program without an index on
// such a drive for good. It goes on unlocked, as a program alone on the drive would, and says so
// once a run: two programs working on the same index there may mix their generations.
constexpr char NO_LOCKS_MESSAGE[] = "NO LOCKS HERE: TWO DELVEX MAY CLASH";
// The internal answer of a wait that the user or the time limit ended.
constexpr int16_t GAVE_UP = -2;

void keep_message(const char* text, const char* tail) {
    char* kept = index_lock.message;
    const size_t room = sizeof index_lock.message - 1;
    const size_t n = strnlen(text, room);
    std::memcpy(kept, text, n);
    const size_t m = tail ? strnlen(tail, room - n) : 0;
    if (m > 0) std::memcpy(kept + n, tail, m);
    kept[n + m] = '\0';
    show_message(kept);
}

// While another program holds the lock: tries again every LOCK_RETRY_MS with the message up,
// reading the keyboard meanwhile. Esc gives up at once and the time limit gives up too; every
// other key pressed is dropped, so none acts once the wait is over. Returns what the last try
// gave (0, DOS_LOCK_NONE or -1), or GAVE_UP.
int16_t wait_for_lock(DosLockMode mode) {
    show_message(WAIT_MESSAGE);
    const int64_t began = dos_milliseconds();
    for (;;) {
        for (KeyCode key = poll_key(); key != 0; key = poll_key())
            if (key == KEY_ESC) return GAVE_UP;
        if (dos_milliseconds() - began >= LOCK_WAIT_LIMIT_MS) return GAVE_UP;
        dos_sleep(LOCK_RETRY_MS);
        const int16_t rc = dos_try_lock_directory(mode);
        if (rc != DOS_LOCK_BUSY) return rc;
    }
}

// Files that only a rebuild or a save under way keeps, or one cut short left behind.
bool leftovers_present() {
    return file_exists(OLD_INDEX_DIR) || file_exists(OLD_PATH_DIR) || file_exists(PATH_FILE_TEMP) ||
           file_exists(WHOLE_INDEX_TEMP) || file_exists(WHOLE_DIRS_TEMP);
}

// The same, made cheap for a reader that comes again: while the directory the lock is held on
// keeps the identity and stamps it had when no leftover was there, no entry has been created,
// renamed or deleted in it since, and the files need not be looked for. A directory changed too
// lately to trust its stamps (a change within their tick could leave them as they were) is
// looked at in full again by the next reader.
bool leftovers_since_last_look() {
    IndexLockState& s = index_lock;
    DosFileIdentity directory;
    const bool known = dos_locked_directory_identity(&directory) == 0;
    if (known && s.clean_directory_known && same_file_version(directory, s.clean_directory)) return false;
    s.clean_directory_known = false;
    if (leftovers_present()) return true;
    s.clean_directory = directory;
    s.clean_directory_known = known && directory.settled;
    return false;
}

int16_t take_lock(DosLockMode mode) {
    const bool exclusive = mode == DosLockMode::exclusive;
    if (index_lock.depth > 0) {
        // Calls nest inside the outermost, whose lock serves them; a writer's lock is never
        // asked for inside a reader's (a search changes nothing).
        if (exclusive && !index_lock.exclusive) {
            keep_message(IN_USE_MESSAGE, nullptr);
            return NOT_LOCKED;
        }
        ++index_lock.depth;
        return 0;
    }
    int16_t result = 0;
    int16_t rc = dos_try_lock_directory(mode);
    if (rc == DOS_LOCK_BUSY) {
        rc = wait_for_lock(mode);
        if (rc != GAVE_UP) clear_message();
        result = LOCK_WAITED;
    }
    if (rc == GAVE_UP) {
        keep_message(IN_USE_MESSAGE, nullptr);
        return NOT_LOCKED;
    }
    if (rc == DOS_LOCK_NONE) {
        if (!index_lock.no_locks_noted) {
            index_lock.no_locks_noted = true;
            keep_message(NO_LOCKS_MESSAGE, nullptr);
            result = LOCK_NOTED;
        }
    } else if (rc != 0) {
        keep_message(CANT_LOCK_MESSAGE, dos_error_text(dos_last_errno()));
        return NOT_LOCKED;
    }
    index_lock.depth = 1;
    index_lock.exclusive = exclusive;
    if (exclusive) {
        index_lock.recovery = put_back_interrupted_generation();
    } else if (rc == 0 && leftovers_since_last_look()) {
        // A rebuild or a save was cut short: what it left must be put back before anything is
        // read, and only a writer may do that. The reader takes the writer's lock instead (the
        // shared one is let go first: nobody holds both) and reads under it.
        index_lock.depth = 0;
        dos_unlock_directory();
        const int16_t again = take_lock(DosLockMode::exclusive);
        return again == 0 ? result : again;
    }
    return result;
}

}  // namespace

int16_t lock_index_files() {
    return take_lock(DosLockMode::exclusive);
}

int16_t lock_index_files_shared() {
    return take_lock(DosLockMode::shared);
}

void unlock_index_files() {
    if (index_lock.depth == 0) return;
    if (--index_lock.depth == 0) {
        dos_unlock_directory();
        index_lock.exclusive = false;
    }
}
