// Shared fixture of the viewer tests: a scratch drive, the headless screen and keyboard, the
// real window table with SELECTED FILE current, and helpers that set up the found list and the
// program list and run the window until its scripted keys are used up.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "program_state.h"
#include "support.h"
#include "viewers/viewers.h"

class ViewerTest : public ::testing::Test {
  public:
    ScratchDir dir;

    void SetUp() override {
        ASSERT_EQ(reset_program_state(window_table, dir.path.c_str()), 0);
        reset_viewers();
        form.current_window = WIN_SELECTED_FILE;
    }

    // One hit in the found list, marked: `name` (up to 13 bytes, no NUL needed) in path `path_index`.
    static void set_hit(const std::string& name, uint16_t path_index) {
        IndexRecord r{};
        std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name));
        r.attribute = ATTR_ARCHIVE;
        r.path_index = path_index;
        found_list.records[0] = r;
        found_list.count = 1;
        found_list.top = 0;
        found_list.cursor = 0;
    }

    static void set_programs(const std::vector<std::string>& programs) {
        for (size_t k = 0; k < programs.size(); ++k) {
            std::memcpy(program_slot(int(k)), programs[k].c_str(), programs[k].size() + 1);
        }
        path_header.program_count = uint16_t(programs.size());
    }
    static std::vector<std::string> programs() {
        std::vector<std::string> out;
        for (int k = 0; k < path_header.program_count; ++k) out.emplace_back(program_slot(k));
        return out;
    }

    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static std::string message_line() { return trimmed(screen_text(0, 4, 79)); }
};
