// Program entry and the start-up sequence: the screen set-up, loading path.dir (building a
// first index when there is none or it is damaged, after putting back what a rebuild cut short
// left), the title screen, window preparation, the rebuild that the argument "i" asks for or else
// the stale-index notice, and the hand-over to the window cycle; or, for `delvex find`, the search
// from the shell without a terminal.
#include "bios/bios.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "index/whole.h"
#include "shell/shell.h"

constinit StartUpState start_state{};
ShellFindRoutine shell_find = nullptr;

// Line i is drawn at screen row i + 1 from column 3. The name is in block letters slanting
// to the right; lines 15..21 lie inside the box drawn over rows 15..23, columns 10..77.
const char* const title_lines[22] = {
    "             DDDDDD   EEEEEEE  LL       VV   VV  EEEEEEE  XX   XX",   // 0
    "            DD   DD  EE       LL       VV   VV  EE       XX   XX",    // 1
    "           DD   DD  EE       LL       VV   VV  EE        XX XX",      // 2
    "          DD   DD  EEEEE    LL       VV   VV  EEEEE      XXX",        // 3
    "         DD   DD  EE       LL       VV   VV  EE         XXX",         // 4
    "        DD   DD  EE       LL        VV VV   EE        XX XX",         // 5
    "       DD   DD  EE       LL         VVV    EE       XX   XX",         // 6
    "      DDDDDD   EEEEEEE  LLLLLLL     V     EEEEEEE  XX   XX",          // 7
    "",                                                                    // 8
    "",                                                                    // 9
    ("                               Version " DELVEX_VERSION),            // 10
    "             A full-screen file finder for the text terminal",        // 11
    "",                                                                    // 12
    "          Index the drive once, then find files without walking it",  // 13
    "",                                                                    // 14: under the box's top border
    "          Finds files by name, directory, date and time, lists the",  // 15
    "          hits and opens the one you pick with a viewer program.",    // 16
    "          The index is index.dir and path.dir, in the working directory.",  // 17
    "          Start it with the argument i to rebuild the index first.",        // 18
    "          F3 and F5 move between the windows, Esc asks to quit.",           // 19
    "",                                                                          // 20
    // The program list and the starting path are saved when they change; a colour scheme only
    // when something writes path.dir after it (S, I, A or D).
    "          A colour from C or M is kept once S, I, A or D saves path.dir.",  // 21
};

void show_title_screen() {
    screen.cursor_row = 23;
    screen.cursor_col = 3;
    for (int i = 21; i >= 0; --i) {
        --screen.cursor_row;
        sync_cursor();
        put_text(current_palette.normal, title_lines[i]);
    }
    draw_box(15, 10, 9, 67);
}

namespace {

// A path.dir too short for its header and offsets holds no path and no program, but its header
// may still hold the colour scheme: that is kept, the rest starts as in a new file.
void keep_settings_of_damaged_file() {
    const uint16_t scheme = path_header.color_scheme;
    path_header = PathFileHeader{};
    path_header.color_scheme = scheme;
    path_table = PathTable{};
}

}  // namespace

void start_up() {
    detect_video_mode();
    hide_cursor();
    // Before anything is decided, with the index files to itself: a rebuild that another run
    // left cut short (killed, a power loss) has its previous generation put back here.
    // Without the lock (the user gave up waiting, or it failed), path.dir is read all the same
    // to show the settings: it is only ever replaced whole, by a rename. But nothing is put back
    // and nothing is rebuilt then, and the lock's message stays.
    const int16_t locked = lock_index_files();
    int16_t loaded = load_path_file();
    const bool damaged = loaded >= 0 && loaded < PATH_FILE_SOUND;
    if (damaged) keep_settings_of_damaged_file();
    // cur_attr, fill_attr and the palette's normal attribute take the scheme's clear
    // attribute (0x07 or 0x17), then the screen is cleared in it.
    clear_screen_for_scheme();
    show_title_screen();
    if (locked == NOT_LOCKED || locked == LOCK_NOTED) show_message(index_lock.message);
    const char* reason = nullptr;
    if (loaded == -1) {
        // No path.dir: index the whole current drive from its root.
        path_table.offsets[0] = 0;
        path_table.path_text[0] = '\\';
        path_table.path_text[1] = '\0';
        reason = "Index file missing, wait..";
    } else if (damaged) {
        reason = "Index file damaged, wait..";
    } else if (index_lock.recovery == Recovery::index_missing) {
        // Only the previous path.dir survived: a new index from its starting path.
        reason = "Index file missing, wait..";
    }
    // In whole-tree mode the extended index must be whole and of this classic pair, or be rebuilt.
    const char* whole_reason = whole_index_problem();
    if (reason == nullptr) reason = whole_reason;
    start_state.rebuilt = reason != nullptr && locked != NOT_LOCKED;
    start_state.unlocked = locked == NOT_LOCKED;
    if (start_state.rebuilt) {
        show_message(reason);
        rebuild_index();
        clear_rebuild_message();
    }
    if (locked != NOT_LOCKED) unlock_index_files();
}

