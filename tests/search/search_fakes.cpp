// Stand-ins for the SELECTED FILE and CONFIGURATION handlers that the real window table names,
// so the search tests link without the libraries above them.
#include "config/config.h"
#include "search_fixture.h"
#include "viewers/viewers.h"

int selected_file_runs = 0;
int configuration_runs = 0;

KeyCode selected_file_handler() {
    ++selected_file_runs;
    return KEY_ESC;
}
KeyCode configuration_handler() {
    ++configuration_runs;
    return KEY_ESC;
}
