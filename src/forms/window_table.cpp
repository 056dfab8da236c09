// The four windows of DELVEX as constant data: where each box lies, its title, its fields in
// navigation order and the handler that runs it. Positions of fields are relative to the
// window's top-left corner. Linked into the program itself (see forms.h): the rows name the
// window handlers, which sit above the form machinery.
#include <iterator>

#include "config/config.h"
#include "forms/forms.h"
#include "found/found.h"
#include "search/search.h"
#include "viewers/viewers.h"

namespace {

// FIND FILES. The three command fields share one buffer and one input cell (row 18, col 40).
constexpr FieldDef find_fields[] = {
    // prompt at  prompt                           input at  len buffer               accepts
    {3, 2, " FILE NAME: ", 3, 20, 8, file_name_text, is_filename_char},           // 0
    {3, 28, ".", 3, 29, 3, extension_text, is_filename_char},                     // 1
    {5, 2, " PATH: ", 5, 12, 40, search_path_text, is_path_char},                 // 2
    {7, 2, " STARTING DATE: Month ", 7, 24, 2, start_month_text, is_digit},       // 3
    {7, 26, " Day ", 7, 31, 2, start_day_text, is_digit},                         // 4
    {7, 33, " Year ", 7, 39, 4, start_year_text, is_digit},                       // 5
    {9, 2, " ENDING DATE:   Month ", 9, 24, 2, end_month_text, is_digit},         // 6
    {9, 26, " Day ", 9, 31, 2, end_day_text, is_digit},                           // 7
    {9, 33, " Year ", 9, 39, 4, end_year_text, is_digit},                         // 8
    {11, 2, " STARTING TIME: Hour ", 11, 24, 2, start_hour_text, is_digit},       // 9
    {11, 26, " Minute ", 11, 34, 2, start_minute_text, is_digit},                 // 10
    {13, 2, " ENDING TIME:   Hour ", 13, 24, 2, end_hour_text, is_digit},         // 11
    {13, 26, " Minute ", 13, 34, 2, end_minute_text, is_digit},                   // 12
    {17, 2, " ENTER 'F' TO FIND FILES: ", 18, 40, 1, find_command_text, is_letter},    // 13
    {18, 2, " ENTER 'I' TO UPDATE INDEX: ", 18, 40, 1, find_command_text, is_letter},  // 14
    {19, 2, " ENTER 'R' TO RESET SEARCH: ", 18, 40, 1, find_command_text, is_letter},  // 15
};

// FOUND FILES: one label; the list itself is drawn by the window's handler.
constexpr FieldDef found_fields[] = {
    {18, 2, " PRESS <RETURN> TO SELECT MARKED FILE  ", 4, 53, 0, label_text, is_printable},  // 0
};

// SELECTED FILE: the handler reads every key itself; only field 0 has an input cell.
constexpr FieldDef selected_fields[] = {
    {4, 2, " ENTER 'A' TO ADD SELECTED FILE TO PROGRAM LIST: ", 4, 56, 1, add_command_text,
     is_printable},                                                                             // 0
    {5, 2, " ENTER 'D' TO DELETE SELECTED FILE FROM PROGRAM LIST ", 5, 50, 0, label_text,
     is_printable},                                                                             // 1
    {7, 2, " PROGRAMS: ", 4, 53, 0, label_text, is_printable},                                  // 2
    {16, 1, " PRESS <RETURN> TO VIEW SELECTED FILE WITH SELECTED PROGRAM ", 4, 53, 0, label_text,
     is_printable},                                                                             // 3
};

// CONFIGURATION.
constexpr FieldDef configuration_fields[] = {
    {3, 2, " ENTER 'C' FOR COLOR OR 'M' FOR MONOCHROME: ", 3, 46, 1, scheme_text, is_letter},  // 0
    {5, 2, " STARTING PATH: ", 5, 19, 40, starting_path_text, is_path_char},                   // 1
    {7, 2, " ENTER 'S' TO SAVE CONFIGURATION: ", 7, 36, 1, save_command_text, is_letter},       // 2
};

static_assert(std::size(find_fields) == 16);
static_assert(std::size(found_fields) == 1);
static_assert(std::size(selected_fields) == 4);
static_assert(std::size(configuration_fields) == 3);

template <auto& fields>
constexpr int16_t count_of = static_cast<int16_t>(std::size(fields));

}  // namespace

const WindowDef window_table[WINDOW_COUNT] = {
    // title                top left width height field_count                  fields  handler
    {" FIND FILES ", 2, 3, 55, 21, count_of<find_fields>, find_fields, find_files_handler},  // 0
    {" FOUND FILES ", 3, 5, 70, 20, count_of<found_fields>, found_fields, found_files_handler},  // 1
    {" SELECTED FILE ", 4, 7, 63, 18, count_of<selected_fields>, selected_fields,
     selected_file_handler},  // 2
    {" CONFIGURATION ", 5, 9, 63, 10, count_of<configuration_fields>, configuration_fields,
     configuration_handler},  // 3
};
