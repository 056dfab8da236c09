// Shared fixture of the index tests: a scratch drive, the headless screen and fresh tables.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "console/console.h"
#include "dos/dos.h"
#include "index/index.h"
#include "support.h"

struct IndexTest : ::testing::Test {
    ScratchDir dir;

    void SetUp() override {
        bios_use_headless();
        reset_console();
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        std::memset(index_chunk, 0, sizeof(index_chunk));
        reset_tables();
    }

    // The path file's header and table, the found list and the builder's state as a fresh run
    // has them.
    static void reset_tables() {
        path_header = PathFileHeader{};
        std::memset(&path_table, 0, sizeof(path_table));
        found_list = FoundList{};
        reset_index_state();
    }

    static void set_start(const char* path) { std::strcpy(path_table.path_text, path); }

    // The records of the index.dir in `from`, or in its directory `below`.
    std::vector<IndexRecord> read_index() const { return read_index(dir); }
    static std::vector<IndexRecord> read_index(const ScratchDir& from, const std::string& below = "") {
        std::string bytes = from.read(below.empty() ? "index.dir" : below + "/index.dir");
        EXPECT_EQ(bytes.size() % sizeof(IndexRecord), 0u);
        std::vector<IndexRecord> records(bytes.size() / sizeof(IndexRecord));
        std::memcpy(records.data(), bytes.data(), records.size() * sizeof(IndexRecord));
        return records;
    }

    static std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (uint16_t k = 0; k < path_header.path_count; ++k) out.emplace_back(path_string(k));
        return out;
    }

    // The message line from column 4, trailing blanks dropped.
    static std::string message_line() {
        std::string s = screen_text(0, 4, 79);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

// Limits the size of files the process may write, so that writes past it fall short: the
// seam for a full disk. Kept only around the call under test.
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit{bytes, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};
