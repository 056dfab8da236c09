// Shared fixture of the fault tests: a scratch drive with the headless screen, the real window
// table and fresh tables; the two index files read as one generation, and index.dir's records;
// a check that an index.dir and path.dir pair is consistent whatever tree or fault produced it,
// and one that no copy a rebuild sets aside is left beside them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "config/config.h"
#include "console/console.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "fault_plan.h"
#include "forms/forms.h"
#include "index/index.h"
#include "program_state.h"
#include "search/search.h"
#include "shell/shell.h"
#include "support.h"
#include "viewers/viewers.h"

// index.dir and path.dir as bytes; a file that is not there reads as "<absent>".
struct Generation {
    std::string index;
    std::string path;
    bool operator==(const Generation&) const = default;
};

inline std::string file_or_absent(const ScratchDir& dir, const char* name) {
    return dir.exists(name) ? dir.read(name) : std::string("<absent>");
}

inline Generation on_disk(const ScratchDir& dir) {
    return {file_or_absent(dir, "index.dir"), file_or_absent(dir, "path.dir")};
}

// The whole records of the index.dir in `dir`, in the file's order.
inline std::vector<IndexRecord> index_records(const ScratchDir& dir) {
    std::string bytes = dir.read("index.dir");
    std::vector<IndexRecord> records(bytes.size() / sizeof(IndexRecord));
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(IndexRecord));
    return records;
}

// The in-memory tables as the 5140 bytes path.dir would hold.
inline std::string memory_image() {
    std::string image(PATH_FILE_SIZE, '\0');
    std::memcpy(image.data(), &path_header, sizeof path_header);
    std::memcpy(image.data() + sizeof path_header, path_table.offsets, sizeof path_table.offsets);
    std::memcpy(image.data() + sizeof path_header + sizeof path_table.offsets, path_table.path_text,
                sizeof path_table.path_text);
    return image;
}

// The files a rebuild or a save keeps beside index.dir and path.dir only while it is under way:
// the old pair set aside and the image that becomes path.dir.
inline const char* const set_aside_files[] = {"oldidx.dir", "oldpath.dir", "path.new"};

