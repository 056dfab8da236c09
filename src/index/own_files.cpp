// The program's own files in the tree it indexes: index.dir, path.dir, the previous generation
// (oldidx.dir, oldpath.dir) and the image that becomes path.dir all lie in the current directory,
// and a rebuild renames and creates them there while it walks. They are never indexed in that
// directory (a listing would otherwise show files that the rebuild deletes at its end); a file
// of the same name anywhere else is indexed as any other.
#include <cstring>

#include "console/console.h"
#include "index/index.h"
#include "index/whole.h"

namespace {

constexpr const char* OWN_FILES[] = {INDEX_DIR,        PATH_DIR,       OLD_INDEX_DIR, OLD_PATH_DIR,
                                     PATH_FILE_TEMP,   WHOLE_MARK,     WHOLE_INDEX,   WHOLE_DIRS,
                                     WHOLE_INDEX_TEMP, WHOLE_DIRS_TEMP};

// Whether `name` (an 8.3 name in capitals, as a search gives it) is `own` in capitals.
bool same_name(const char* name, const char* own) {
    for (; *own != '\0'; ++name, ++own)
        if (uint8_t(*name) != to_upper(uint8_t(*own))) return false;
    return *name == '\0';
}

}  // namespace

void locate_own_directory(const char* start_path, char* out, size_t size) {
    out[0] = '\0';
    char levels[64];
    if (levels_to_current_directory(start_path, levels, sizeof levels) != 0) return;
    // Spelled as the walk spells the paths it stores: the starting path as it stands, then a
    // backslash (unless it ends with one) and the names of the levels below it.
    const size_t used = std::strlen(start_path);
    const size_t n = std::strlen(levels);
    const bool slash = n > 0 && (used == 0 || start_path[used - 1] != '\\');
    if (used + (slash ? 1 : 0) + n + 1 > size) return;
    std::memcpy(out, start_path, used);
    if (slash) out[used] = '\\';
    std::memcpy(out + used + (slash ? 1 : 0), levels, n + 1);
}

bool is_own_file(const char* name) {
    for (const char* own : OWN_FILES)
        if (same_name(name, own)) return true;
    return false;
}
