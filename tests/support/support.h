// Shared helpers of the test suite: reading rectangles of the virtual screen as text and
// attributes, a pause that lets a tree's last change age, and a scratch drive directory that is
// removed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The characters of row `row`, columns c0..c1 inclusive, as bytes (code page 437).
std::string screen_text(int row, int c0, int c1);
// The same cells' attributes, one byte each.
std::vector<uint8_t> screen_attrs(int row, int c0, int c1);
// Rows r0..r1, columns c0..c1, one line of text per row joined by '\n'.
std::string screen_rect(int r0, int c0, int r1, int c1);
// True when every cell of the rectangle has attribute `attr`.
bool rect_has_attr(int r0, int c0, int r1, int c1, uint8_t attr);
// A printable dump of the whole screen (code page 437 bytes >= 128 shown as '#', 176 as '%'),
// for failure messages.
std::string screen_dump();

// Pushes a key script: '^' Up, 'v' Down, '<' PgUp, '>' PgDn, '\n' Enter, '\x1b' Esc; any
// other character is typed as it stands.
void push_keys(const std::string& keys);
// In test texts '*' stands for the fill character (176): with_fill puts it in, shown takes it out.
std::string with_fill(std::string text);
std::string shown(std::string text);

// Waits a little after a change to a tree. A rebuild reads a directory read within a clock tick
// of its last change again, as that read could miss a change made in the same tick; with the
// tree left alone past the tick, every directory read and stat a test counts is the walk's own.
void settle();

// The descriptors of this process that stand for a file deleted from the host directory `dir`
// (a host path), so a test can tell a file left open after its name went.
int deleted_files_open(const std::string& dir);

// A fresh directory under the system's temporary directory, removed with its contents when the
// object goes away. `path` is the host path. A test that left the working directory inside it
// (starting the drive there, say) is taken back to the directory current when it was made
// before it is removed, so that no later test of the same process runs in a deleted directory.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;
    std::string made_from;  // the working directory when the object was made
    // Writes a file (creating parent directories) relative to `path`.
    void write(const std::string& rel, const std::string& content) const;
    void mkdir(const std::string& rel) const;
    // Sets the last-write time of `rel` to the local time given.
    void set_time(const std::string& rel, int year, int month, int day, int hour = 0, int minute = 0,
                  int second = 0) const;
    std::string read(const std::string& rel) const;
    bool exists(const std::string& rel) const;
};
