// Ordinary events that must never cost the user the settings kept in path.dir (starting path,
// colour scheme, program list): a starting directory that vanished, a rebuild killed at some
// point and the run after it, a damaged path.dir. Each row on a small drive of its own; and the
// order in which every file reaches the disk before the rename that commits it.
#include <errno.h>

#include <functional>
#include <set>

#include "fault_plan.h"
#include "faults_fixture.h"

namespace {

const std::vector<std::string> kPrograms = {"\\PROJECTS\\VIEW.EXE", "\\OTHER\\LIST.COM"};

enum class Action { start_up, index_command };
enum class Files {
    previous,       // index.dir and path.dir as they were, byte for byte
    rebuilt,        // a new pair, of one rebuild
    settings_only,  // path.dir as it was, no index.dir
};

struct EventRow {
    const char* what;
    std::function<void(const ScratchDir&, const Generation&)> event;  // what befell the drive
    Action action;                                                    // what the user does next
    const char* during;  // the message line while index.dir is made; nullptr: none is made
    const char* after;   // the message line after the action
    Files files;         // the index files after it
    const char* start;   // the settings after it, in the tables and in path.dir
    uint16_t scheme;
    std::vector<std::string> programs;
};

void remove_file(const ScratchDir& d, const char* name) {
    std::remove((d.path + "/" + name).c_str());
}

// The files a rebuild that was killed has set aside: the previous generation under its old names.
void set_aside(const ScratchDir& d, const Generation& previous) {
    d.write("oldidx.dir", previous.index);
    d.write("oldpath.dir", previous.path);
    remove_file(d, "index.dir");
    remove_file(d, "path.dir");
}

void rename_projects(const ScratchDir& d, const Generation&) {
    ASSERT_EQ(std::rename((d.path + "/PROJECTS").c_str(), (d.path + "/WORK").c_str()), 0);
}

// path.dir cut to its first `bytes`: the next start-up keeps the scheme if the header holds it.
EventRow damaged_path_file(const char* what, size_t bytes, uint16_t scheme) {
    return {what,
            [bytes](const ScratchDir& d, const Generation& previous) {
                d.write("path.dir", previous.path.substr(0, bytes));
            },
            Action::start_up,
            "Index file damaged, wait..",
            "",
            Files::rebuilt,
            "\\",
            scheme,
            {}};
}

std::vector<EventRow> event_rows() {
    const char* projects = "\\PROJECTS";
    return {
        {"the starting directory was renamed, then I", rename_projects, Action::index_command, nullptr,
         "\\PROJECTS\\*.* BAD PATH NAME", Files::previous, projects, SCHEME_COLOUR, kPrograms},
        {"killed while it wrote the new index.dir",
         [](const ScratchDir& d, const Generation& previous) {
             set_aside(d, previous);
             d.write("index.dir", previous.index.substr(0, 40));
             d.write("path.new", "part");
         },
         Action::start_up, nullptr, "", Files::previous, projects, SCHEME_COLOUR, kPrograms},
        {"killed between setting aside index.dir and path.dir",
         [](const ScratchDir& d, const Generation& previous) {
             d.write("oldidx.dir", previous.index);
             remove_file(d, "index.dir");
         },
         Action::start_up, nullptr, "", Files::previous, projects, SCHEME_COLOUR, kPrograms},
        {"killed where only oldpath.dir survives",
         [](const ScratchDir& d, const Generation& previous) {
             set_aside(d, previous);
             remove_file(d, "oldidx.dir");
             d.write("index.dir", previous.index.substr(0, 40));
         },
         Action::start_up, "Index file missing, wait..", "", Files::rebuilt, projects, SCHEME_COLOUR,
         kPrograms},
        {"only oldpath.dir survives and its starting directory is gone",
         [](const ScratchDir& d, const Generation& previous) {
             set_aside(d, previous);
             remove_file(d, "oldidx.dir");
             rename_projects(d, previous);
         },
         Action::start_up, nullptr, "\\PROJECTS\\*.* BAD PATH NAME", Files::settings_only, projects,
         SCHEME_COLOUR, kPrograms},
        damaged_path_file("an empty path.dir", 0, SCHEME_MONOCHROME),
        damaged_path_file("a path.dir of its header only", 20, SCHEME_COLOUR),
        damaged_path_file("a path.dir one byte short of its offsets", PATH_FILE_SOUND - 1, SCHEME_COLOUR),
    };
}

struct EventsTest : FaultsTest {
    // A new run of the program on `d`: the drive started afresh and every table reset.
    static void new_run(const ScratchDir& d) {
        ASSERT_EQ(reset_program_state(window_table, d.path.c_str()), 0);
        reset_windows();
    }

    // The previous generation: an index of \PROJECTS, the colour scheme and two programs.
    static Generation make_previous(const ScratchDir& d) {
        d.write("PROJECTS/A.TXT", "a");
        d.write("PROJECTS/SUB/B.TXT", "b");
        d.write("OTHER/C.TXT", "c");
        new_run(d);
        set_start("\\PROJECTS");
        path_header.color_scheme = SCHEME_COLOUR;
        set_programs(kPrograms);
        EXPECT_EQ(rebuild_index(), 0);
        return on_disk(d);
    }

