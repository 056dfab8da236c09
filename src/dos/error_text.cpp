// The host's text for an error number kept beside a DOS result (dos_last_errno), for messages
// that say why an operation failed: a full disk, a read-only file system, an I/O error.
#include <string.h>

#include "dos/dos.h"

const char* dos_error_text(int error) {
    // The description alone, the same in every locale, and safe from any thread.
    const char* text = strerrordesc_np(error);
    return text != nullptr ? text : "Unknown error";
}
