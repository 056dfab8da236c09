// The whole-tree files as a rebuild writes them, written by a test from its own records and
// directory table, with the classic pair beside them holding the root alone.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "index/whole.h"
#include "search_fixture.h"

// The whole-tree index, written as its rebuild writes it: the directory table (directory 0 the
// root, directory d a child of d / 3 named D followed by d), the records with their directory
// numbers, the classic pair beside it holding the root alone.
inline std::vector<WholeDirectory> whole_directories;
inline std::string whole_path_of(const IndexRecord& r) {
    const uint32_t d = whole_directory_of(r);
    if (d >= whole_directories.size()) return "";
    std::string path;
    for (uint32_t at = d; at != 0; at = whole_directories[at].parent)
        path = "\\" + std::string(whole_directories[at].name, strnlen(whole_directories[at].name, 12)) + path;
    return path.empty() ? "\\" : path;
}

inline void write_whole(const ScratchDir& dir, const std::vector<IndexRecord>& records, uint32_t generation) {
    set_paths({"\\"});
    path_header.record_count = 0;
    PathFileHeader header = path_header;
    std::string image(PATH_FILE_SIZE, '\0');
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + 20, path_table.offsets, sizeof path_table.offsets);
    std::memcpy(image.data() + 1044, path_table.path_text, sizeof path_table.path_text);
    dir.write("path.dir", image);
    dir.write("index.dir", "");
    WholeHeader h{};
    std::memcpy(h.magic, WHOLE_DIRS_MAGIC, sizeof h.magic);
    h.version = WHOLE_VERSION;
    h.header_size = sizeof h;
    h.generation = generation;
    h.directory_count = uint32_t(whole_directories.size());
    h.record_count = uint32_t(records.size());
    h.classic_check = classic_pair_check();
    h.start_length = 1;
    h.start_path[0] = '\\';
    std::string dirs(reinterpret_cast<const char*>(&h), sizeof h);
    dirs.append(reinterpret_cast<const char*>(whole_directories.data()),
                whole_directories.size() * sizeof(WholeDirectory));
    dir.write("wholedir.dir", dirs);
    WholeHeader r{};
    std::memcpy(r.magic, WHOLE_INDEX_MAGIC, sizeof r.magic);
    r.version = WHOLE_VERSION;
    r.header_size = sizeof r;
    r.generation = generation;
    std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
    bytes.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(IndexRecord));
    dir.write("wholeidx.dir", bytes);
    dir.write("whole.dir", "");
}

// Directories 0..count-1 as whole_path_of describes them.
inline void make_whole_directories(uint32_t count) {
    whole_directories.assign(count, WholeDirectory{});
    whole_directories[0].parent = WHOLE_NO_DIRECTORY;
    for (uint32_t d = 1; d < count; ++d) {
        whole_directories[d].parent = d / 3;
        std::snprintf(whole_directories[d].name, sizeof whole_directories[d].name, "D%u", unsigned(d));
    }
}
