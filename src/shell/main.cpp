// The program DELVEX: installs the constant window table and the search from the shell, and runs
// the program, on a stack large enough for it.
#include "dos/dos.h"
#include "forms/forms.h"
#include "search/search.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    form.windows = window_table;
    shell_find = find_from_shell;
    return dos_run_program(program_entry, argc, argv);
}
