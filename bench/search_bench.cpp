// Times search_index over a full index of 65,535 records in a scratch drive: once with only a
// file name to look for, once with every criterion set. Each search is run many times and the
// best and the median time are printed with the targets (a full scan under 2 ms; every
// criterion at most 1.2 times the name-only search). The bytes sent to the terminal for list
// moves are measured by bench/search_bytes.sh.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "console/console.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "search/search.h"
#include "shell/shell.h"

namespace {

constexpr int RECORDS = 65535;
// Must stay at most 100, since the directory names carry two digits, and below PATH_MAX_COUNT,
// because write_index stores one offset more than there are paths.
constexpr int PATHS = 64;
constexpr int ROUNDS = 300;

// A failed open or a short write ends the program with status 2, so no search is timed over a
// partial index.
void write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::fclose(f);
}

// path.dir with "\" and \D01..\D63, index.dir with RECORDS files spread over them, over the
// years 1980..2025 and the hours of the day, under a few name shapes.
void write_index(const std::string& root) {
    std::vector<char> image(PATH_FILE_SIZE, 0);
    PathFileHeader header{};
    header.path_count = PATHS;
    header.record_count = RECORDS;
    uint16_t offsets[PATH_MAX_COUNT] = {};
    char text[PATH_TEXT_SIZE] = {};
    uint16_t at = 0;
    // The paths lie end to end, each with its NUL: "\" takes 2 bytes, so \D01 starts at 2, and at
    // 5 bytes each \D02 starts at 7 and the text ends at 317.
    for (int k = 0; k < PATHS; ++k) {
        char path[8];
        if (k == 0) {
            std::strcpy(path, "\\");
        } else {
            std::snprintf(path, sizeof(path), "\\D%02d", k);
        }
        offsets[k] = at;
        std::strcpy(text + at, path);
        at = uint16_t(at + std::strlen(path) + 1);
    }
    // One extra offset marks the end of the last path, the same value as text_used.
    offsets[PATHS] = at;
    header.text_used = at;
    std::memcpy(image.data(), &header, sizeof(header));
    // The offset table starts at byte 20 and the text at byte 1044, leaving 1024 bytes for
    // two-byte offsets. Bytes not copied over stay zero.
    std::memcpy(image.data() + 20, offsets, sizeof(offsets));
    std::memcpy(image.data() + 1044, text, sizeof(text));
    write_file(root + "/path.dir", image.data(), image.size());

    static const char* const extensions[] = {"TXT", "DOC", "EXE", "COM", "DAT", "BAK", "C", "H"};
    std::vector<IndexRecord> records(RECORDS);
    for (int i = 0; i < RECORDS; ++i) {
        IndexRecord& r = records[size_t(i)];
        if (i % 29 == 0) {
            std::snprintf(r.name, sizeof(r.name), "DIR%05d", i);
            r.attribute = ATTR_DIRECTORY;
        } else {
            // Record 10000 becomes FL10000.TXT: it is no multiple of 29 or 3, and 10000 % 8 is 0.
            std::snprintf(r.name, sizeof(r.name), "%s%05d.%s", i % 3 ? "FL" : "RP", i, extensions[i % 8]);
            r.attribute = ATTR_ARCHIVE;
        }
        // Days stop at 28 so that every month has them.
        int year = 1980 + i % 46, month = 1 + i % 12, day = 1 + i % 28;
        int hour = i % 24, minute = (i / 24) % 60, second = i % 60;
        // Packed DOS form: years since 1980 from bit 9, month from bit 5, day below. Record 10000
        // is 5 May 1998, (18 << 9) | (5 << 5) | 5 = 9381. The time keeps seconds halved, as five
        // bits cannot hold 59.
        r.date = uint16_t(((year - 1980) << 9) | (month << 5) | day);
        r.time = uint16_t((hour << 11) | (minute << 5) | (second / 2));
        r.size = uint32_t(i) * 37u;
        r.path_index = uint16_t(i % PATHS);
    }
    write_file(root + "/index.dir", records.data(), records.size() * sizeof(IndexRecord));
}

// The buffer needs length + 1 bytes. "FL1" at length 8 gives FL1 and five FILL_CHARs, then the
// NUL; longer text is cut, and empty text gives a field of fill alone.
void set_field(char* buffer, int length, const char* text) {
    int n = int(std::strlen(text));
    for (int i = 0; i < length; ++i) buffer[i] = i < n ? text[i] : FILL_CHAR;
    buffer[length] = '\0';
}

void defaults() {
    form.current_window = WIN_FIND_FILES;
    set_field(file_name_text, 8, "");
    set_field(extension_text, 3, "");
    set_field(search_path_text, 40, "");
    set_find_defaults();
}

void name_only() {
    defaults();
    set_field(file_name_text, 8, "FL1");
}

// Keeps the file name of name_only, so the two timings differ by the added criteria.
void every_criterion() {
    defaults();
    set_field(file_name_text, 8, "FL1");
    set_field(extension_text, 3, "T");
    set_field(search_path_text, 40, "\\D1");
    set_field(start_month_text, 2, "03");
    set_field(start_day_text, 2, "15");
    set_field(start_year_text, 4, "1985");
    set_field(end_month_text, 2, "10");
    set_field(end_day_text, 2, "20");
    set_field(end_year_text, 4, "2020");
    set_field(start_hour_text, 2, "06");
    set_field(start_minute_text, 2, "30");
    set_field(end_hour_text, 2, "20");
    set_field(end_minute_text, 2, "15");
}

struct Timing {
    double best_ms;
    double median_ms;
    unsigned hits;
};

// The form is set up again before each round, outside the timed span. The hits are those of the
// last round, which stand for all because the criteria do not change.
Timing time_search(void (*set_up)()) {
    std::vector<double> times;
    unsigned hits = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        set_up();
        auto start = std::chrono::steady_clock::now();
        search_index();
        auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        hits = found_list.count;
    }
    std::sort(times.begin(), times.end());
    // With 300 rounds this is element 150, the upper of the two middle times.
    return {times.front(), times[times.size() / 2], hits};
}

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir_template[] = "/tmp/delvex-search-bench-XXXXXX";
    if (!mkdtemp(dir_template)) {
        std::perror("mkdtemp");
        return 2;
    }
    std::string root = dir_template;
    write_index(root);

    bios_use_headless();
    reset_console();
    if (dos_start(root.c_str()) != 0) return 2;
    // No record is dated later than this, as the years written end at 2025 and the days at 28.
    dos_fix_date(2025, 12, 31);
    if (load_path_file() < 0) return 2;

    Timing name = time_search(name_only);
    Timing every = time_search(every_criterion);
    // Removed only after both timings, since the searches run over the index.dir in it.
    std::filesystem::remove_all(root);

    double ratio = every.median_ms / name.median_ms;
    std::printf("records: %d in %d paths, %d rounds each\n", RECORDS, PATHS, ROUNDS);
    std::printf("name only:       best %.3f ms, median %.3f ms, %u hits  (target < 2 ms) %s\n", name.best_ms,
                name.median_ms, name.hits, name.median_ms < 2.0 ? "ok" : "MISSED");
    std::printf("every criterion: best %.3f ms, median %.3f ms, %u hits\n", every.best_ms, every.median_ms,
                every.hits);
    std::printf("every / name only (medians): %.2fx (target at most 1.20) %s\n", ratio,
                ratio <= 1.2 ? "ok" : "MISSED");
    // A missed target is only printed; the exit status stays 0.
    return 0;
}
