// Compiled, not run: a field entry is made from its buffer, so a field longer than its buffer
// or a default longer than its field must not build. Built once as it stands (it must compile)
// and once with each of the faults switched on (each must be refused).
#include "forms/field_table.h"

#if defined(LENGTH_LONGER_THAN_BUFFER)
constexpr FieldDef wrong = {3, 2, " FILE NAME: ", 3, 20, 12, file_name_text, is_filename_char};
#elif defined(DEFAULT_LONGER_THAN_FIELD)
constexpr FieldDef wrong = {7, 2, " STARTING DATE: Month ", 7, 24, start_month_text, is_digit, {"019"}};
#else
constexpr FieldDef right = {3, 2, " FILE NAME: ", 3, 20, file_name_text, is_filename_char};
static_assert(right.length == sizeof file_name_text - 1 && right.buffer == file_name_text);
static_assert(find_fields[2].length == 40 && find_fields[13].length == 1 && found_fields[0].length == 0);
#endif
