// The rebuild of the whole-tree index: after the classic walk, under the same lock, a second walk
// of the tree breadth first from the starting directory, by directory handles, so that no depth
// or path length stops it, its directories listed on worker threads and taken in the walk's
// order; the records go to wholeidx.new in chunks while the walk runs, the directory table (which
// grows with the tree) to wholedir.new, and both are renamed in before path.dir commits the pair.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "console/console.h"
#include "index/index.h"
#include "index/whole.h"

namespace {

constexpr int START_CHAIN_MAX = 80;  // the drive's root and the levels of a starting path
// Levels whose last opened directory stays open below the one being listed: a directory whose
// parent is not held is opened again from the nearest held ancestor.
constexpr uint32_t HELD_LEVELS = 32;
constexpr uint32_t CHUNK = 512;                      // records per write
constexpr uint32_t WRITE_BACK_RECORDS = 16 * CHUNK;  // 256 KiB of records between write-backs
// Read-ahead: the directories after the one being listed that are asked for at most, in the
// walk's order, and the asks (one per run of siblings) that may wait at once: within what the
// read-ahead holds (512 requests, 64 parents).
constexpr uint32_t AHEAD_WINDOW = 256;
constexpr uint32_t AHEAD_ASKS = 48;
// Reading a directory ahead costs a hand-over between threads, which pays only for directories
// of some size: the walk asks only while the directories listed so far hold this many entries
// each on average (a copy of the system's documentation tree, 5 a directory, rebuilds in 57 ms on
// one thread and 100 ms reading ahead on 8; 1,000,000 entries in 50,000 directories, 20 each, in
// 3.2 s and 1.5 to 2 s).
constexpr uint32_t AHEAD_MIN_ENTRIES = 12;

// What the walk knows of each directory besides its WholeDirectory.
struct DirectoryInfo {
    uint32_t host_at;  // its host name in the host text
    uint32_t depth;    // levels below the starting directory
    DirIdentity id;    // as first opened
    uint8_t state;     // OPEN_* below
    // On threads: the hold of its handle kept for its subdirectories' opens (-1 for none), and
    // how many of them the walk has still to take.
    int32_t hold;
    uint32_t unlisted;
};
constexpr uint8_t NOT_OPENED = 0;
constexpr uint8_t OPENED = 1;
constexpr uint8_t REFUSED = 2;  // cannot be opened, or leads back to a directory above it

struct Held {
    uint32_t dir;
    int32_t fd;
};

// The walk's state, alive for one rebuild.
struct WholeBuild {
    DirectoryInfo* info = nullptr;
    uint32_t info_room = 0;
    char* hosts = nullptr;
    size_t hosts_used = 0;
    size_t hosts_room = 0;
    Held* held = nullptr;  // by depth
    uint32_t held_room = 0;
    Held* ahead_held = nullptr;  // the same for the read-ahead's asks, which run ahead of the walk
    uint32_t ahead_held_room = 0;
    uint32_t next_ahead = 1;             // the first directory not yet asked for
    uint32_t ask_ends[AHEAD_ASKS] = {};  // the last directory of each ask that may still wait
    uint32_t asks = 0;
    uint32_t* climb = nullptr;  // scratch of open_directory
    uint32_t climb_room = 0;
    int32_t start_fd = -1;
    DirIdentity start_chain[START_CHAIN_MAX] = {};
    int start_depth = 0;
    // The current directory's levels below the starting directory, and the directories found
    // so far along them (own_found + 1 of them: directory 0 first).
    char own_levels[32][13] = {};
    int own_count = -1;  // -1: the walk does not reach the current directory
    uint32_t own_chain[33] = {};
    int own_found = 0;
    IndexRecord chunk[CHUNK] = {};
    uint32_t chunk_records = 0;
    int16_t records_handle = -1;
    uint32_t records = 0;
    bool failed = false;  // a write or memory failed
    // A directory that could be neither opened nor refused, or was opened and not read whole:
    // the rebuild ends there.
    bool unread = false;
    uint32_t unread_dir = 0;
    int unread_error = 0;
};
WholeBuild build{};

template <typename T>
bool grow(T** table, uint32_t* room, uint32_t need) {
    if (need <= *room) return true;
    uint32_t n = *room < 256 ? 256 : *room;
    while (n < need) n *= 2;
    void* grown = std::realloc(*table, size_t(n) * sizeof(T));
    if (grown == nullptr) return false;
    *table = static_cast<T*>(grown);
    *room = n;
    return true;
}

void release_build() {
    for (uint32_t i = 0; i < build.held_room; ++i)
        if (build.held[i].fd >= 0) dos_close_directory(build.held[i].fd);
    for (uint32_t i = 0; i < build.ahead_held_room; ++i)
        if (build.ahead_held[i].fd >= 0) dos_close_directory(build.ahead_held[i].fd);
    std::free(build.ahead_held);
    dos_close_directory(build.start_fd);
    if (build.records_handle >= 0) close_file(build.records_handle);
    std::free(build.info);
    std::free(build.hosts);
    std::free(build.held);
    std::free(build.climb);
    build = WholeBuild{};
}

// The levels from the starting path down to the current directory, split into their names.
void locate_own_levels(const char* start) {
    char levels[64];
    build.own_count = -1;
    if (levels_to_current_directory(start, levels, sizeof levels) != 0) return;
    build.own_count = 0;
    for (const char* p = levels; *p != '\0';) {
        const char* end = std::strchr(p, '\\');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        if (build.own_count == 32 || n > 12) {
            build.own_count = -1;
            return;
        }
        std::memcpy(build.own_levels[build.own_count], p, n);
        build.own_levels[build.own_count++][n] = '\0';
        p += n + (end ? 1 : 0);
    }
    build.own_chain[0] = 0;
    build.own_found = 0;
}

bool is_own_directory(uint32_t d) {
    return build.own_count >= 0 && build.own_found == build.own_count &&
           build.own_chain[build.own_count] == d;
}

// A directory found in directory `parent`: one more entry of the table, named and queued.
bool add_directory(uint32_t parent, const TreeEntry& e) {
    uint32_t d = whole_state.directory_count;
    uint32_t room = whole_state.directory_room;
    if (!grow(&whole_state.directories, &room, d + 1)) return false;
    whole_state.directory_room = room;
    if (!grow(&build.info, &build.info_room, room)) return false;
    if (build.hosts_used + e.host_length + 1 > build.hosts_room) {
        size_t n = build.hosts_room < 65536 ? 65536 : build.hosts_room * 2;
        while (n < build.hosts_used + e.host_length + 1) n *= 2;
        void* grown = std::realloc(build.hosts, n);
        if (grown == nullptr) return false;
        build.hosts = static_cast<char*>(grown);
        build.hosts_room = n;
    }
    WholeDirectory& w = whole_state.directories[d];
    w.parent = parent;
    std::memset(w.name, 0, sizeof w.name);
    std::memcpy(w.name, e.name, strnlen(e.name, sizeof w.name));
    DirectoryInfo& info = build.info[d];
    info.host_at = uint32_t(build.hosts_used);
    info.depth = build.info[parent].depth + 1;
    info.id = {};
    info.state = NOT_OPENED;
    info.hold = -1;
    info.unlisted = 0;
    ++build.info[parent].unlisted;
    std::memcpy(build.hosts + build.hosts_used, e.host, e.host_length);
    build.hosts[build.hosts_used + e.host_length] = '\0';
    build.hosts_used += e.host_length + 1u;
    whole_state.directory_count = d + 1;
    // Along the current directory's levels: the next of them, if this is its name.
    int at = int(build.info[parent].depth);
    if (build.own_count > at && build.own_found == at && build.own_chain[at] == parent &&
        std::strcmp(build.own_levels[at], e.name) == 0) {
        build.own_chain[at + 1] = d;
        build.own_found = at + 1;
    }
    return true;
}

// Whether directory d, just opened, is the same host directory as one above it on its path (a
// link back): it is not entered, as no DOS path enters it.
bool leads_back(uint32_t d) {
    const DirIdentity id = build.info[d].id;
    auto same = [&](const DirIdentity& o) { return o.device == id.device && o.inode == id.inode; };
    for (uint32_t a = whole_state.directories[d].parent; a != 0; a = whole_state.directories[a].parent)
        if (same(build.info[a].id)) return true;
    for (int i = 0; i < build.start_depth; ++i)
        if (same(build.start_chain[i])) return true;
    return false;
}

// Notes directory d as one the walk could not read, for the cause dos_last_errno gives.
void note_unread(uint32_t d) {
    build.unread = true;
    build.unread_dir = d;
    build.unread_error = dos_last_errno();
}

// Directory y opened from its parent's handle `fd` and held: its handle, -1 when it is refused or
// leads back; -2 when it could not be opened for another cause (build.unread names it).
int32_t open_level(uint32_t y, int32_t fd, Held*& held, uint32_t& held_room) {
    DirectoryInfo& info = build.info[y];
    if (info.state == REFUSED) return -1;
    DirIdentity id;
    int32_t next = dos_open_subdirectory(fd, build.hosts + info.host_at, &id);
    if (next == -2) {
        note_unread(y);
        return -2;
    }
    if (next < 0) {
        info.state = REFUSED;
        return -1;
    }
    if (info.state == NOT_OPENED) {
        info.id = id;
        info.state = OPENED;
        if (leads_back(y)) {
            info.state = REFUSED;
            dos_close_directory(next);
            return -1;
        }
    }
    uint32_t room = held_room;
    if (!grow(&held, &room, info.depth + 1)) {
        dos_close_directory(next);
        return -1;
    }
    for (uint32_t i = held_room; i < room; ++i) held[i] = {0, -1};
    held_room = room;
    Held& h = held[info.depth];
    if (h.fd >= 0) dos_close_directory(h.fd);
    h = {y, next};
    return next;
}

// A handle of directory d: held, or opened from the nearest held ancestor down. -1 when it (or
// a directory on the way) is refused or leads back; -2 when one could not be opened for another
// cause (build.unread names it).
int32_t open_directory(uint32_t d, Held*& held, uint32_t& held_room) {
    uint32_t n = 0;
    uint32_t x = d;
    while (x != 0) {
        uint32_t depth = build.info[x].depth;
        if (depth < held_room && held[depth].dir == x && held[depth].fd >= 0) break;
        if (!grow(&build.climb, &build.climb_room, n + 1)) return -1;
        build.climb[n++] = x;
        x = whole_state.directories[x].parent;
    }
    int32_t fd = x == 0 ? build.start_fd : held[build.info[x].depth].fd;
    while (n > 0 && fd >= 0) fd = open_level(build.climb[--n], fd, held, held_room);
    return fd;
}

// A handle of directory d, on threads: opened from its parent's kept handle, else as
// open_directory opens it.
int32_t open_here(uint32_t d) {
    const int32_t parent = dos_tree_held(build.info[whole_state.directories[d].parent].hold);
    if (parent < 0) return open_directory(d, build.held, build.held_room);
    return open_level(d, parent, build.held, build.held_room);
}

// Lets go of the held directories more than HELD_LEVELS above `depth`.
void release_levels_above(uint32_t depth, Held* held, uint32_t held_room) {
    if (depth <= HELD_LEVELS) return;
    uint32_t below = depth - HELD_LEVELS;
    for (uint32_t i = 1; i < below && i < held_room; ++i) {
        if (held[i].fd >= 0) dos_close_directory(held[i].fd);
        held[i].fd = -1;
    }
}

// Asks for the directories after `d` to be read ahead, up to AHEAD_WINDOW of them, one ask per
// run of siblings, so that the read-ahead always holds the walk's next listings and never more
// than it has room for. The directory that holds the program's own files is never asked for:
// this layer keeps its own changes beside that one's table.
void ask_ahead(uint32_t d) {
    while (build.asks > 0 && build.ask_ends[0] <= d) {
        std::memmove(build.ask_ends, build.ask_ends + 1, (build.asks - 1) * sizeof(uint32_t));
        --build.asks;
    }
    static const char* hosts[AHEAD_WINDOW];
    if (build.next_ahead <= d) build.next_ahead = d + 1;
    if (d > 0 && build.records < AHEAD_MIN_ENTRIES * d) return;
    // Asked for in runs: once half the window has been listed, the window is filled again.
    if (build.next_ahead > d + AHEAD_WINDOW / 2) return;
    while (build.next_ahead < whole_state.directory_count && build.next_ahead <= d + AHEAD_WINDOW &&
           build.asks < AHEAD_ASKS) {
        const uint32_t parent = whole_state.directories[build.next_ahead].parent;
        int n = 0;
        uint32_t k = build.next_ahead;
        for (; k < whole_state.directory_count && k <= d + AHEAD_WINDOW &&
               whole_state.directories[k].parent == parent;
             ++k)
            if (build.info[k].state != REFUSED && !is_own_directory(k))
                hosts[n++] = build.hosts + build.info[k].host_at;
        build.next_ahead = k;
        int32_t fd =
            parent == 0 ? build.start_fd : open_directory(parent, build.ahead_held, build.ahead_held_room);
        // What the asks cannot open the walk opens (or fails to) itself.
        build.unread = false;
        if (fd < 0 || n == 0) continue;
        dos_read_subdirectories_ahead(fd, hosts, n);
        build.ask_ends[build.asks++] = k - 1;
    }
}

bool write_records() {
    if (build.chunk_records == 0) return true;
    uint16_t bytes = uint16_t(build.chunk_records * sizeof(IndexRecord));
    build.chunk_records = 0;
    return write_file(build.records_handle, build.chunk, bytes) == bytes;
}

bool store(uint32_t d, const TreeEntry& e) {
    IndexRecord& r = build.chunk[build.chunk_records++];
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.name, e.name, strnlen(e.name, 12));
    r.attribute = e.attribute;
    r.time = e.time;
    r.date = e.date;
    r.size = e.size;
    set_whole_directory(r, d);
    ++build.records;
    if (build.chunk_records < CHUNK) return true;
    if (!write_records()) return false;
    // The records written so far start on their way to the disk, so that the flush before the
    // rename has little left to write.
    if (build.records % WRITE_BACK_RECORDS == 0) start_write_back(build.records_handle);
    return true;
}

