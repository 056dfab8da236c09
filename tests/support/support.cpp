// Shared helpers of the test suite (see support.h).
#include "support.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bios/bios.h"
#include "local_time.h"

namespace fs = std::filesystem;

// Both column ends are inclusive and trailing blanks stay: columns 4 to 78 give 75 characters.
// Nothing is clipped, so the caller keeps the row and columns on the screen.
std::string screen_text(int row, int c0, int c1) {
    std::string s;
    for (int c = c0; c <= c1; ++c) s += char(bios_video.cells[row][c].ch);
    return s;
}

std::vector<uint8_t> screen_attrs(int row, int c0, int c1) {
    std::vector<uint8_t> v;
    for (int c = c0; c <= c1; ++c) v.push_back(bios_video.cells[row][c].attr);
    return v;
}

// Rows are joined by newlines with none after the last, so an expected text must not end in one.
std::string screen_rect(int r0, int c0, int r1, int c1) {
    std::string s;
    for (int r = r0; r <= r1; ++r) {
        if (r > r0) s += '\n';
        s += screen_text(r, c0, c1);
    }
    return s;
}

// True only when every cell in the rectangle carries the attribute; one differing cell makes it
// false, and an empty rectangle gives true.
bool rect_has_attr(int r0, int c0, int r1, int c1, uint8_t attr) {
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            if (bios_video.cells[r][c].attr != attr) return false;
    return true;
}

std::string screen_dump() {
    std::ostringstream out;
    for (int r = 0; r < BIOS_ROWS; ++r) {
        out << (r < 10 ? " " : "") << r << '|';
        for (int c = 0; c < BIOS_COLUMNS; ++c) {
            uint8_t ch = bios_video.cells[r][c].ch;
            // The test for 176 has to come before the one for 128 and up, or fill cells would
            // print as '#'.
            out << (ch == 176 ? '%' : ch >= 128 ? '#' : ch < 32 ? ' ' : char(ch));
        }
        out << "|\n";
    }
    return out.str();
}

// The characters ^ v < > stand for keys of their own, so a script cannot type them as text; a
// small v is the easy one to forget.
void push_keys(const std::string& keys) {
    for (char c : keys) {
        switch (c) {
            case '^':
                bios_push_key(0x48, 0);
                break;
            case 'v':
                bios_push_key(0x50, 0);
                break;
            case '<':
                bios_push_key(0x49, 0);
                break;
            case '>':
                bios_push_key(0x51, 0);
                break;
            case '\n':
                bios_push_key(0x1C, 13);
                break;
            case '\x1b':
                bios_push_key(0x01, 27);
                break;
            default: {
                char text[2] = {c, '\0'};
                bios_push_text(text);
            }
        }
    }
}

std::string with_fill(std::string text) {
    for (char& c : text) {
        // The cast matters where char is signed: 176 is then stored as a negative value, and a
        // comparison with plain 176 would never match.
        if (c == '*') c = char(176);
    }
    return text;
}

std::string shown(std::string text) {
    for (char& c : text) {
        if (c == char(176)) c = '*';
    }
    return text;
}

void settle() {
    usleep(30000);
}

// Relies on Linux, where the link of a descriptor whose file was unlinked reads as the old path
// followed by " (deleted)". Those paths are resolved, so the directory is made canonical first,
// and its closing slash keeps /tmp/ab from counting as inside /tmp/a.
int deleted_files_open(const std::string& dir) {
    const std::string canonical = fs::weakly_canonical(dir).string() + "/";
    int open = 0;
    for (const fs::directory_entry& link : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(link.path(), error).string();
        const std::string deleted = " (deleted)";
        if (!error && target.rfind(canonical, 0) == 0 && target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            ++open;
    }
    return open;
}

ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "delvex-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place and creates the directory, so it needs the string's own
    // writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
    char cwd[4096];
    made_from = getcwd(cwd, sizeof cwd) ? cwd : fs::temp_directory_path().string();
}

namespace {

// True when the working directory is `dir` or lies below it, or is gone (deleted under us).
bool working_directory_within(const std::string& dir) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return true;
    std::error_code ec;
    // getcwd reports a path with symbolic links resolved, so the directory is resolved as well
    // before the two are compared.
    std::string own = fs::weakly_canonical(dir, ec).string();
    if (ec) own = dir;
    std::string here = cwd;
    return here == own ||
           (here.size() > own.size() && here.compare(0, own.size(), own) == 0 && here[own.size()] == '/');
}

}  // namespace

ScratchDir::~ScratchDir() {
    // Step out before the removal, or the process would be left in a directory that no longer
    // exists and later relative paths would fail.
    if (working_directory_within(path) && chdir(made_from.c_str()) != 0) {
        int rc = chdir(fs::temp_directory_path().c_str());
        (void)rc;
    }
    // Error codes are used throughout because an exception leaving a destructor ends the program.
    std::error_code ec;
    // Make read-only directories writable again so they can be removed.
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links are excluded to keep the permission change off
        // targets outside the scratch tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator visits only what lies below the root, so the root gets its permissions here.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

void ScratchDir::write(const std::string& rel, const std::string& content) const {
    fs::path p = fs::path(path) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

void ScratchDir::mkdir(const std::string& rel) const {
    fs::create_directories(fs::path(path) / rel);
}

// Sets access and modification time alike, and an empty name means the scratch directory itself.
// Adding or removing an entry moves its directory's time again, so date directories after filling
// them.
void ScratchDir::set_time(const std::string& rel, int year, int month, int day, int hour, int minute,
                          int second) const {
    std::time_t t = local_time(year, month, day, hour, minute, second);
    utimbuf times{t, t};
    std::string p = (fs::path(path) / rel).string();
    if (utime(p.c_str(), &times) != 0) throw std::runtime_error("utime failed on " + p);
}

// A missing file reads as an empty string, just like an empty one; use exists to tell them apart.
std::string ScratchDir::read(const std::string& rel) const {
    std::ifstream f(fs::path(path) / rel, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool ScratchDir::exists(const std::string& rel) const {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(fs::path(path) / rel, ec));
}
