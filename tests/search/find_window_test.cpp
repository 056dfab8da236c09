// The FIND FILES window: the last-index line, the command letters F, I and R in the command
// cell, and the keys that stay ordinary characters elsewhere.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <utility>

#include "dos/host.h"

#include "search_fixture.h"

namespace {

void push_pgdn() {
    bios_push_key(0x51, 0);
}
void push_up() {
    bios_push_key(0x48, 0);
}
void push_esc() {
    bios_push_key(0x01, 27);
}
void push_enter() {
    bios_push_key(0x1C, 13);
}
void push_f3() {
    bios_push_key(0x3D, 0);
}

// Runs FIND FILES as the window cycle does.
KeyCode run_find_files() {
    form.current_window = WIN_FIND_FILES;
    return open_window(1);
}

std::string status_text() {
    return screen_text(1, 3, 15 + 22);
}

TEST_F(SearchTest, LastIndexLine) {
    write_index({make_record({"ONE.TXT"})});
    dir.set_time("index.dir", 2024, 3, 5, 9, 7, 42);
    show_last_index();
    EXPECT_EQ(status_text(), " Last index: Mar  5, 2024  09:07:42");
    for (uint8_t a : screen_attrs(1, 3, 37)) EXPECT_EQ(a, scheme_attributes().status);

    // Without index.dir the line shows no date at all, not the one the last search left.
    std::filesystem::remove(dir.path + "/index.dir");
    show_last_index();
    EXPECT_EQ(status_text(), " Last index: " + std::string(22, ' '));
}

// Another program rebuilds after FIND FILES has drawn the status line: the search that finds the
// pair it holds changed shows that rebuild's time at once, not the one FIND FILES was opened with.
std::function<void()> before_next_lock;
TEST_F(SearchTest, ASearchThatFindsThePairRebuiltShowsItsTime) {
    reset_held_index();  // as a fresh run has it: what an earlier search held is gone
    write_entries({{"ONE.TXT"}});
    dir.set_time("index.dir", 2024, 3, 5, 9, 7, 42);
    settle();
    settle();  // path.dir old enough for its identity to be trusted, and held
    push_pgdn();
    bios_push_text("f");
    push_f3();
    EXPECT_EQ(run_find_files(), KEY_F3);
    EXPECT_EQ(status_text(), " Last index: Mar  5, 2024  09:07:42");
    ASSERT_TRUE(held_index.path_held);

    before_next_lock = [&] {
        write_entries({{"ONE.TXT"}, {"TWO.TXT"}});
        dir.set_time("index.dir", 2025, 11, 12, 13, 14, 16);
    };
    dos_host.lock = [](int fd, int operation) {
        if (before_next_lock) std::exchange(before_next_lock, nullptr)();
        return dos_host_default.lock(fd, operation);
    };
    push_pgdn();
    bios_push_text("f");
    push_f3();
    EXPECT_EQ(run_find_files(), KEY_F3);
    dos_host = dos_host_default;
    EXPECT_EQ(found_list.count, 2);  // the search read the new pair
    EXPECT_EQ(status_text(), " Last index: Nov 12, 2025  13:14:16");
}

// READ typed in small letters, PgDn to the command cell, f: the search runs and FOUND FILES
// opens over FIND FILES with the hits; Enter there goes on towards SELECTED FILE.
TEST_F(SearchTest, FindCommandShowsTheHits) {
    write_entries({{"README.TXT", 1989, 1, 2, 3, 4, 6}, {"OTHER.TXT"}, {"XREAD.COM"}});
    bios_push_text("read");
    push_pgdn();
    bios_push_text("f");
    push_enter();

    EXPECT_EQ(run_find_files(), KEY_F3);
    EXPECT_EQ(form.current_window, WIN_FOUND_FILES);
    EXPECT_EQ(found_list.count, 2);
    EXPECT_EQ(shown(file_name_text), "READ****");
    EXPECT_EQ(screen_text(3, 55, 71), "Found     2 Files");
    std::string first = "  1 C:\\README.TXT";
    first.resize(45, ' ');
    EXPECT_EQ(screen_text(5, 7, 73), first + "Jan  2, 1989  03:04:06");
    EXPECT_EQ(screen_text(6, 7, 22), "  2 C:\\XREAD.COM");
}

// The exact mark comes back into the field, and the scheme in use survives the reload of a
// path.dir that holds another one.
TEST_F(SearchTest, FindCommandRestoresMarkAndScheme) {
    write_entries({{"READ.ME"}, {"README.TXT"}});  // path.dir says monochrome
    path_header.color_scheme = SCHEME_COLOUR;
    set_field(file_name_text, 8, "READ/");
    set_field(extension_text, 3, "/");
    push_pgdn();
    bios_push_text("F");
    push_esc();

    EXPECT_EQ(run_find_files(), KEY_ESC);
    EXPECT_EQ(found_list.count, 1);
    EXPECT_EQ(shown(file_name_text), "READ/***");
    EXPECT_EQ(shown(extension_text), "/**");
    EXPECT_EQ(path_header.color_scheme, SCHEME_COLOUR);
}

// A search that stops with a message still opens FOUND FILES; the message stays there.
TEST_F(SearchTest, FailedSearchStillOpensFoundFiles) {
    write_entries({{"ONE.TXT"}});
    set_field(search_path_text, 40, "\\XYZ");
    found_list.count = 1;
    push_pgdn();
    bios_push_text("f");
    push_f3();

    EXPECT_EQ(run_find_files(), KEY_F3);
    EXPECT_EQ(form.current_window, WIN_FOUND_FILES);
    EXPECT_EQ(screen_text(3, 55, 69), "Found No  Files");
    EXPECT_EQ(message_line(), "    \\XYZ IS NOT A DIRECTORY");
}

// f, i and r are commands only in the command cell; elsewhere they are typed as capitals.
TEST_F(SearchTest, LettersOutsideTheCommandCell) {
    write_entries({{"ONE.TXT"}});
    found_list.count = 4;  // a search or a rebuild would change it
    bios_push_text("fir");
    push_f3();

    EXPECT_EQ(run_find_files(), KEY_F3);
    EXPECT_EQ(form.current_window, WIN_FIND_FILES);
    EXPECT_EQ(shown(file_name_text), "FIR*****");
    EXPECT_EQ(found_list.count, 4);
}

// Up in a command field lands on ENDING TIME Minute; another letter is stored in the cell.
TEST_F(SearchTest, UpAndOtherLettersInTheCommandCell) {
    push_pgdn();
    bios_push_text("x");
    push_up();
    bios_push_text("7");
    push_f3();

    EXPECT_EQ(run_find_files(), KEY_F3);
    EXPECT_EQ(std::string(find_command_text), "X");
    EXPECT_EQ(std::string(end_minute_text), "70");
    EXPECT_EQ(std::string(end_hour_text), "24");
}

TEST_F(SearchTest, ResetCommandRestoresTheDefaults) {
    set_field(file_name_text, 8, "ABC");
    set_field(search_path_text, 40, "\\DOS");
    set_field(start_year_text, 4, "1999");
    set_field(end_hour_text, 2, "12");
    form.edit_mode = EDIT_INSERT;
    push_pgdn();
    bios_push_text("R");

    EXPECT_EQ(run_find_files(), KEY_F5);
    EXPECT_EQ(form.current_window, WIN_FOUND_FILES);  // the cycle steps back to FIND FILES
    EXPECT_EQ(shown(file_name_text), "********");
    EXPECT_EQ(shown(search_path_text), "\\" + std::string(39, '*'));
    EXPECT_EQ(std::string(start_year_text), "1980");
    EXPECT_EQ(std::string(end_month_text) + end_day_text + end_year_text, "06152026");
    EXPECT_EQ(std::string(end_hour_text), "24");
    EXPECT_EQ(shown(find_command_text), "*");
}

// I rebuilds the index over the drive, clears its message and shows the new index's time.
TEST_F(SearchTest, UpdateIndexCommand) {
    dir.write("DOCS/NOTE.TXT", "x");
    dir.set_time("DOCS/NOTE.TXT", 2020, 2, 3, 4, 5, 6);
    found_list.count = 3;
    push_pgdn();
    bios_push_text("i");
    push_f3();

    EXPECT_EQ(run_find_files(), KEY_F3);
    ASSERT_TRUE(dir.exists("index.dir"));
    EXPECT_EQ(found_list.count, 0);
    EXPECT_EQ(message_line(), "");
    EXPECT_EQ(form.current_window, WIN_FIND_FILES);

    struct stat st {};
    ASSERT_EQ(::stat((dir.path + "/index.dir").c_str(), &st), 0);
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    tm.tm_sec &= ~1;  // the packed time holds even seconds
    char expected[40];
    std::strftime(expected, sizeof(expected), "%b %e, %Y  %H:%M:%S", &tm);
    EXPECT_EQ(status_text(), std::string(" Last index: ") + expected);

    // The new index is searchable at once.
    set_field(file_name_text, 8, "NOTE");
    push_pgdn();
    bios_push_text("f");
    push_f3();
    EXPECT_EQ(run_find_files(), KEY_F3);
    EXPECT_EQ(screen_text(3, 55, 71), "Found     1 Files");
    EXPECT_EQ(screen_text(5, 7, 26), "  1 C:\\DOCS\\NOTE.TXT");
}

}  // namespace
