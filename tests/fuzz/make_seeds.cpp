// Writes the seed corpora of the fuzz harnesses under the directory given (tests/fuzz/corpus):
// index files that rebuild_index made of a small real tree, field contents as the user types
// them, terminal input as terminals send it, and host names with DOS paths.
//   delvex_fuzz_seeds <corpus directory>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "dos/dos.h"
#include "forms/text.h"
#include "fuzz_support.h"
#include "index/index.h"
#include "index/whole.h"

namespace {

std::string out_dir;

void seed(const char* harness, const char* name, const std::string& bytes) {
    std::string dir = out_dir + "/" + harness;
    fuzz_mkdir(dir);
    fuzz_write_file(dir + "/" + name, bytes.data(), bytes.size());
}

std::string field(const std::string& text, size_t length) {
    std::string out = text.substr(0, length);
    out.resize(length, FILL_CHAR);
    return out;
}

// The FIND FILES fields in the criteria harness's order.
std::string fields(const std::string& name, const std::string& ext, const std::string& path,
                   const char* const numbers[10]) {
    static const size_t lengths[10] = {2, 2, 4, 2, 2, 4, 2, 2, 2, 2};
    std::string out = field(name, 8) + field(ext, 3) + field(path, 40);
    for (int k = 0; k < 10; ++k) out += field(numbers[k], lengths[k]);
    return out;
}

// The real image damaged where a reader could be led outside a table: counts beyond their
// tables, a path text without its NUL that runs on past the longest stored path, offsets at and
// past the end of the texts, a program slot without its NUL, and records with a 13-byte name,
// a path index beyond the table and the attribute bit the scan passes over.
std::string damaged(std::string path_file, std::string index_file) {
    PathFileHeader header;
    std::memcpy(&header, path_file.data(), sizeof header);
    uint16_t offsets[PATH_MAX_COUNT];
    std::memcpy(offsets, path_file.data() + 20, sizeof offsets);
    char* text = path_file.data() + 1044;
    uint16_t last = uint16_t(header.path_count - 1);
    size_t end = offsets[last] + std::strlen(text + offsets[last]);
    std::memset(text + end, 'X', 60);  // the last path runs on for 60 more characters
    offsets[1] = PATH_TEXT_SIZE - 1;
    offsets[2] = 0xFFFF;
    std::memset(text + PATH_TEXT_LIMIT, 'P', PROGRAM_SLOT_SIZE);  // slot 0 without its NUL
    header.path_count = 600;
    header.text_used = 5000;
    header.color_scheme = 7;
    header.program_count = 12;
    std::memcpy(path_file.data(), &header, sizeof header);
    std::memcpy(path_file.data() + 20, offsets, sizeof offsets);

    std::vector<IndexRecord> records = fuzz_records_of(index_file);
    IndexRecord r = records.back();
    std::memcpy(r.name, "THIRTEENCHARS", 13);
    r.path_index = last;
    records.push_back(r);
    r.path_index = 600;
    records.push_back(r);
    r.attribute = 0x40;
    records.push_back(r);
    std::string out = path_file;
    out.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(IndexRecord));
    return out;
}

void index_seeds() {
    std::string tree = fuzz_scratch_root() + "/tree";
    fuzz_mkdir(tree);
    if (fuzz_build_seed_tree(tree) != 0) fuzz_fail("rebuild_index of the seed tree", tree);
    std::string path_file = fuzz_read_file(tree + "/path.dir");
    std::string index_file = fuzz_read_file(tree + "/index.dir");
    if (path_file.size() != size_t(PATH_FILE_SIZE)) fuzz_fail("path.dir is not 5140 bytes", tree);
    seed("index", "tree", path_file + index_file);
    seed("index", "path-dir-alone", path_file);
    seed("index", "damaged", damaged(path_file, index_file));

    // The same tree indexed from a deeper starting path.
    fuzz_reset_program_state();
    if (dos_start(tree.c_str()) != 0) fuzz_fail("dos_start", tree);
    std::strcpy(path_table.path_text, "\\UTIL\\NEWS");
    if (rebuild_index() != 0) fuzz_fail("rebuild_index from \\UTIL\\NEWS", tree);
    seed("index", "util-news", fuzz_read_file(tree + "/path.dir") + fuzz_read_file(tree + "/index.dir"));
}

// The extended files of the seed tree rebuilt in whole-tree mode, packed as the whole harness
// reads them (mode byte, the directory file's length, the directory file, the records file), as
// they are and with the link to the classic pair left as it stands (an odd mode byte).
void whole_seeds() {
    std::string tree = fuzz_scratch_root() + "/whole-tree";
    fuzz_mkdir(tree);
    if (fuzz_build_seed_tree(tree) != 0) fuzz_fail("rebuild_index of the seed tree", tree);
    if (set_whole_tree_mode(true) != 0 || rebuild_index() != 0) fuzz_fail("whole-tree rebuild", tree);
    std::string dirs = fuzz_read_file(tree + "/wholedir.dir");
    std::string records = fuzz_read_file(tree + "/wholeidx.dir");
    auto pack = [&](char mode, const std::string& d, const std::string& r) {
        uint32_t n = uint32_t(d.size());
        return std::string(1, mode) + std::string(reinterpret_cast<const char*>(&n), 4) + d + r;
    };
    seed("whole", "tree", pack(0, dirs, records));
    seed("whole", "tree-name-dos", pack(6, dirs, records));
    seed("whole", "stale-link", pack(1, dirs, records));
    seed("whole", "short-records", pack(0, dirs, records.substr(0, records.size() - 20)));
}

