// Fault injection for the disk: a plan that swaps the host routines of the dos layer for ones
// that count creates, writes, renames, deletes, directory reads, stats, syncs and locks and make
// chosen ones fail with an errno, and that record every such operation (kind, host name, whether
// it failed) for the test to read. The routines may be called from the
// threads that read a walk's directories ahead: operations are counted and recorded one at a
// time, in the order they reach the plan, so the nth directory read or stat of a rebuild depends
// on how the threads ran. A plan that names a host name counts only the operations on it (the
// reads of one directory, the stat of one entry), which is the same with read-ahead on or off.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum FaultKind : unsigned {
    FAULT_CREATE = 1,  // opening a file for writing (created or emptied)
    FAULT_WRITE = 2,
    FAULT_RENAME = 4,
    FAULT_DELETE = 8,
    FAULT_DIR_READ = 16,   // one buffer of a directory's entries
    FAULT_STAT = 32,       // the stat of a directory entry by name
    FAULT_SYNC = 64,       // a file's bytes, or a directory's entries, sent to the disk itself
    FAULT_LOCK = 128,      // taking the lock on the index files (EWOULDBLOCK: another program holds it)
    FAULT_DIR_OPEN = 256,  // opening a directory to read it
};
// The kinds that change files or keep them safe, one row each in the table of a rebuild's steps.
constexpr unsigned FILE_FAULTS =
    FAULT_CREATE | FAULT_WRITE | FAULT_RENAME | FAULT_DELETE | FAULT_SYNC | FAULT_LOCK;
// The name a directory's sync and lock are recorded under.
constexpr char FAULT_DIRECTORY[] = "<directory>";
const char* fault_kind_name(FaultKind kind);

struct FaultPlan {
    unsigned kinds = 0;  // the kinds whose operations are counted and may fail (FaultKind bits)
    uint32_t nth = 0;    // the counted operation that fails first, from 1; 0: none fails
    uint32_t times = 1;  // how many in a row fail from there; 0: every later one too
    int error = 0;       // errno of a failed operation (ENOSPC, EACCES)
    std::string name;    // when not empty: only operations on this host name are counted
};

// One operation the plan saw, in order, whether counted or not.
struct FaultOp {
    FaultKind kind;
    std::string name;  // host name: the file created, written, synced, locked, deleted, renamed
                       // from or stated, or the directory read
    bool failed;
};

// Installs the plan over the host routines for its lifetime and puts the originals back after.
// `before` (optional) runs before each operation is carried out or failed, with the record it
// will leave: the place to change the tree, or to raise a signal, at a chosen step. It runs on
// the thread that makes the operation (the file operations are all the rebuild's own thread's),
// one at a time. The scope waits for the reads under way ahead of a walk before it swaps the
// routines, both ways.
struct FaultScope {
    explicit FaultScope(const FaultPlan& plan, std::function<void(const FaultOp&)> before = {});
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

// The operations seen since the last FaultScope began.
std::vector<FaultOp> fault_trace();
