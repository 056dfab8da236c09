// Fuzzes the 8.3 name tables and the DOS path resolver. The input is lines of text: those
// before the first empty line are host entries to create on a fresh drive (relative host
// paths, '/' between directories, a trailing '/' for a directory), those after it DOS paths to
// resolve; without an empty line every line serves as both. Each run checks that every
// directory listing gives distinct, well-formed 8.3 names, one for each visible host entry,
// that each listed name resolves back to its own host entry, and that whatever a fuzzed DOS
// path resolves to lies inside the drive.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dos/dos_internal.h"
#include "fuzz_support.h"

namespace {

constexpr size_t MAX_HOST_ENTRIES = 96;
constexpr size_t MAX_DOS_PATHS = 32;
constexpr int MAX_HOST_DEPTH = 12;
constexpr int MAX_LIST_DEPTH = 14;

std::string drive;  // this run's drive root (host path, without symbolic links)

std::vector<std::string> split_lines(const uint8_t* data, size_t size, size_t* first_empty) {
    std::vector<std::string> lines;
    *first_empty = std::string::npos;
    std::string line;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            if (line.empty() && *first_empty == std::string::npos) *first_empty = lines.size();
            lines.push_back(line);
            line.clear();
        } else if (data[i] != '\0') {
            line += char(data[i]);
        }
    }
    return lines;
}

std::set<std::string> made_directories;

// Creates one host entry (and the directories above it) from a relative host path.
void create_host_entry(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == '/') {
            std::string part = line.substr(start, i - start);
            if (!part.empty() && part != "." && part != "..") parts.push_back(part.substr(0, NAME_MAX));
            start = i + 1;
        }
    }
    if (parts.empty() || parts.size() > size_t(MAX_HOST_DEPTH)) return;
    bool last_is_dir = line.back() == '/';
    std::string path = drive;
    for (size_t i = 0; i < parts.size(); ++i) {
        path += "/" + parts[i];
        if (path.size() >= PATH_MAX - 1) return;
        if (i + 1 < parts.size() || last_is_dir) {
            if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return;
            made_directories.insert(path);
        } else {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) close(fd);
        }
    }
}

// The host names a listing of `host_dir` must show: every entry not starting with a dot whose
// stat succeeds.
std::set<std::string> visible_host_names(const std::string& host_dir) {
    std::set<std::string> out;
    DIR* d = opendir(host_dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) == 0) out.insert(e->d_name);
    }
    closedir(d);
    return out;
}

bool well_formed_83(const char* name) {
    if (std::memchr(name, 0, 13) == nullptr) return false;
    char form[11];
    char back[13];
    if (dos_name_to_11(name, std::strlen(name), form, false) != 0) return false;
    dos_format_83(form, back);
    return std::strcmp(back, name) == 0;
}

// True when `host` is the drive root or lies below it, with no "." or ".." component and
// without leaving the drive through a link.
bool inside_drive(const std::string& host) {
    if (host != drive && host.compare(0, drive.size() + 1, drive + "/") != 0) return false;
    if (host.find("/./") != std::string::npos || host.find("/../") != std::string::npos) return false;
    char real[PATH_MAX];
    if (realpath(host.c_str(), real) == nullptr) return false;
    std::string r = real;
    return r == drive || r.compare(0, drive.size() + 1, drive + "/") == 0;
}

// Lists the DOS directory `dos_dir` ("" for the root) that lies at `host_dir` and checks its
// names against the host entries, then does the same below it.
void check_listing(const std::string& dos_dir, const std::string& host_dir, int depth) {
    FindResult area{};
    set_transfer_area(&area);
    std::string pattern = dos_dir + "\\*.*";
    std::vector<FindResult> listed;
    for (int16_t rc = find_first(pattern.c_str(), 0xFF); rc == 0; rc = find_next()) {
        listed.push_back(area);
        FUZZ_CHECK(listed.size() <= 4 * MAX_HOST_ENTRIES + 2, "the listing of " + pattern + " does not end");
    }
    std::set<std::string> names;
    std::set<std::string> hosts;
    for (const FindResult& f : listed) {
        FUZZ_CHECK(std::memchr(f.name, 0, 13) != nullptr, "a listed name without its NUL in " + pattern);
        std::string name = f.name;
        if (name == "." || name == "..") {
            FUZZ_CHECK(depth > 0, "the root listed " + name);
            continue;
        }
        FUZZ_CHECK(well_formed_83(f.name), "the ill-formed 8.3 name '" + name + "' in " + pattern);
        FUZZ_CHECK(names.insert(name).second, "the name " + name + " twice in " + pattern);
        std::string dos_path = dos_dir + "\\" + name;
        char host[HOST_PATH_MAX];
        FUZZ_CHECK(dos_host_path_of(dos_path.c_str(), host, sizeof host) == 0,
                   "the listed " + dos_path + " does not resolve");
        std::string h = host;
        FUZZ_CHECK(h.size() > host_dir.size() + 1 && h.compare(0, host_dir.size() + 1, host_dir + "/") == 0 &&
                       h.find('/', host_dir.size() + 1) == std::string::npos,
                   dos_path + " resolved to " + h + ", outside " + host_dir);
        std::string base = h.substr(host_dir.size() + 1);
        FUZZ_CHECK(base[0] != '.', dos_path + " resolved to the hidden entry " + h);
        FUZZ_CHECK(hosts.insert(base).second, "two names resolve to the host entry " + h);
        if ((f.attribute & ATTR_DIRECTORY) && depth < MAX_LIST_DEPTH) check_listing(dos_path, h, depth + 1);
    }
    FUZZ_CHECK(
        hosts == visible_host_names(host_dir),
        "the listing of " + pattern + " does not name every visible host entry of " + host_dir + " once");
}