// Success when `dir` holds none of them; else the failure names those it holds.
inline ::testing::AssertionResult no_set_aside_files(const ScratchDir& dir) {
    std::string held;
    for (const char* name : set_aside_files)
        if (dir.exists(name)) held += std::string(" ") + name;
    if (held.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "left beside the index:" << held;
}

inline std::vector<std::string> program_names() {
    std::vector<std::string> out;
    for (int k = 0; k < path_header.program_count; ++k) out.emplace_back(program_slot(k));
    return out;
}

// index.dir against path.dir: the record count gives the file's length, every record's name ends
// within its 13 bytes and points at a path of the table, records come in the order of their
// directories, and every path ends within the text, at most 40 characters long.
inline ::testing::AssertionResult consistent_index(const ScratchDir& dir) {
    if (!dir.exists("index.dir") || !dir.exists("path.dir"))
        return ::testing::AssertionFailure() << "index.dir or path.dir missing";
    std::string image = dir.read("path.dir");
    if (image.size() != size_t(PATH_FILE_SIZE))
        return ::testing::AssertionFailure() << "path.dir holds " << image.size() << " bytes";
    PathFileHeader header;
    PathTable table;
    std::memcpy(&header, image.data(), sizeof header);
    std::memcpy(&table, image.data() + sizeof header, sizeof table);
    std::string index = dir.read("index.dir");
    if (index.size() != size_t(header.record_count) * sizeof(IndexRecord))
        return ::testing::AssertionFailure()
               << "index.dir holds " << index.size() << " bytes for " << header.record_count << " records";
    if (header.path_count == 0 || header.path_count >= PATH_MAX_COUNT || header.text_used > PATH_TEXT_LIMIT ||
        table.offsets[header.path_count] != header.text_used)
        return ::testing::AssertionFailure()
               << "path table: " << header.path_count << " paths, text_used " << header.text_used;
    for (uint16_t k = 0; k < header.path_count; ++k) {
        uint16_t at = table.offsets[k];
        const void* end =
            at < header.text_used ? std::memchr(table.path_text + at, 0, header.text_used - at) : nullptr;
        if (end == nullptr) return ::testing::AssertionFailure() << "path " << k << " has no NUL in the text";
        if (std::strlen(table.path_text + at) > size_t(MAX_PATH_LENGTH))
            return ::testing::AssertionFailure() << "path " << k << " is longer than 40";
    }
    uint16_t last_dir = 0;
    for (size_t i = 0; i < header.record_count; ++i) {
        IndexRecord r;
        std::memcpy(&r, index.data() + i * sizeof r, sizeof r);
        if (std::memchr(r.name, 0, sizeof r.name) == nullptr)
            return ::testing::AssertionFailure() << "record " << i << " has no NUL in its name";
        if (r.path_index >= header.path_count || r.path_index < last_dir)
            return ::testing::AssertionFailure()
                   << "record " << i << " (" << r.name << ") has path_index " << r.path_index << " after "
                   << last_dir << ", of " << header.path_count;
        last_dir = r.path_index;
    }
    return ::testing::AssertionSuccess();
}

struct FaultsTest : ::testing::Test {
    ScratchDir dir;

    void SetUp() override { fresh_state(); }

    // The drive started afresh over `dir`, a blank headless screen and every table reset.
    void fresh_state() const {
        ASSERT_EQ(reset_program_state(window_table, dir.path.c_str()), 0);
        // Every chunk of index.dir reaches the host as a write of its own, so each can fail
        // alone, and the tree can change between the chunks of one walk.
        dos_set_write_behind(CHUNK_FLUSH_BYTES);
        reset_windows();
    }

    // What a run of the program starts with above the drive: the viewers' state, FIND FILES as
    // the current window and its fields at their defaults.
    static void reset_windows() {
        reset_viewers();
        form.current_window = WIN_FIND_FILES;
        set_find_defaults();
    }

    static void set_start(const char* path) {
        path_table.offsets[0] = 0;
        std::strcpy(path_table.path_text, path);
    }
    static void set_programs(const std::vector<std::string>& programs) {
        for (size_t k = 0; k < programs.size(); ++k) std::strcpy(program_slot(int(k)), programs[k].c_str());
        path_header.program_count = uint16_t(programs.size());
    }

    // Opens window `w` to run with the keys pushed before; false when it still waited for a
    // key when they ran out.
    static bool run_window(int16_t w) {
        form.current_window = w;
        form.current_field = 0;
        try {
            open_window(1);
            return true;
        } catch (const BiosKeysExhausted&) {
            return false;
        }
    }

    // Makes `name`, in directory `path_index`, the one hit of FOUND FILES and presses A in
    // SELECTED FILE to add it to the program list; run_window's result.
    static bool add_found_program(const char* name, uint16_t path_index) {
        IndexRecord hit{};
        std::snprintf(hit.name, sizeof hit.name, "%s", name);
        hit.path_index = path_index;
        found_list.records[0] = hit;
        found_list.count = 1;
        bios_push_text("a");
        return run_window(WIN_SELECTED_FILE);
    }

    static std::string message_line() {
        std::string s = screen_text(0, 4, 79);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

inline const std::vector<std::string> old_programs = {"\\T\\A\\VIEW.EXE", "\\T\\B\\LIST.COM"};

// A rebuild with `plan` in force; `struck` says whether the plan failed any operation.
inline int16_t rebuild_with_fault(const FaultPlan& plan, bool* struck) {
    FaultScope faults(plan);
    const int16_t rc = rebuild_index();
    *struck = false;
    for (const FaultOp& op : fault_trace()) *struck |= op.failed;
    return rc;
}

// Two generations of the index of one tree: the old one on the disk before each case, and the
// one a rebuild of the tree as it is now gives.
struct TwoGenerationsTest : FaultsTest {
    Generation old_gen;  // starting path \T, colour scheme, two programs, the tree before
    Generation new_gen;  // the same after a rebuild of the tree as it is now

    // The first index of the tree below \T (starting path \T, colour scheme, two programs) as
    // old_gen; with `added` (a file written below the drive root) the index of the tree after
    // it as new_gen.
    void index_old_and_new(const std::string& added) {
        settle();
        set_start("\\T");
        path_header.color_scheme = SCHEME_COLOUR;
        set_programs(old_programs);
        ASSERT_EQ(rebuild_index(), 0);
        old_gen = on_disk(dir);
        if (added.empty()) return;
        dir.write(added, "new");
        settle();
        ASSERT_EQ(rebuild_index(), 0);
        new_gen = on_disk(dir);
        ASSERT_NE(old_gen.index, new_gen.index);
    }

    // A tree of 1,200 files below \T (three chunks of index.dir).
    void write_two_directories() {
        for (int i = 0; i < 600; ++i) {
            dir.write("T/A/f" + std::to_string(i), "");
            dir.write("T/B/g" + std::to_string(i), "");
        }
    }

    // That tree, its first index, one more file, and the index of that.
    void make_generations() {
        write_two_directories();
        index_old_and_new("T/B/added.txt");
        ASSERT_NE(old_gen.path, new_gen.path);
    }

    // The disk and the tables as they were after the first index. `settled`: left alone past the
    // tick of the drive root's last change before it is read, so that no look-up of a name the
    // root lacks reads it again (a test that counts the rebuild's directory reads).
    void restore_old_generation(bool settled = false) {
        fresh_state();
        dir.write("index.dir", old_gen.index);
        dir.write("path.dir", old_gen.path);
        for (const char* name : set_aside_files) std::remove((dir.path + "/" + name).c_str());
        if (settled) settle();
        ASSERT_EQ(load_path_file(), PATH_FILE_SIZE);
    }

    // The host file operations of a rebuild from the old generation that meets no fault.
    std::vector<FaultOp> rebuild_steps(bool settled = false) {
        restore_old_generation(settled);
        std::vector<FaultOp> steps;
        {
            FaultScope watch(FaultPlan{});
            EXPECT_EQ(rebuild_index(), 0);
            steps = fault_trace();
        }
        EXPECT_EQ(on_disk(dir), new_gen);
        return steps;
    }
};
