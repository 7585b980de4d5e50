// The three demo programs as a user starts them: one start-up, so one answer to the same
// command line, and no demo writes the demo settings it found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vek_test::read_file;
using vek_test::write_file;

struct Outcome {
    int status = -1;  // the exit status; -1 when it did not end by itself
    std::string out;
    std::string err;
};

// Runs the program with the arguments in the folder, with the environment changed as
// given (NAME=VALUE sets, NAME alone removes), and waits for its end with a bound.
Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::vector<std::string>& env = {}) {
    const std::string out = cwd + "/.out", err = cwd + "/.err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Outcome r;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << program << " did not end";
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

int lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The demos built with the tests; the window's demo only where the window is built.
std::vector<std::string> demos() {
    std::vector<std::string> all = {VEKCTL_DEMO, VEK2MQTT_DEMO};
    if (std::string(VEKMONITOR_DEMO) != "") all.push_back(VEKMONITOR_DEMO);
    return all;
}

struct ArgsRow {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool on_stdout;    // the answer comes on standard output (else one line on standard error)
    const char* text;  // in the answer
};

void PrintTo(const ArgsRow& r, std::ostream* os) { *os << r.name; }

class DemoCommandLine : public ::testing::TestWithParam<ArgsRow> {};

// Every demo gives the same answer, before anything of the emulator or the window starts:
// no display is needed, and a bad option wins over --help.
TEST_P(DemoCommandLine, EveryDemoAnswersAlike) {
    const ArgsRow& row = GetParam();
    vek_test::TempDir dir;
    for (const std::string& demo : demos()) {
        SCOPED_TRACE(demo);
        const Outcome r =
            run(demo, row.args, dir.path().string(),
                {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + dir.path().string()});
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        const std::string name = fs::path(demo).filename().string();
        if (row.on_stdout) {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find(row.text), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(lines(r.err), 1) << r.err;
            EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(row.text), std::string::npos) << r.err;
        }
        EXPECT_FALSE(fs::exists(dir.file("vek-demo"))) << "no settings copy for an answer";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, DemoCommandLine,
    ::testing::Values(ArgsRow{"UnknownOption", {"--bogus"}, 2, false, "--bogus"},
                      ArgsRow{
                          "UnknownOptionBeforeHelp", {"--bogus", "--help"}, 2, false, "--bogus"},
                      ArgsRow{"UnknownOptionAfterHelp", {"--help", "--bogus"}, 2, false, "--bogus"},
                      ArgsRow{"ScenarioWithoutFile", {"--scenario"}, 2, false, "--scenario"},
                      ArgsRow{"VersionLoadsNoScenario",
                              {"--scenario", "/nonexistent/x.scenario", "--version"},
                              0,
                              true,
                              "0."},
                      ArgsRow{"Help", {"--help"}, 0, true, "--scenario FILE"},
                      ArgsRow{"Version", {"--version"}, 0, true, "0."}),
    [](const auto& p) { return std::string(p.param.name); });

// A scenario that cannot be loaded is a bad option value for every demo.
TEST(DemoPrograms, AScenarioThatCannotBeLoadedIsStatusTwo) {
    vek_test::TempDir dir;
    for (const std::string& demo : demos()) {
        SCOPED_TRACE(demo);
        const Outcome r =
            run(demo, {"--scenario", dir.file("missing.scenario")}, dir.path().string(),
                {"DISPLAY", "XDG_RUNTIME_DIR=" + dir.path().string()});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("missing.scenario"), std::string::npos) << r.err;
    }
}

// vekctl-demo accept without a settings file: the string goes into the working copy, and the
// demo.conf the demo found (beside the program, where a checkout's copy would be) keeps
// every byte.
TEST(DemoPrograms, NoDemoWritesTheDemoSettingsItFound) {
    vek_test::TempDir dir;
    const std::string bin = dir.file("bin");
    fs::create_directory(bin);
    const std::string demo = bin + "/vekctl-demo";
    fs::copy_file(VEKCTL_DEMO, demo);
    fs::copy_file(VEK_SOURCE_DIR "/data/demo.scenario", bin + "/demo.scenario");
    const std::string conf = bin + "/demo.conf";
    const std::string original = read_file(VEK_SOURCE_DIR "/data/demo.conf");
    write_file(conf, original);
    const std::string runtime = dir.file("runtime");
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime};
    const std::string copy = runtime + "/vek-demo/demo.conf";

    Outcome r = run(demo, {"accept", "Demo Maker"}, dir.path().string(), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("copy"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(copy), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(copy), std::string::npos) << r.out;
    EXPECT_EQ(read_file(conf), original);
    EXPECT_NE(read_file(copy).find("Demo Maker"), std::string::npos);

    // The next demo reads the copy (the accepted string is known), and says nothing of it.
    r = run(demo, {"accept", "Demo Maker"}, dir.path().string(), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("accepted already"), std::string::npos) << r.out;
    r = run(demo, {"list"}, dir.path().string(), env);
    EXPECT_NE(r.out.find("Workshop"), std::string::npos) << "the demo's names: " << r.out;
    EXPECT_EQ(read_file(conf), original);
    for (const auto& entry : fs::directory_iterator(bin))
        EXPECT_TRUE(entry.path().filename() == "vekctl-demo" ||
                    entry.path().filename() == "demo.scenario" ||
                    entry.path().filename() == "demo.conf")
            << "written beside the program: " << entry.path();
}

}  // namespace
