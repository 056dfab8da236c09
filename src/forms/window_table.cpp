// The four windows of DELVEX as constant data: where each box lies, its title, its fields in
// navigation order (forms/field_table.h) and the handler that runs it. Linked into the program
// itself (see forms.h): the rows name the window handlers, which sit above the form machinery.
#include <iterator>

#include "config/config.h"
#include "forms/forms.h"
#include "found/found.h"
#include "search/search.h"
#include "viewers/viewers.h"

namespace {

// A window's field count is its table's size, so a field added to a table is counted here.
template <auto& fields>
constexpr int16_t count_of = static_cast<int16_t>(std::size(fields));

}  // namespace

const WindowDef window_table[] = {
    // title                top left width height field_count                  fields  handler
    {" FIND FILES ", 2, 3, 55, 21, count_of<find_fields>, find_fields, find_files_handler},      // 0
    {" FOUND FILES ", 3, 5, 70, 20, count_of<found_fields>, found_fields, found_files_handler},  // 1
    {" SELECTED FILE ", 4, 7, 63, 18, count_of<selected_fields>, selected_fields,
     selected_file_handler},  // 2
    {" CONFIGURATION ", 5, 9, 63, 10, count_of<configuration_fields>, configuration_fields,
     configuration_handler},  // 3
};
static_assert(std::size(window_table) == WINDOW_COUNT);
