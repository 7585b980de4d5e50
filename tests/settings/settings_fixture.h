// The fixture of the per-device settings tests: a fresh settings state, no injected write
// faults, and an empty folder for the settings file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config_store.h"
#include "config_store_internal.h"
#include "device_settings.h"
#include "test_support.h"

namespace settings_test {

class Settings : public ::testing::Test {
  protected:
    void SetUp() override { settings_reset_for_testing(); }
    void TearDown() override {
        settings_reset_for_testing();
        set_save_failure_handler(nullptr);
        config_inject_write_fault_for_testing(ConfigWriteFault::None);
    }
    // Loads the text as the settings file.
    void load(const std::string& text) {
        vek_test::write_file(path, text);
        ASSERT_TRUE(load_settings(path.c_str())) << config_error_message(settings_store());
    }
    std::vector<std::string> folder_files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A save as the window makes it, with what it reported to the handler and on stderr.
    struct SaveOutcome {
        bool ok = false;
        std::vector<std::string> reports;
        std::string said;
    };
    SaveOutcome save_and_listen() {
        SaveOutcome o;
        set_save_failure_handler([&o](const std::string& m) { o.reports.push_back(m); });
        ::testing::internal::CaptureStderr();
        o.ok = save_settings();
        o.said = ::testing::internal::GetCapturedStderr();
        set_save_failure_handler(nullptr);
        return o;
    }
    vek_test::TempDir dir;
    std::string path = dir.file("vekmonitor.conf");
};

}  // namespace settings_test
