// Scratch drive, host file helpers, the common reset and the seed tree of the fuzz harnesses.
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bios/bios.h"
#include "console/console.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "local_time.h"
#include "search/search.h"
#include "viewers/viewers.h"

namespace {

// Empty until fuzz_scratch_root has made the directory; a non-empty value is what marks it as
// made, so it is assigned only after mkdtemp and realpath have both succeeded.
std::string root_path;

void remove_root_at_exit() {
    if (!root_path.empty()) fuzz_remove_tree(root_path);
}

// Called by nftw for each entry. remove() takes files as well as empty directories, and a non-zero
// result ends the walk, leaving the rest of the tree in place.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

}  // namespace

const std::string& fuzz_scratch_root() {
    if (!root_path.empty()) return root_path;
    // DELVEX_FUZZ_SCRATCH (run.sh sets it) names the parent, so that what a crashed run
    // leaves behind goes with the run's own scratch directory.
    const char* base = std::getenv("DELVEX_FUZZ_SCRATCH");
    if (base == nullptr || *base == '\0') base = "/dev/shm";
    // This also applies to a DELVEX_FUZZ_SCRATCH that is set but cannot be written: the choice
    // then falls through to TMPDIR or /tmp.
    if (access(base, W_OK) != 0) {
        base = std::getenv("TMPDIR");
        if (base == nullptr || *base == '\0') base = "/tmp";
    }
    std::string tmpl = std::string(base) + "/delvex-fuzz-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // template.
    std::vector<char> buffer(tmpl.begin(), tmpl.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) fuzz_fail("mkdtemp", tmpl);
    // The drive layer works with the root's real path; the harnesses compare against it.
    char real[PATH_MAX];
    if (realpath(buffer.data(), real) == nullptr) fuzz_fail("realpath", buffer.data());
    root_path = real;
    // Registered at run time, after root_path was constructed, so the handler runs before that
    // string is destroyed. The early return above keeps it to one registration.
    std::atexit(remove_root_at_exit);
    return root_path;
}

// Replaces the whole content: O_TRUNC keeps a shorter input from leaving the tail of an earlier
// run's file behind. A size of 0 leaves an empty file.
void fuzz_write_file(const std::string& path, const void* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fuzz_fail("cannot create a scratch file", path);
    const char* p = static_cast<const char*>(data);
    // write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) fuzz_fail("cannot write a scratch file", path);
        p += n;
        size -= size_t(n);
    }
    close(fd);
}

// A file that cannot be opened gives an empty string, the same as an empty file; callers that care
// must check the size.
std::string fuzz_read_file(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

void fuzz_remove_tree(const std::string& path) {
    // FTW_DEPTH visits a directory after its content, when it is empty and can be removed;
    // FTW_PHYS removes a symbolic link itself rather than walking into its target.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// An existing directory is accepted, so callers may make the same path repeatedly.
void fuzz_mkdir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fuzz_fail("cannot make a scratch directory", path);
}

void fuzz_fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "\n*** broken invariant: %s\n*** %s\n", what, detail.c_str());
    std::fflush(stderr);
    // abort skips the atexit handlers, so the scratch tree stays on disk after a failure.
    std::abort();
}

// Starts no drive: callers run dos_start afterwards, and set any path or program entries only
// then, since the tables are cleared here.
void fuzz_reset_program_state() {
    bios_use_headless();
    reset_console();
    detect_video_mode();
    form.windows = window_table;
    reset_form_state();
    path_header = PathFileHeader{};
    path_table = PathTable{};
    std::memset(index_chunk, 0, sizeof(index_chunk));
    found_list = FoundList{};
    criteria = SearchCriteria{};
    scan_state = ScanState{};
    reset_index_state();
    reset_viewers();
    dos_fix_date(2026, 6, 15);
}

