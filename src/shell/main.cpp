// The program DELVEX: installs the constant window table and runs the program.
#include "forms/forms.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    form.windows = window_table;
    return program_entry(argc, argv);
}
