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
#include "support.h"
#include "viewers/viewers.h"

class ViewerTest : public ::testing::Test {
  public:
    ScratchDir dir;

    void SetUp() override {
        bios_use_headless();
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        reset_console();
        detect_video_mode();
        path_header = PathFileHeader{};
        path_table = PathTable{};
        found_list = FoundList{};
        reset_viewers();
        reset_index_state();
        form.windows = window_table;
        reset_form_state();
        for (form.current_window = 0; form.current_window < WINDOW_COUNT; ++form.current_window) {
            for (form.current_field = 0; form.current_field < current_window_def().field_count;
                 ++form.current_field) {
                blank_field();
            }
        }
        form.current_field = 0;
        form.current_window = WIN_SELECTED_FILE;
    }

    // The path table holds `paths` as paths 0, 1, ...
    static void set_paths(const std::vector<std::string>& paths) {
        uint16_t at = 0;
        for (size_t k = 0; k < paths.size(); ++k) {
            path_table.offsets[k] = at;
            std::memcpy(path_table.path_text + at, paths[k].c_str(), paths[k].size() + 1);
            at = uint16_t(at + paths[k].size() + 1);
        }
        path_table.offsets[paths.size()] = at;
        path_header.path_count = uint16_t(paths.size());
        path_header.text_used = at;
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

    // Keys: '^' Up, 'v' Down, '\n' Enter, '\x1b' Esc; anything else is typed as it stands.
    static void push_keys(const std::string& keys) {
        for (char c : keys) {
            switch (c) {
                case '^':
                    bios_push_key(0x48, 0);
                    break;
                case 'v':
                    bios_push_key(0x50, 0);
                    break;
                case '\n':
                    bios_push_key(0x1C, 13);
                    break;
                case '\x1b':
                    bios_push_key(0x01, 27);
                    break;
                default: {
                    char text[2] = {c, '\0'};
                    bios_push_text(text);
                }
            }
        }
    }

    // Opens SELECTED FILE to run with `keys`; returns the window's result, or -1 when the
    // window was still waiting for a key when the script ran out.
    static int run_window(const std::string& keys) {
        push_keys(keys);
        try {
            return open_window(1);
        } catch (const BiosKeysExhausted&) {
            return -1;
        }
    }

    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static std::string message_line() { return trimmed(screen_text(0, 4, 79)); }
};
