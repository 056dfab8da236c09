// The program DELVEX: installs the constant window table and the search from the shell, and runs
// the program.
#include "forms/forms.h"
#include "search/search.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    form.windows = window_table;
    shell_find = find_from_shell;
    return program_entry(argc, argv);
}
