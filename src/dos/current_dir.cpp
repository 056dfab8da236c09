// The current drive and directory of drive C:. The DOS current directory is kept as its
// canonical 8.3 names, and the host working directory follows it, so a child program starts in
// it.
#include <cstring>

#include "dos/dos_internal.h"

int16_t get_current_drive() {
    return 2;
}

namespace {

// The names of the current directory's levels from `from` down, joined by backslashes into `out`
// of `size` bytes. 0, or -1 (and "") when they do not fit.
int16_t join_levels(int from, char* out, size_t size) {
    size_t used = 0;
    out[0] = '\0';
    for (int i = from; i < dos.current_depth; ++i) {
        const size_t n = std::strlen(dos.current[i]);
        const size_t slash = i > from ? 1 : 0;
        if (used + slash + n + 1 > size) {
            out[0] = '\0';
            return -1;
        }
        if (slash) out[used++] = '\\';
        std::memcpy(out + used, dos.current[i], n + 1);
        used += n;
    }
    return 0;
}

}  // namespace

int16_t get_current_directory(int16_t drive, char* buffer) {
    if (buffer == nullptr || (drive != 0 && drive != 3)) return -1;
    return join_levels(0, buffer, CURRENT_DIR_MAX + 1);
}

int16_t levels_to_current_directory(const char* text, char* out, size_t size) {
    out[0] = '\0';
    DosPath path;
    if (dos_parse_path(text, &path) != 0) return -1;
    char forms[PATH_COMPONENTS][11];
    const int depth = dos_fold_path(path, path.count, forms);
    if (depth < 0 || depth > dos.current_depth) return -1;
    for (int i = 0; i < depth; ++i) {
        char here[11];
        if (dos_name_to_11(dos.current[i], std::strlen(dos.current[i]), here, false) != 0 ||
            std::memcmp(here, forms[i], 11) != 0)
            return -1;
    }
    return join_levels(depth, out, size);
}

int16_t change_directory(const char* text) {
    DosPath path;
    if (dos_parse_path(text, &path) != 0) return -1;
    if (path.count == 0 && !path.absolute) return -1;  // "" or "C:" names no directory
    WalkResult walk;
    if (dos_walk(path, false, &walk) != 0) return -1;
    int length = 0;
    for (int i = 0; i < walk.depth; ++i) length += (i > 0 ? 1 : 0) + int(std::strlen(walk.names[i]));
    int rc = -1;
    if (length <= CURRENT_DIR_MAX) rc = dos_host.change_dir(walk.fd) == 0 ? 0 : dos_host_failed();
    dos_host.close(walk.fd);
    if (rc != 0) return -1;
    dos.current_depth = walk.depth;
    std::memcpy(dos.current, walk.names, sizeof dos.current);
    dos.current_known = true;
    dos.current_id = {walk.device, walk.inode};
    return 0;
}