void report_full() {
    char message[48] = "INDEX FULL AT ";
    char digits[12];
    int n = 0;
    for (uint32_t v = whole_state.record_limit; n == 0 || v != 0; v /= 10) digits[n++] = char('0' + v % 10);
    size_t at = std::strlen(message);
    while (n > 0) message[at++] = digits[--n];
    std::strcpy(message + at, " ENTRIES");
    show_message(message);
    index_state.left_out = true;
    std::strcpy(index_state.left_out_message, message);
}

// The entries of directory d's listing, from `r` (the first one's result) on, each next one from
// `next`: stored, and its subdirectories numbered. False when the walk ends here.
bool take_entries(uint32_t d, int16_t r, TreeEntry& e, int16_t (*next)(TreeEntry*)) {
    const bool own = is_own_directory(d);
    for (; r == 0; r = next(&e)) {
        if (own && is_own_file(e.name)) continue;
        if (build.records >= whole_state.record_limit) {
            // An entry beyond the limit: reported, and the walk ends with what it holds.
            report_full();
            return false;
        }
        if (!store(d, e) || ((e.attribute & ATTR_DIRECTORY) && !add_directory(d, e))) {
            build.failed = true;
            return false;
        }
    }
    return true;
}

// Lists directory d on this thread (on threads, opened from its parent's kept handle): -1 when
// the walk ends here, else 0 with its handle in `listed` (-1 for a directory skipped).
int list_here(uint32_t d, bool threads, int32_t* listed) {
    *listed = -1;
    int32_t fd = d == 0    ? build.start_fd
                 : threads ? open_here(d)
                           : open_directory(d, build.held, build.held_room);
    if (fd == -2) return -1;
    if (fd < 0) return 0;  // a directory that cannot be searched is skipped, as by the classic walk
    TreeEntry e;
    int16_t r = dos_tree_first(fd, &e);
    if (dos_search_fault(r)) {
        note_unread(d);
        return -1;
    }
    if (!take_entries(d, r, e, dos_tree_next)) return -1;
    *listed = fd;
    return 0;
}