    static void expect_settings(const EventRow& row) {
        EXPECT_STREQ(path_string(0), row.start);
        EXPECT_EQ(path_header.color_scheme, row.scheme);
        EXPECT_EQ(program_names(), row.programs);
    }

    static std::set<std::string> indexed_names(const ScratchDir& d) {
        std::set<std::string> names;
        for (const IndexRecord& r : index_records(d)) names.emplace(r.name, strnlen(r.name, sizeof r.name));
        return names;
    }
};

TEST_F(EventsTest, NoEventLosesTheSettings) {
    for (const EventRow& row : event_rows()) {
        SCOPED_TRACE(row.what);
        ScratchDir d;
        const Generation previous = make_previous(d);
        row.event(d, previous);
        new_run(d);

        std::string during;
        bool made_index = false;
        {
            FaultScope watch(FaultPlan{}, [&](const FaultOp& op) {
                if (op.kind == FAULT_CREATE && op.name == "index.dir" && !made_index) {
                    made_index = true;
                    during = message_line();
                }
            });
            if (row.action == Action::start_up) {
                start_up();
            } else {
                ASSERT_EQ(load_path_file(), PATH_FILE_SIZE);
                bios_push_key(0x51, 0);  // PgDn to the command cell
                bios_push_text("i");
                EXPECT_FALSE(run_window(WIN_FIND_FILES));
            }
        }
        EXPECT_EQ(made_index, row.during != nullptr);
        if (row.during != nullptr) {
            EXPECT_EQ(during, row.during);
        }
        EXPECT_EQ(message_line(), row.after);
        EXPECT_EQ(index_lock.depth, 0);
        expect_settings(row);

        switch (row.files) {
            case Files::previous:
                EXPECT_EQ(on_disk(d), previous);
                break;
            case Files::rebuilt:
                EXPECT_TRUE(consistent_index(d));
                EXPECT_TRUE(indexed_names(d).count("B.TXT"));
                break;
            case Files::settings_only:
                EXPECT_EQ(file_or_absent(d, "path.dir"), previous.path);
                EXPECT_FALSE(d.exists("index.dir"));
                break;
        }
        EXPECT_TRUE(no_set_aside_files(d));
        // The settings are those of path.dir itself, as the next run reads them.
        ASSERT_GE(load_path_file(), PATH_FILE_SOUND);
        expect_settings(row);
    }
}

// Position of the first operation of `kind` on `name` at or after `from`; the trace's size when
// there is none.
size_t find_op(const std::vector<FaultOp>& trace, FaultKind kind, const std::string& name, size_t from = 0) {
    for (size_t i = from; i < trace.size(); ++i)
        if (trace[i].kind == kind && trace[i].name == name) return i;
    return trace.size();
}

size_t last_op(const std::vector<FaultOp>& trace, FaultKind kind, const std::string& name) {
    size_t last = trace.size();
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].kind == kind && trace[i].name == name) last = i;
    return last;
}

// A power loss can take any byte not yet on the disk itself: every file of a new generation is
// there before the rename that commits it, and the directory's entries after it, in a rebuild
// and in a save of the program list.
TEST_F(EventsTest, EveryFileIsOnTheDiskBeforeTheRenameThatCommitsIt) {
    make_previous(dir);
    ASSERT_EQ(load_path_file(), PATH_FILE_SIZE);
    for (const char* what : {"rebuild", "program added"}) {
        SCOPED_TRACE(what);
        std::vector<FaultOp> trace;
        {
            FaultScope watch(FaultPlan{});
            if (std::string(what) == "rebuild") {
                ASSERT_EQ(rebuild_index(), 0);
            } else {
                EXPECT_FALSE(add_found_program("NEW.EXE", 0));
                EXPECT_EQ(path_header.program_count, 3);
            }
            trace = fault_trace();
        }
        const size_t commit = find_op(trace, FAULT_RENAME, "path.new");
        ASSERT_LT(commit, trace.size());
        EXPECT_LT(last_op(trace, FAULT_WRITE, "path.new"), find_op(trace, FAULT_SYNC, "path.new"));
        EXPECT_LT(find_op(trace, FAULT_SYNC, "path.new"), commit);
        const size_t directory_synced = find_op(trace, FAULT_SYNC, FAULT_DIRECTORY, commit);
        EXPECT_LT(directory_synced, trace.size()) << "no sync of the directory after the rename";
        if (std::string(what) == "rebuild") {
            EXPECT_LT(last_op(trace, FAULT_WRITE, "index.dir"), find_op(trace, FAULT_SYNC, "index.dir"));
            EXPECT_LT(find_op(trace, FAULT_SYNC, "index.dir"), commit);
        }
    }
}

}  // namespace
