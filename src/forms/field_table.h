// The fields of the four windows as constant data, with the buffers they edit: each buffer is
// sized for its field's characters and a NUL, and each field entry takes its buffer (which
// gives the field's length) and its default. Handlers and the search reach a field's text by
// the buffer's name or through its entry here.
#pragma once

#include "forms/field_def.h"
#include "forms/text.h"

// ---- Field buffers -------------------------------------------------------------------------------
// FIND FILES
inline char file_name_text[8 + 1];
inline char extension_text[3 + 1];
inline char search_path_text[40 + 1];
inline char start_month_text[2 + 1];
inline char start_day_text[2 + 1];
inline char start_year_text[4 + 1];
inline char end_month_text[2 + 1];
inline char end_day_text[2 + 1];
inline char end_year_text[4 + 1];
inline char start_hour_text[2 + 1];
inline char start_minute_text[2 + 1];
inline char end_hour_text[2 + 1];
inline char end_minute_text[2 + 1];
inline char find_command_text[1 + 1];  // the one cell of the three command fields
// SELECTED FILE
inline char add_command_text[1 + 1];
// CONFIGURATION
inline char scheme_text[1 + 1];
inline char starting_path_text[40 + 1];
inline char save_command_text[1 + 1];
// Shared by every label field (length 0); always the empty text.
inline char label_text[1];

// ---- Field tables, in navigation order ------------------------------------------------------------
// FIND FILES. The three command fields share one buffer and one input cell (row 18, col 40).
// The defaults are those that start-up and the RESET command write after blanking the fields.
inline constexpr FieldDef find_fields[] = {
    // prompt at  prompt                             input at  buffer           accepts   default
    {3, 2, " FILE NAME: ", 3, 20, file_name_text, is_filename_char},                            // 0
    {3, 28, ".", 3, 29, extension_text, is_filename_char},                                      // 1
    {5, 2, " PATH: ", 5, 12, search_path_text, is_path_char, {"\\"}},                           // 2
    {7, 2, " STARTING DATE: Month ", 7, 24, start_month_text, is_digit, {"01"}},                // 3
    {7, 26, " Day ", 7, 31, start_day_text, is_digit, {"01"}},                                  // 4
    {7, 33, " Year ", 7, 39, start_year_text, is_digit, {"1980"}},                              // 5
    {9, 2, " ENDING DATE:   Month ", 9, 24, end_month_text, is_digit, {nullptr, today_month}},  // 6
    {9, 26, " Day ", 9, 31, end_day_text, is_digit, {nullptr, today_day}},                      // 7
    {9, 33, " Year ", 9, 39, end_year_text, is_digit, {nullptr, today_year}},                   // 8
    {11, 2, " STARTING TIME: Hour ", 11, 24, start_hour_text, is_digit, {"00"}},                // 9
    {11, 26, " Minute ", 11, 34, start_minute_text, is_digit, {"00"}},                          // 10
    {13, 2, " ENDING TIME:   Hour ", 13, 24, end_hour_text, is_digit, {"24"}},                  // 11
    {13, 26, " Minute ", 13, 34, end_minute_text, is_digit, {"00"}},                            // 12
    {17, 2, " ENTER 'F' TO FIND FILES: ", 18, 40, find_command_text, is_letter},                // 13
    {18, 2, " ENTER 'I' TO UPDATE INDEX: ", 18, 40, find_command_text, is_letter},              // 14
    {19, 2, " ENTER 'R' TO RESET SEARCH: ", 18, 40, find_command_text, is_letter},              // 15
};

// FOUND FILES: one label; the list itself is drawn by the window's handler.
inline constexpr FieldDef found_fields[] = {
    {18, 2, " PRESS <RETURN> TO SELECT MARKED FILE  ", 4, 53, label_text, is_printable},  // 0
};

// SELECTED FILE: the handler reads every key itself; only field 0 has an input cell.
inline constexpr FieldDef selected_fields[] = {
    {4, 2, " ENTER 'A' TO ADD SELECTED FILE TO PROGRAM LIST: ", 4, 56, add_command_text, is_printable},  // 0
    {5, 2, " ENTER 'D' TO DELETE SELECTED FILE FROM PROGRAM LIST ", 5, 50, label_text, is_printable},    // 1
    {7, 2, " PROGRAMS: ", 4, 53, label_text, is_printable},                                              // 2
    {16, 1, " PRESS <RETURN> TO VIEW SELECTED FILE WITH SELECTED PROGRAM ", 4, 53, label_text,
     is_printable},  // 3
};

// CONFIGURATION: its fields are filled from path.dir, not from defaults.
inline constexpr FieldDef configuration_fields[] = {
    {3, 2, " ENTER 'C' FOR COLOR OR 'M' FOR MONOCHROME: ", 3, 46, scheme_text, is_letter},  // 0
    {5, 2, " STARTING PATH: ", 5, 19, starting_path_text, is_path_char},                    // 1
    {7, 2, " ENTER 'S' TO SAVE CONFIGURATION: ", 7, 36, save_command_text, is_letter},      // 2
};
