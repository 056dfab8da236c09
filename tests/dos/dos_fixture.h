// Helpers of the DOS layer's tests: directory listings through find_first/find_next and host
// path helpers over a ScratchDir drive.
#pragma once

#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "support.h"

struct Listed {
    std::string name;
    uint8_t attribute;
    bool operator==(const Listed&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Listed& l) {
    return out << l.name << "/0x" << std::hex << int(l.attribute) << std::dec;
}

// The first 256 bytes of a file opened by its DOS name, or a marker when it cannot be read.
inline std::string read_whole(const char* dos_name) {
    int16_t h = open_file(dos_name);
    if (h < 0) return "<cannot open>";
    char buffer[256];
    int32_t n = read_file(h, buffer, sizeof buffer);
    close_file(h);
    return n < 0 ? "<read failed>" : std::string(buffer, size_t(n));
}

// Every entry a search gives, in order; `code` receives find_first's result.
inline std::vector<Listed> list(const char* pattern, uint16_t mask, int16_t* code = nullptr) {
    FindResult area{};
    set_transfer_area(&area);
    std::vector<Listed> out;
    int16_t rc = find_first(pattern, mask);
    if (code) *code = rc;
    while (rc == 0) {
        out.push_back({area.name, area.attribute});
        rc = find_next();
    }
    return out;
}

inline std::vector<std::string> names(const std::vector<Listed>& listed) {
    std::vector<std::string> out;
    for (const Listed& l : listed) out.push_back(l.name);
    return out;
}

inline std::string real_path(const std::string& p) {
    char buffer[PATH_MAX];
    return realpath(p.c_str(), buffer) ? std::string(buffer) : std::string();
}

inline std::string current_dos_dir() {
    char buffer[64];
    return get_current_directory(0, buffer) == 0 ? std::string(buffer) : std::string("<failed>");
}