int fuzz_build_seed_tree(const std::string& root) {
    struct SeedFile {
        const char* path;  // relative host path; directories are made as needed
        int year, month, day, hour, minute, second;
    };
    // Every second is even, as DOS file times count in steps of two.
    static const SeedFile files[] = {
        {"README.TXT", 1990, 6, 15, 9, 0, 0},
        {"XREAD.COM", 1980, 12, 31, 17, 30, 58},
        {"READ.ME", 1981, 1, 1, 17, 31, 0},
        {"ABC.TXT", 1999, 12, 31, 23, 59, 58},
        {"XAB.TXT", 2001, 3, 4, 0, 0, 0},
        {"ABC.TX", 1995, 5, 5, 12, 0, 0},
        {"AB", 1988, 8, 8, 8, 8, 8},
        {"notes.txt", 2024, 2, 29, 6, 30, 0},
        {"longfilename.txt", 2010, 10, 10, 10, 10, 10},
        {"my file.tar.gz", 2015, 7, 1, 1, 2, 4},
        {"DOS/BIN/EDIT.EXE", 1991, 4, 1, 11, 11, 12},
        {"DOS/OLD.BAT", 1987, 2, 2, 2, 2, 2},
        {"DOSAPPS/CALC.COM", 1992, 9, 9, 9, 9, 10},
        {"VIEW/SHOW.EXE", 1993, 3, 3, 3, 3, 4},
        {"UTIL/NEWS/ARCHIVE/1989/JANUARY/README.TXT", 1989, 1, 31, 20, 0, 0},
        {"UTIL/NEWS/ARCHIVE/1989/JANUARY/a very long host name.document", 1989, 1, 30, 21, 0, 0},
    };
    for (const SeedFile& f : files) {
        std::string rel = f.path;
        // Makes each parent in turn: DOS/BIN/EDIT.EXE gives DOS, then DOS/BIN.
        for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
            fuzz_mkdir(root + "/" + rel.substr(0, at));
        std::string host = root + "/" + rel;
        std::string content = std::string("seed file ") + f.path + "\n";
        fuzz_write_file(host, content.data(), content.size());
        struct utimbuf times;
        times.actime = times.modtime = local_time(f.year, f.month, f.day, f.hour, f.minute, f.second);
        utime(host.c_str(), &times);
    }

    // The directories get a fixed date too, so the index (and the seeds made of it) is the
    // same on every run.
    static const char* const directories[] = {"DOS",
                                              "DOS/BIN",
                                              "DOSAPPS",
                                              "VIEW",
                                              "UTIL",
                                              "UTIL/NEWS",
                                              "UTIL/NEWS/ARCHIVE",
                                              "UTIL/NEWS/ARCHIVE/1989",
                                              "UTIL/NEWS/ARCHIVE/1989/JANUARY"};
    // Dated only after all files exist, because creating an entry updates its directory's
    // modification time.
    for (const char* d : directories) {
        struct utimbuf times;
        times.actime = times.modtime = local_time(1994, 4, 4, 14, 44, 44);
        utime((root + "/" + d).c_str(), &times);
    }

    fuzz_reset_program_state();
    if (dos_start(root.c_str()) != 0) return -1;
    // The path from which rebuild_index starts; it must follow the reset, which empties
    // path_table.
    std::strcpy(path_table.path_text, "\\");
    path_header.color_scheme = SCHEME_COLOUR;
    std::strcpy(program_slot(0), "\\VIEW\\SHOW.EXE");
    std::strcpy(program_slot(1), "\\DOS\\BIN\\EDIT.EXE");
    path_header.program_count = 2;
    return rebuild_index();
}

std::vector<IndexRecord> fuzz_records_of(const std::string& index_bytes) {
    // The division drops an incomplete last record: two records and 5 stray bytes give two.
    std::vector<IndexRecord> records(index_bytes.size() / sizeof(IndexRecord));
    if (!records.empty())
        std::memcpy(records.data(), index_bytes.data(), records.size() * sizeof(IndexRecord));
    return records;
}
