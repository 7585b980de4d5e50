// Whether a display can be opened, decided before the toolkit starts, from the variables
// the toolkit itself reads. The test runs under an X server (DISPLAY); a listening Unix
// socket stands in for a Wayland compositor (the check only connects).
#include "display_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "test_support.h"

namespace {

// Sets (or, with nullopt, removes) environment variables for its lifetime.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
            Set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved) Set(name, value);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved;
};

// A Unix socket that accepts connections at the path while it lives.
class ListeningSocket {
  public:
    explicit ListeningSocket(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(fd, 4) == 0;
    }
    ~ListeningSocket() {
        if (fd >= 0) close(fd);
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    bool ok = false;

  private:
    int fd = -1;
};

constexpr const char* kXServer = "<the test's X server>";

struct DisplayCase {
    const char* name;
    const char* display;          // DISPLAY, kXServer, or null: unset
    const char* wayland_display;  // WAYLAND_DISPLAY ("compositor" is listening), null: unset
    const char* backend;          // GDK_BACKEND, null: unset
    const char* problem;          // "" when a display opens
};

void PrintTo(const DisplayCase& c, std::ostream* out) { *out << c.name; }

class DisplayCheckTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheckTest, TellsWhetherTheToolkitCanOpenADisplay) {
    const DisplayCase& c = GetParam();
    const char* x_server = std::getenv("DISPLAY");
    if (x_server == nullptr || *x_server == '\0') GTEST_SKIP() << "needs an X server (Xvfb)";
    vek_test::TempDir runtime;
    ListeningSocket compositor(runtime.file("compositor"));
    ASSERT_TRUE(compositor.ok);

    auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    const ScopedEnvironment environment({
        {"DISPLAY",
         c.display == kXServer ? std::optional<std::string>(x_server) : value(c.display)},
        {"WAYLAND_DISPLAY", value(c.wayland_display)},
        {"WAYLAND_SOCKET", std::nullopt},
        {"GDK_BACKEND", value(c.backend)},
        {"XDG_RUNTIME_DIR", runtime.path().string()},
    });
    EXPECT_EQ(VekDisplayCheck().Problem(), c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayCheckTest,
    testing::Values(
        DisplayCase{"x_server", kXServer, nullptr, nullptr, ""},
        DisplayCase{"compositor_by_name", nullptr, "compositor", nullptr, ""},
        DisplayCase{"dead_compositor_then_x_server", kXServer, "gone", nullptr, ""},
        DisplayCase{"nothing_set", nullptr, nullptr, nullptr,
                    "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        DisplayCase{"empty_values", "", "", nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        DisplayCase{"no_x_server_there", ":4093", nullptr, nullptr, "cannot open display :4093"},
        DisplayCase{"neither_opens", ":4093", "gone", nullptr,
                    "cannot open display :4093 or Wayland display gone"},
        // The toolkit is told to use Wayland only: an X server does not help.
        DisplayCase{"wayland_only_backend", kXServer, nullptr, "wayland",
                    "no display of the kinds GDK_BACKEND=wayland names is set"},
        DisplayCase{"x11_only_backend", ":4093", "compositor", "x11", "cannot open display :4093"},
        DisplayCase{"any_backend", nullptr, "compositor", "*", ""},
        // Another backend (a browser, say) is the toolkit's business.
        DisplayCase{"other_backend", nullptr, nullptr, "broadway", ""}),
    [](const testing::TestParamInfo<DisplayCase>& param) { return std::string(param.param.name); });

}  // namespace
