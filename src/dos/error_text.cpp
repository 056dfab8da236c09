// The host's own words for an error number (dos_last_errno), for messages that name the cause
// of a failure: a full disk, a permission, an I/O error, no locks.
#include <cstring>

#include "dos/dos.h"

const char* dos_error_text(int error) {
    return std::strerror(error);
}
