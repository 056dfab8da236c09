// A fresh headless screen, console and form state over the real window table with fake
// handlers, every field blanked; and helpers that write and read field texts with '*' standing
// for FILL_CHAR.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bios/bios.h"
#include "fake_handlers.h"
#include "forms/forms.h"
#include "index/files.h"
#include "support.h"

class FormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bios_use_headless();
        path_header = PathFileHeader{};
        reset_console();
        detect_video_mode();
        form.windows = window_table;
        reset_form_state();
        fake_handlers.reset();
        for (form.current_window = 0; form.current_window < WINDOW_COUNT; ++form.current_window) {
            for (form.current_field = 0; form.current_field < current_window_def().field_count;
                 ++form.current_field) {
                blank_field();
            }
        }
        reset_form_state();
    }
};
