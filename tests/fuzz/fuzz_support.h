// Shared by the fuzz harnesses: a scratch drive directory made once per process and removed at
// exit, host file helpers, a check that turns a broken invariant into a crash libFuzzer
// records, and the small tree of real files (with its rebuilt index) that seeds the corpora
// and serves the criteria harness as its fixed index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/files.h"

// A fresh directory for this process: under DELVEX_FUZZ_SCRATCH when set, else /dev/shm when
// it can be written (fast, and no disk wear during millions of runs), else under TMPDIR or
// /tmp. Removed with its content at exit.
const std::string& fuzz_scratch_root();

void fuzz_write_file(const std::string& path, const void* data, size_t size);
std::string fuzz_read_file(const std::string& path);
void fuzz_remove_tree(const std::string& path);
void fuzz_mkdir(const std::string& path);

// Prints what broke, with the detail, and aborts: libFuzzer saves the input as a crash.
[[noreturn]] void fuzz_fail(const char* what, const std::string& detail);
#define FUZZ_CHECK(cond, detail)                 \
    do {                                         \
        if (!(cond)) fuzz_fail(#cond, (detail)); \
    } while (0)

// The headless screen, a fresh console and form state over the real window table, empty index
// tables and fresh search and viewer state: what every harness run starts from.
void fuzz_reset_program_state();

// Lays out a small tree of real files under `root` (nested directories, long host names that
// get aliases, a deep path over 20 characters, fixed dates), starts the drive on it and runs
// rebuild_index there, so `root` then holds a real path.dir and index.dir. Returns 0 when the
// rebuild succeeded.
int fuzz_build_seed_tree(const std::string& root);

// The records of an index.dir image.
std::vector<IndexRecord> fuzz_records_of(const std::string& index_bytes);
