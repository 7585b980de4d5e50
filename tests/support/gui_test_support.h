// Helpers for in-process GUI tests: a wx application is running (gui_test_main.cpp) on
// the Xvfb display named by DISPLAY, and a failed wx debug check fails the current test.
#pragma once

#include <chrono>
#include <functional>

namespace vek_test {

// Dispatches pending GUI events (timers included) until cond() is true or the time is
// up; returns cond()'s last value. Never sleeps a fixed time.
bool pump_until(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Dispatches what is pending now (including idle events and deferred destruction).
void pump_pending();

}  // namespace vek_test
