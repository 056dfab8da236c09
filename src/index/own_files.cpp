// The program's own files in the tree it indexes: index.dir, path.dir, the previous generation
// (oldidx.dir, oldpath.dir) and the image that becomes path.dir all lie in the current directory,
// and a rebuild renames and creates them there while it walks. They are never indexed in that
// directory (a listing would otherwise show files that the rebuild deletes at its end); a file
// of the same name anywhere else is indexed as any other.
#include <cstring>

#include "console/console.h"
#include "index/index.h"

namespace {

constexpr int PATH_COMPONENTS_MAX = 64;  // more than a 63-character current directory has
constexpr const char* OWN_FILES[] = {INDEX_DIR, PATH_DIR, OLD_INDEX_DIR, OLD_PATH_DIR, PATH_FILE_TEMP};

char upper(char c) {
    return char(to_upper(uint8_t(c)));
}

// Whether `name` (an 8.3 name in capitals, as a search gives it) is `own` in capitals.
bool same_name(const char* name, const char* own) {
    for (; *own != '\0'; ++name, ++own)
        if (*name != upper(*own)) return false;
    return *name == '\0';
}

// The DOS path `text` as a list of components in capitals, relative paths taken from `current`
// (the current directory without its leading backslash), "." dropped and ".." going up but
// never above the root. Returns the count, or -1 when it does not fit.
int split_canonical(const char* text, const char* current, char parts[][13], int room) {
    int count = 0;
    auto add = [&](const char* from, size_t n) {
        if (n == 0 || (n == 1 && from[0] == '.')) return true;
        if (n == 2 && from[0] == '.' && from[1] == '.') {
            if (count > 0) --count;
            return true;
        }
        if (n > 12 || count >= room) return false;
        for (size_t i = 0; i < n; ++i) parts[count][i] = upper(from[i]);
        parts[count][n] = '\0';
        ++count;
        return true;
    };
    auto add_all = [&](const char* p) {
        while (*p != '\0') {
            size_t n = std::strcspn(p, "\\/");
            if (!add(p, n)) return false;
            p += n;
            while (*p == '\\' || *p == '/') ++p;
        }
        return true;
    };
    if ((text[0] == 'C' || text[0] == 'c') && text[1] == ':') text += 2;
    if (text[0] != '\\' && text[0] != '/' && !add_all(current)) return -1;
    return add_all(text) ? count : -1;
}

}  // namespace

void locate_own_directory(const char* start_path, char* out, size_t size) {
    out[0] = '\0';
    char current[64];
    if (get_current_directory(0, current) != 0) return;
    char start[PATH_COMPONENTS_MAX][13];
    char here[PATH_COMPONENTS_MAX][13];
    int start_count = split_canonical(start_path, current, start, PATH_COMPONENTS_MAX);
    int here_count = split_canonical(current, "", here, PATH_COMPONENTS_MAX);
    if (start_count < 0 || here_count < start_count) return;
    for (int i = 0; i < start_count; ++i)
        if (std::strcmp(start[i], here[i]) != 0) return;  // the current directory is outside the walk
    // Spelled as the walk spells the paths it stores: the starting path as it stands, then a
    // backslash (unless it ends with one) and a name for every level below it.
    size_t used = std::strlen(start_path);
    if (used + 1 > size) return;
    std::memcpy(out, start_path, used + 1);
    for (int i = start_count; i < here_count; ++i) {
        size_t n = std::strlen(here[i]);
        bool slash = used == 0 || out[used - 1] != '\\';
        if (used + (slash ? 1 : 0) + n + 1 > size) {
            out[0] = '\0';
            return;
        }
        if (slash) out[used++] = '\\';
        std::memcpy(out + used, here[i], n + 1);
        used += n;
    }
}

bool is_own_file(const char* name) {
    for (const char* own : OWN_FILES)
        if (same_name(name, own)) return true;
    return false;
}
