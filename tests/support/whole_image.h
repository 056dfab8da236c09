// Test helper: the bytes of an extended directory file (wholedir.dir) for a list of directories,
// and installing such a table in whole_state, so window tests can show hits of the whole-tree
// index without a rebuild. Header-only; links into binaries that have the index library.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "index/whole.h"

// Directories 1.. as (parent, name); directory 0 is the starting directory `start`.
inline std::string whole_directory_image(const std::vector<std::pair<uint32_t, std::string>>& dirs,
                                         uint32_t records = 0, const std::string& start = "\\",
                                         uint32_t generation = 1, uint32_t check = 0) {
    WholeHeader h{};
    std::memcpy(h.magic, WHOLE_DIRS_MAGIC, 8);
    h.version = WHOLE_VERSION;
    h.header_size = sizeof h;
    h.generation = generation;
    h.directory_count = uint32_t(dirs.size() + 1);
    h.record_count = records;
    h.classic_check = check;
    h.start_length = uint8_t(start.size());
    std::memcpy(h.start_path, start.data(), start.size());
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    WholeDirectory root{WHOLE_NO_DIRECTORY, {}};
    out.append(reinterpret_cast<const char*>(&root), sizeof root);
    for (const auto& [parent, name] : dirs) {
        WholeDirectory d{parent, {}};
        std::memcpy(d.name, name.data(), std::min(name.size(), sizeof d.name));
        out.append(reinterpret_cast<const char*>(&d), sizeof d);
    }
    return out;
}

// The same table installed in whole_state as a search leaves it.
inline void install_whole_directories(const std::vector<std::pair<uint32_t, std::string>>& dirs) {
    std::string image = whole_directory_image(dirs);
    parse_whole_directories(reinterpret_cast<const unsigned char*>(image.data()), image.size(), 0);
}

// A chain of `levels` directories LEVEL00\LEVEL01\..., each the parent of the next.
inline std::vector<std::pair<uint32_t, std::string>> whole_chain(int levels) {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (int i = 0; i < levels; ++i) {
        std::string name = std::to_string(100 + i % 100).substr(1);
        out.push_back({uint32_t(i), "LEVEL" + name});
    }
    return out;
}