// The walk on this thread alone: every directory of the table in turn from `from` on, the next
// ones read ahead.
void walk_serially(uint32_t from) {
    uint32_t depth_now = 0;
    for (uint32_t d = from; d < whole_state.directory_count && !build.failed; ++d) {
        if (build.info[d].depth != depth_now) {
            depth_now = build.info[d].depth;
            release_levels_above(depth_now, build.held, build.held_room);
            release_levels_above(depth_now, build.ahead_held, build.ahead_held_room);
        }
        ask_ahead(d);
        int32_t fd;
        if (list_here(d, false, &fd) != 0) return;
    }
}

// The walk on threads: the directories are queued as soon as they are numbered (as far as the
// workers' window reaches), and their finished listings taken in the same order, so the numbers,
// records and names are those of the walk on one thread. The directory that holds the program's
// own files is listed here: this layer keeps its own changes beside that one's table.
void walk_on_threads() {
    int32_t fd;
    if (list_here(0, true, &fd) != 0) return;
    if (build.info[0].unlisted > 0) build.info[0].hold = dos_tree_hold(fd, true);
    uint32_t queued = 1;
    uint32_t depth_now = 0;
    for (uint32_t d = 1; d < whole_state.directory_count && !build.failed; ++d) {
        if (build.info[d].depth != depth_now) {
            depth_now = build.info[d].depth;
            release_levels_above(depth_now, build.held, build.held_room);
        }
        for (; queued < whole_state.directory_count && dos_tree_room() > 0; ++queued) {
            const DirectoryInfo& parent = build.info[whole_state.directories[queued].parent];
            dos_tree_queue(parent.hold, build.hosts + build.info[queued].host_at, is_own_directory(queued));
        }
        DirIdentity id;
        TreeEntry e;
        const int16_t r = dos_tree_take(&id, &e);
        if (r == DOS_TREE_ALONE) {
            // Short of descriptors or memory: the handles kept go back, and the rest is walked
            // on this thread.
            dos_tree_workers_end();
            walk_serially(d);
            return;
        }
        int32_t handle = -1;
        const bool here = r == DOS_TREE_HERE;
        if (here) {
            if (list_here(d, true, &handle) != 0) return;
        } else {
            build.info[d].id = id;
            build.info[d].state = OPENED;
            if (leads_back(d)) {
                build.info[d].state = REFUSED;
            } else {
                if (!take_entries(d, r, e, dos_tree_take_next)) return;
                handle = dos_tree_taken_handle();
            }
        }
        // Its handle kept for its subdirectories' opens (the one listed here stays held); the
        // table may have moved as the listing numbered them.
        DirectoryInfo& info = build.info[d];
        if (handle >= 0 && info.unlisted > 0)
            info.hold = dos_tree_hold(handle, here);
        else if (handle >= 0 && !here)
            dos_close_directory(handle);
        DirectoryInfo& parent = build.info[whole_state.directories[d].parent];
        if (--parent.unlisted == 0) {
            dos_tree_let_go(parent.hold);
            parent.hold = -1;
        }
    }
}