void criteria_seeds() {
    const char* defaults[10] = {"01", "01", "1980", "06", "15", "2026", "00", "00", "24", "00"};
    const char* everything[10] = {"00", "00", "0000", "12", "31", "2107", "00", "00", "24", "59"};
    const char* office[10] = {"01", "01", "1980", "12", "31", "1980", "09", "00", "17", "30"};
    const char* over[10] = {"13", "45", "9999", "7", "5", "", "99", "75", "24", "00"};
    seed("criteria", "defaults", fields("", "", "\\", defaults));
    seed("criteria", "read", fields("READ", "", "\\", everything));
    seed("criteria", "exact-name", fields("AB/", "TX", "\\", everything));
    seed("criteria", "exact-ext", fields("AB", "TXT/", "\\", everything));
    seed("criteria", "wildcards", fields("??X", "T", "DOS", office));
    seed("criteria", "deep-path", fields("", "", "\\UTIL\\NEWS\\", over));
    std::string table = std::string("\\") + '\0' + "\\DOS" + '\0' + "\\DOS\\BIN" + '\0' + "\\DOSAPPS" + '\0' +
                        "\\OLD\\DOS" + '\0' + "\\MSDOS";
    seed("criteria", "path-table", fields("", "", "\\DOS", everything) + table);
}

void key_seeds() {
    // The first byte picks the decoder: 1 UTF-8, +2 xterm, +4 linux, +6 rxvt descriptions.
    seed("keys", "xterm-cursor", std::string("\x03") + "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1b[5~\x1b[6~");
    seed("keys", "xterm-modifiers", std::string("\x03") + "\x1b[1;5C\x1b[1;5D\x1b[1;5H\x1b[1;5F\x1b[1;3A");
    seed("keys", "xterm-function", std::string("\x03") + "\x1bOP\x1bOR\x1b[15~\x1b[21~\x1b[23~\x1b[24~");
    seed("keys", "linux-console", std::string("\x05") + "\x1b[[A\x1b[[E\x1b[1~\x1b[4~\x1b[2~\x1b[3~");
    seed("keys", "rxvt", std::string("\x07") + "\x1bOa\x1bOd\x1b[7^\x1b[8^\x1b[2$\x1b[11~");
    seed("keys", "typing", std::string("\x01") + "readme\r\x7f\x08\tx\x1bx\x1b\x03");
    seed("keys", "utf8", std::string("\x01") + "\xc3\xa9\xc3\xbc\xe2\x96\x91\xe2\x94\x8c\xc2\xa3");
    seed("keys", "latin1", std::string("\x00", 1) + "\xe9\xfc\xa3\xb1");
}

void name_seeds() {
    seed("names", "aliases",
         "longfilename.txt\nlongfilename.doc\nlongfile.txt.bak\nmy file.tar.gz\nREADME.TXT\nreadme.txt\n"
         "Readme.Txt\n.hidden\nabc.\n\nLONGFI~1.TXT\nreadme.txt\nMYFILE~1.GZ\n.hidden\n");
    seed("names", "tree",
         "DOS/BIN/EDIT.EXE\nDOS/OLD.BAT\nDOSAPPS/\nUTIL/NEWS/ARCHIVE/1989/JANUARY/README.TXT\n\n"
         "\\DOS\\BIN\\EDIT.EXE\nC:\\DOS\\..\\..\\..\\DOS\nUTIL\\NEWS\\.\\ARCHIVE\\1989\\JANUARY\n"
         "C:/DOS/BIN/\n\\DOS\\*.*\nD:\\DOS\nUTIL\\NEWS\\ARCHIVE\\1989\\JANUARY\\README.TXT\\\n");
    seed("names", "many-twins",
         "document one.txt\ndocument two.txt\ndocument three.txt\ndocument four.txt\ndocument five.txt\n"
         "document six.txt\ndocument seven.txt\ndocument eight.txt\ndocument nine.txt\ndocument ten.txt\n"
         "\n\\DOCUME~1.TXT\n\\DOCUME~9.TXT\n\\DOCUM~10.TXT\n");
    seed("names", "odd-bytes",
         "caf\xc3\xa9.txt\nsemi;colon\nwith\\back\nstar*.c\nq?uery\n+plus+\n\n"
         "CAF__~1.TXT\n\\*.*\n\\?????~1.*\n");
}

// The command line as the args harness takes it: a byte that cuts index.dir when odd, then the
// arguments, NUL-separated.
std::string args(char cut, std::initializer_list<const char*> list) {
    std::string out(1, cut);
    bool first = true;
    for (const char* a : list) {
        if (!first) out += '\0';
        out += a;
        first = false;
    }
    return out;
}

void args_seeds() {
    seed("args", "find-all", args(0, {"find"}));
    seed("args", "find-criteria",
         args(0, {"find", "--path", "\\DOS", "--from", "1980-01-01", "--to=1999-12-31", "--after", "09:00",
                  "--before", "17:30", "-0", "??X.T"}));
    seed("args", "find-exact", args(0, {"find", "READ/.ME"}));
    seed("args", "find-clamped", args(0, {"find", "--from", "1980-13-45", "--before", "99:75", ".TXT"}));
    seed("args", "find-refused", args(0, {"find", "--path", "\\XYZ", "--after", "7"}));
    seed("args", "find-cut-index", args(5, {"find", "README"}));
    seed("args", "program-line", args(0, {"--drive", "x", "i", "--", "--help"}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    // Absolute: dos_start moves the working directory into the seed tree.
    fuzz_mkdir(argv[1]);
    char real[PATH_MAX];
    if (realpath(argv[1], real) == nullptr) fuzz_fail("realpath", argv[1]);
    out_dir = real;
    index_seeds();
    whole_seeds();
    criteria_seeds();
    key_seeds();
    name_seeds();
    args_seeds();
    return 0;
}