int16_t apply_whole_request(WholeRequest request, char out[COMMAND_ERROR_SIZE]) {
    out[0] = '\0';
    const bool on = request == WholeRequest::on;
    int error = 0;
    const int16_t rc = set_whole_tree_mode(on, &error);
    if (rc == 0) return 0;
    size_t used = append_message(
        out, COMMAND_ERROR_SIZE, 0,
        on ? "delvex: cannot turn whole-tree indexing on: " : "delvex: cannot turn whole-tree indexing off: ",
        false);
    if (rc == NOT_LOCKED) {
        // "INDEX IN USE" (given up on, or 30 seconds without the lock) or "CAN'T LOCK INDEX: "
        // and the cause, as the message line showed it.
        used = append_message(out, COMMAND_ERROR_SIZE, used, index_lock.message, false);
    } else {
        used = append_message(out, COMMAND_ERROR_SIZE, used,
                              on ? "cannot create whole.dir in the working directory"
                                 : "cannot remove whole.dir from the working directory",
                              false);
        if (error != 0) {
            used = append_message(out, COMMAND_ERROR_SIZE, used, ": ", false);
            used = append_message(out, COMMAND_ERROR_SIZE, used, dos_error_text(error), false);
        }
    }
    append_message(out, COMMAND_ERROR_SIZE, used, "\n", false);
    return -1;
}

int program_entry(int argc, char** argv) {
    // The command line is settled first: the usage, the version and a refused line touch
    // neither the drive nor the terminal, and create no file.
    CommandLine line;
    if (parse_command_line(argc, argv, &line) == -1) {
        char message[COMMAND_ERROR_SIZE];
        command_error_text(line, message);
        write_standard(DOS_STDERR, message);
        return 2;
    }
    if (line.action == CommandAction::help) return write_standard(DOS_STDOUT, usage_text) == 0 ? 0 : 1;
    if (line.action == CommandAction::version) return write_standard(DOS_STDOUT, version_text) == 0 ? 0 : 1;

    // Descriptors and memory too few for a run are named here, before they fail as a path or a
    // terminal that cannot be used.
    if (dos_check_resources() == -1) return 1;
    if (dos_start_named(line.drive) == -1) return 2;
    // A search from the shell needs no terminal: it reads the index and prints its hits.
    if (line.action == CommandAction::find) return shell_find != nullptr ? shell_find(line) : 2;
    if (bios_open_terminal() == -1) return 1;

    // --whole or --classic that cannot change the mode here ends the program before start-up,
    // with one line on stderr and status 2, as a drive that cannot be used does: the user asked
    // for a mode by name, and going on in the other one (even with a word on the message line,
    // gone at the next key) would have them search an index they did not ask for, and a script
    // would never learn of it. The terminal is given back first, so the line stays in the shell
    // where the command was typed; nothing was rebuilt, so the index and the program list stay
    // as they were.
    if (line.whole != WholeRequest::none) {
        char message[COMMAND_ERROR_SIZE];
        if (apply_whole_request(line.whole, message) != 0) {
            bios_close_terminal();
            write_standard(DOS_STDERR, message);
            return 2;
        }
    }
    start_up();
    prepare_windows();
    // Only exactly "i" asks for a rebuild; "I" and anything else are ignored. --whole rebuilds
    // unless start-up has just built the whole-tree index. --classic rebuilds unless start-up has
    // just rebuilt: the pair a whole-tree rebuild wrote is partial where the tree does not fit,
    // without a word, and the classic rebuild says what it leaves out.
    const bool mode_rebuild = line.whole == WholeRequest::on
                                  ? whole_state.builds == 0
                                  : line.whole == WholeRequest::off && !start_state.rebuilt;
    if (line.rebuild || mode_rebuild) {
        show_message("Updating index...");
        rebuild_index();
        clear_rebuild_message();
    } else if (start_state.unlocked) {
        // The user gave up waiting for the lock at start-up (or it failed): the stale-index
        // notice does not make them wait again, and the lock's message is shown over the
        // windows, since nothing was checked.
        show_message(index_lock.message);
    } else if (!start_state.rebuilt) {
        show_changed_directories();
    }
    form.current_window = WIN_FIND_FILES;
    window_cycle(open_window(1));
}