// The walk proper: every directory of the table in turn, from the starting directory on.
void walk_tree() {
    if (!dos_tree_workers_begin()) {
        walk_serially(0);
        return;
    }
    walk_on_threads();
    dos_tree_workers_end();
}

// The generation after the one in place, so that a records file and a directory file of two
// rebuilds never pass for one pair.
uint32_t next_generation() {
    uint32_t previous = 0;
    int16_t handle = open_file(WHOLE_DIRS);
    if (handle >= 0) {
        WholeHeader h{};
        if (read_file(handle, &h, sizeof h) == int32_t(sizeof h)) previous = h.generation;
        close_file(handle);
    }
    return previous + 1 == 0 ? 1 : previous + 1;
}

WholeHeader header_of(const char* magic, uint32_t generation) {
    WholeHeader h{};
    std::memcpy(h.magic, magic, sizeof h.magic);
    h.version = WHOLE_VERSION;
    h.header_size = sizeof(WholeHeader);
    h.generation = generation;
    return h;
}

bool write_directory_file(const WholeHeader& h) {
    int16_t handle = create_file(WHOLE_DIRS_TEMP);
    if (handle < 0) return false;
    bool ok = write_file(handle, &h, sizeof h) == int32_t(sizeof h);
    constexpr uint32_t STEP = 2048;  // directories per write: 32 KB
    for (uint32_t at = 0; ok && at < whole_state.directory_count; at += STEP) {
        uint32_t n = whole_state.directory_count - at < STEP ? whole_state.directory_count - at : STEP;
        uint16_t bytes = uint16_t(n * sizeof(WholeDirectory));
        ok = write_file(handle, whole_state.directories + at, bytes) == bytes;
    }
    if (ok && commit_file(handle) != 0) ok = false;
    if (close_file(handle) != 0) ok = false;
    return ok;
}