// Resolves, enters, searches, opens and parses one fuzzed DOS path.
void check_dos_path(const std::string& text) {
    const char* p = text.c_str();
    char host[HOST_PATH_MAX];
    if (dos_host_path_of(p, host, sizeof host) == 0)
        FUZZ_CHECK(inside_drive(host), "'" + text + "' resolved outside the drive: " + host);

    DosPath parsed;
    if (dos_parse_path(p, &parsed) == 0) {
        FUZZ_CHECK(parsed.count >= 0 && parsed.count <= PATH_COMPONENTS, "too many components from " + text);
        for (int i = 0; i < parsed.count; ++i)
            FUZZ_CHECK(std::memchr(parsed.component[i], 0, 13) != nullptr,
                       "a component over 12 bytes from " + text);
    }

    if (change_directory(p) == 0) {
        char current[64];
        std::memset(current, 0x55, sizeof current);
        FUZZ_CHECK(get_current_directory(0, current) == 0, "no current directory after entering " + text);
        FUZZ_CHECK(std::memchr(current, 0, sizeof current) != nullptr,
                   "the current directory overran 64 bytes");
        char cwd[PATH_MAX];
        FUZZ_CHECK(getcwd(cwd, sizeof cwd) != nullptr && inside_drive(cwd),
                   "the host working directory left the drive after entering " + text);
        std::string back = std::string("\\") + current;
        FUZZ_CHECK(dos_host_path_of(back.c_str(), host, sizeof host) == 0 && std::strcmp(host, cwd) == 0,
                   "the current directory " + back + " is not where the host working directory is");
        FUZZ_CHECK(change_directory("\\") == 0, "cannot return to the root");
    }

    FindResult area{};
    set_transfer_area(&area);
    int found = 0;
    for (int16_t rc = find_first(p, 0xFF); rc == 0; rc = find_next()) {
        FUZZ_CHECK(std::memchr(area.name, 0, 13) != nullptr, "a found name without its NUL for " + text);
        FUZZ_CHECK(++found <= int(4 * MAX_HOST_ENTRIES) + 2, "the search for " + text + " does not end");
    }

    int16_t handle = open_file(p);
    if (handle >= 0) {
        char buffer[64];
        FUZZ_CHECK(read_file(handle, buffer, sizeof buffer) >= 0, "cannot read the opened " + text);
        FUZZ_CHECK(close_file(handle) == 0, "cannot close the opened " + text);
    }

    FileControlBlock fcb;
    const char* end = parse_file_name(p, &fcb);
    FUZZ_CHECK(end >= p && end <= p + text.size(), "parse_file_name ended outside its text: " + text);
}

// The alias routines on one host name: every alias is a well-formed 8.3 name.
void check_aliases(const std::string& host) {
    char base[6];
    char ext[3];
    int base_length = 0;
    int ext_length = 0;
    dos_alias_parts(host.data(), host.size(), base, &base_length, ext, &ext_length);
    FUZZ_CHECK(base_length >= 0 && base_length <= 6 && ext_length >= 0 && ext_length <= 3,
               "alias material out of its bounds for " + host);
    for (uint32_t n : {1u, 9u, 10u, 99u, 100u, 123456u, 9999999u, 4294967295u}) {
        char form[11];
        char name[13];
        dos_make_alias(base, base_length, ext, ext_length, n, form);
        dos_format_83(form, name);
        FUZZ_CHECK(well_formed_83(name),
                   "the alias " + std::string(name) + " of " + host + " is no 8.3 name");
    }
    char form[11];
    if (dos_host_name_is_83(host.data(), host.size(), form)) {
        char name[13];
        dos_format_83(form, name);
        FUZZ_CHECK(well_formed_83(name), host + " claimed the ill-formed name " + name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = fuzz_scratch_root();
    static unsigned run = 0;
    if (!drive.empty()) fuzz_remove_tree(drive);
    drive = root + "/run" + std::to_string(run++);
    fuzz_mkdir(drive);

    size_t first_empty = 0;
    std::vector<std::string> lines = split_lines(data, size, &first_empty);
    std::vector<std::string> host_lines;
    std::vector<std::string> dos_paths;
    for (size_t i = 0; i < lines.size(); ++i) {
        bool host_part = first_empty == std::string::npos || i < first_empty;
        bool dos_part = first_empty == std::string::npos || i > first_empty;
        if (host_part && !lines[i].empty() && host_lines.size() < MAX_HOST_ENTRIES)
            host_lines.push_back(lines[i]);
        if (dos_part && dos_paths.size() < MAX_DOS_PATHS) dos_paths.push_back(lines[i]);
    }
    made_directories = {drive};
    for (const std::string& h : host_lines) create_host_entry(h);
    // Directories changed a moment ago are read again on every lookup; a drive whose
    // directories last changed long ago keeps its name tables. An input whose first line
    // starts with '!' keeps its fresh directories, every other one is aged.
    if (lines.empty() || lines[0].empty() || lines[0][0] != '!') {
        const struct timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
        for (const std::string& d : made_directories) utimensat(AT_FDCWD, d.c_str(), long_ago, 0);
    }

    FUZZ_CHECK(dos_start(drive.c_str()) == 0, "dos_start refused " + drive);
    check_listing("", drive, 0);
    for (const std::string& p : dos_paths) check_dos_path(p);
    for (const std::string& h : host_lines) check_aliases(h);
    return 0;
}
