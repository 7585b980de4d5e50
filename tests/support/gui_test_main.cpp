// main() of the GUI test programs: starts a wx application without entering its main
// loop, routes wx debug checks to the test log as failures, runs the tests.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <cstdio>
#include <thread>

#include "gui_test_support.h"

namespace {

class TestApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

void assert_handler(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
    std::fprintf(stderr, "wx check failed: %s:%d %s: %s %s\n", file.utf8_str().data(), line,
                 func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
    ADD_FAILURE() << "wx check failed at " << file.utf8_str().data() << ":" << line << ": "
                  << cond.utf8_str().data() << " " << msg.utf8_str().data();
}

}  // namespace

namespace vek_test {

void pump_pending() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    for (int i = 0; i < 50; ++i) {
        if (loop != nullptr) {
            while (loop->Pending()) loop->Dispatch();
        }
        wxTheApp->ProcessPendingEvents();
        if (loop == nullptr || !loop->Pending()) break;
    }
    if (wxTheApp != nullptr) wxTheApp->ProcessIdle();
}

bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        pump_pending();
        wxMilliSleep(2);
    }
    return true;
}

}  // namespace vek_test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no display.
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    wxSetAssertHandler(assert_handler);
    wxApp::SetInstance(new TestApp());
    int wx_argc = 1;
    char* wx_argv[] = {argv[0], nullptr};
    if (!wxEntryStart(wx_argc, wx_argv)) {
        std::fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxTheApp->SetExitOnFrameDelete(false);
    int result = 0;
    {
        // An active event loop object lets timers, Yield and modal loops work outside
        // MainLoop.
        wxEventLoop loop;
        wxEventLoopActivator activate(&loop);
        result = RUN_ALL_TESTS();
    }
    wxEntryCleanup();
    return result;
}