int16_t build_locked() {
    const char* start = path_string(0);
    const size_t start_length = strnlen(start, 40);
    const uint32_t generation = next_generation();
    build.start_fd = dos_open_tree(start, build.start_chain, START_CHAIN_MAX, &build.start_depth);
    if (build.start_fd < 0) return -1;
    locate_own_levels(start);
    // The starting path the walk's directories are named from (in a message of one not read).
    std::memcpy(whole_state.start_path, start, start_length);
    whole_state.start_path[start_length] = '\0';

    whole_state.directory_count = 0;
    uint32_t room = whole_state.directory_room;
    if (!grow(&whole_state.directories, &room, 1) || !grow(&build.info, &build.info_room, room)) return -1;
    whole_state.directory_room = room;
    whole_state.directories[0] = {WHOLE_NO_DIRECTORY, {}};
    build.info[0] = {0, 0, build.start_chain[build.start_depth - 1], OPENED, -1, 0};
    whole_state.directory_count = 1;

    dos_undo_by_removing(WHOLE_INDEX_TEMP);
    dos_undo_by_removing(WHOLE_DIRS_TEMP);
    build.records_handle = create_file(WHOLE_INDEX_TEMP);
    if (build.records_handle < 0) return -1;
    const WholeHeader first = header_of(WHOLE_INDEX_MAGIC, generation);
    if (write_file(build.records_handle, &first, sizeof first) != int32_t(sizeof first)) return -1;

    walk_tree();
    if (build.unread) {
        // The directory's deepest levels, as many as the message line leaves room for beside
        // "CAN'T READ " and the cause.
        char* path = whole_state.unread_path;
        const size_t used = std::strlen("CAN'T READ : ") + std::strlen(dos_error_text(build.unread_error));
        size_t room = sizeof whole_state.unread_path;
        if (FAILURE_TEXT_SIZE > used + 8 && FAILURE_TEXT_SIZE - used < room) room = FAILURE_TEXT_SIZE - used;
        if (whole_path_tail(build.unread_dir, path, room) >= room) std::memcpy(path, "...", 3);
        whole_state.unread_error = build.unread_error;
        return WHOLE_UNREAD;
    }
    if (build.failed || !write_records() || commit_file(build.records_handle) != 0) return -1;
    int16_t closed = close_file(build.records_handle);
    build.records_handle = -1;
    if (closed != 0) return -1;

    WholeHeader h = header_of(WHOLE_DIRS_MAGIC, generation);
    h.directory_count = whole_state.directory_count;
    h.record_count = build.records;
    h.classic_check = classic_pair_check();
    h.start_length = uint8_t(start_length);
    std::memcpy(h.start_path, start, start_length);
    if (!write_directory_file(h)) return -1;
    // The records first: a directory file of the new generation beside a records file of the
    // old one, or the other way round, tells a reader that the pair is not whole.
    if (rename_file(WHOLE_INDEX_TEMP, WHOLE_INDEX) != 0 || rename_file(WHOLE_DIRS_TEMP, WHOLE_DIRS) != 0)
        return -1;
    whole_state.record_count = build.records;
    whole_state.generation = generation;
    whole_state.loaded = h;
    whole_state.loaded_length =
        int64_t(sizeof h) + int64_t(whole_state.directory_count) * int64_t(sizeof(WholeDirectory));
    ++whole_state.builds;
    return 0;
}

}  // namespace

bool whole_hides_left_out(const char* message) {
    if (!whole_state.on) return false;
    for (const char* quiet : {"PATH NAME IS TOO LONG", "PATH DIRECTORY IS FULL", "INDEX FULL AT 65535"})
        if (std::strncmp(message, quiet, std::strlen(quiet)) == 0) return true;
    return false;
}

int16_t build_whole_index() {
    if (!refresh_whole_tree_mode()) return 0;
    whole_state.found_whole = false;
    int16_t rc = build_locked();
    release_build();
    if (rc != 0) {
        delete_file(WHOLE_INDEX_TEMP);
        delete_file(WHOLE_DIRS_TEMP);
        // The table in memory is no longer that of the files in place: the next search loads it.
        whole_state.directory_count = 0;
        whole_state.loaded_length = -1;
    }
    return rc;
}
