// The control channel over its Unix domain socket, as an outside script drives it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "sim_test_util.h"
#include "test_support.h"

using namespace sim_test;

namespace {

class Client {
  public:
    explicit Client(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool connected() const { return connected_; }

    // Sends one command line and reads one reply line (blocking; the server always answers).
    std::string ask(const std::string& line) {
        const std::string out = line + "\n";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return "<send failed>";
        for (;;) {
            const auto nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string reply = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return reply;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return "<closed>";
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

class ControlTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        socket_ = dir_.file("control.sock");
        std::string error;
        ASSERT_TRUE(vek_sim::load_scenario_text(R"([Device one]
id = 1a2b
slot0 = input
slot1 = output
[Device two]
id = 0c01
slot0 = input
slot1 = input
)",
                                                &error))
            << error;
        ASSERT_TRUE(vek_sim::start_control_channel(socket_, &error)) << error;
    }
    void TearDown() override {
        vek_sim::stop_control_channel();
        EXPECT_FALSE(std::filesystem::exists(socket_)) << "socket file removed";
        SimTest::TearDown();
    }
    vek_test::TempDir dir_;
    std::string socket_;
};

TEST_F(ControlTest, CommandsAndReplies) {
    Client c(socket_);
    ASSERT_TRUE(c.connected());
    struct Case {
        const char* command;
        const char* reply;
    };
    const Case cases[] = {
        {"list", "ok 1:1a2b:plugged 2:0c01:plugged"},
        {"bus", "ok enumerations=0 opens=0 handles=0"},
        {"state 1",
         "ok id=1a2b hw=460000f4 user=00000000 info=00000102 lines=0000 "
         "counters=0000,0000,0000,0000,0000,0000,0000,0000 plugged=1"},
        {"input 2 5 on", "ok"},
        {"input 2 5 off", "ok"},
        {"input 2 5 on", "ok"},
        {"input 1 4 on", "error input 4 of device 1 is not on an input module"},
        {"input 1 9 on", "error usage: input DEV INPUT(0..7) on|off"},
        {"input 9 0 on", "error no device 9"},
        {"state 2",
         "ok id=0c01 hw=46000044 user=00000000 info=00000102 lines=2000 "
         "counters=0000,0000,0000,0000,0000,0002,0000,0000 plugged=1"},
        {"unplug 2", "ok"},
        {"list", "ok 1:1a2b:plugged 2:0c01:unplugged"},
        {"replug 2", "ok"},
        {"plug one", "ok 3"},
        {"plug id=7775 slot0=none slot1=input", "ok 4"},
        {"plug id=xyz", "error bad value 'xyz' for 'id'"},
        {"plug nobody", "error no scenario device 'nobody'"},
        {"state 4",
         "ok id=7775 hw=46000040 user=00000000 info=00000102 lines=0000 "
         "counters=0000,0000,0000,0000,0000,0000,0000,0000 plugged=1"},
        {"set 4 product Electric circuit switch VEK001 '1", "ok"},
        {"set 4 slott0 input", "error unknown key 'slott0'"},
        {"fail 1 1", "ok"},
        {"count 1 63", "ok"},
        {"count 1 7 2", "ok"},
        {"delay 1 0", "ok"},
        {"hang 1 forever", "ok"},
        {"hang 1 5000", "ok"},
        {"hang 1 0", "ok"},
        {"hang 1 soon", "error usage: hang DEV MS|forever"},
        {"hang 9 0", "error no device 9"},
        {"set 2 hang forever", "ok"},
        {"set 2 hang later", "error bad value 'later' for 'hang'"},
        {"set 2 hang 0", "ok"},
        {"fail 1", "error usage: fail DEV N"},
        {"state x", "error usage: state DEV"},
        {"log 1 x", "error usage: log DEV [N]"},
        {"plug", "error usage: plug NAME | plug KEY=VALUE ..."},
        {"advance", "error usage: advance MS"},
        {"frobnicate 1", "error unknown command 'frobnicate'"},
        {"", "error empty command"},
        {"advance 10", "ok"},
    };
    for (const Case& k : cases) EXPECT_EQ(c.ask(k.command), k.reply) << k.command;

    hid_device_info* list = hid_enumerate(0, 0);
    std::string product4;
    int count = 0;
    for (hid_device_info* p = list; p; p = p->next, ++count)
        if (std::string(p->path) == "sim/4") product4 = narrow(p->product_string);
    hid_free_enumeration(list);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(product4, "Electric circuit switch VEK001 '1");
    // Every look at the bus counts, whoever makes it.
    Handle h(hid_open_path("sim/1"));
    Handle(hid_open_path("sim/2")).reset();
    EXPECT_EQ(hid_open_path("sim/9"), nullptr);
    hid_free_enumeration(hid_enumerate(0x16c0, 0x05df));
    EXPECT_EQ(c.ask("bus"), "ok enumerations=2 opens=2 handles=1");
    EXPECT_EQ(c.ask("bus 1"), "error usage: bus");
}

TEST_F(ControlTest, FaultsReachTheHidapiSide) {
    Client c(socket_);
    Handle h(hid_open_path("sim/1"));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(c.ask("fail 1 1"), "ok");
    EXPECT_EQ(get(h.get(), 2, 64).result, -1);
    ASSERT_EQ(c.ask("count 1 65"), "ok");
    EXPECT_EQ(get(h.get(), 2, 64).result, 65);
    ASSERT_EQ(c.ask("count 1 7"), "ok");
    EXPECT_EQ(command(h.get(), 28, 0, 0x204), 7);
    ASSERT_EQ(c.ask("unplug 1"), "ok");
    EXPECT_EQ(get(h.get(), 3, 64).result, -1);
}

TEST_F(ControlTest, HangsAndLetsGoOfASwitch) {
    Client c(socket_);
    Handle h(hid_open_path("sim/1"));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(c.ask("hang 1 forever"), "ok");
    int result = 0;
    std::thread transfer([&] { result = get(h.get(), 3, 64).result; });
    EXPECT_TRUE(vek_test::wait_until([] { return vek_sim::blocked_transfers(1) == 1; }));
    // The control channel answers while the transfer is blocked; unplugging ends it.
    EXPECT_EQ(c.ask("list"), "ok 1:1a2b:plugged 2:0c01:plugged");
    EXPECT_EQ(c.ask("unplug 1"), "ok");
    transfer.join();
    EXPECT_EQ(result, -1);
}

TEST_F(ControlTest, LogShowsTransfers) {
    Client c(socket_);
    Handle h(hid_open_path("sim/1"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(c.ask("log 1"), "ok");
    ASSERT_EQ(command(h.get(), 28, 0, 0x204), 8);
    ASSERT_EQ(get(h.get(), 6, 17).result, 17);
    EXPECT_EQ(c.ask("log 1"),
              "ok send 041c000004020000 8; get 0600000000000000000000000000000000 17");
    EXPECT_EQ(c.ask("log 1 1"), "ok get 0600000000000000000000000000000000 17");
    EXPECT_EQ(c.ask("clear-log 1"), "ok");
    EXPECT_EQ(c.ask("log 1"), "ok");
    EXPECT_EQ(c.ask("state 1").substr(0, 40), "ok id=1a2b hw=460000f4 user=00000000 inf");
    EXPECT_NE(c.ask("state 1").find("lines=2000"), std::string::npos);
}

// One table in data/README.md documents the commands: its rows are the usage lines that
// "help" answers, and each row's socat example, run as written against the demo's bus,
// is answered "ok".
struct ReadmeRow {
    std::string usage;    // command and arguments, as help prints them
    std::string example;  // the shell command line
};

// The cells of a Markdown table row ("\|" is a '|' inside a cell), backticks and blanks
// around each cell taken off.
std::vector<std::string> table_cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            const auto b = cell.find_first_not_of(" `");
            const auto e = cell.find_last_not_of(" `");
            cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

std::vector<ReadmeRow> readme_control_table() {
    std::istringstream in(vek_test::read_file(VEK_SOURCE_DIR "/data/README.md"));
    std::vector<ReadmeRow> rows;
    bool in_section = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## The control channel";
        if (!in_section || line.rfind("| `", 0) != 0) continue;
        const std::vector<std::string> cells = table_cells(line);
        if (cells.size() != 4) {
            ADD_FAILURE() << "a row of four cells expected: " << line;
            continue;
        }
        rows.push_back({cells[1].empty() ? cells[0] : cells[0] + " " + cells[1], cells[3]});
    }
    return rows;
}

TEST_F(ControlTest, ReadmeTableIsWhatHelpSaysAndItsExamplesWork) {
    const std::vector<ReadmeRow> rows = readme_control_table();
    ASSERT_FALSE(rows.empty()) << "no control command table in data/README.md";

    std::string usages;
    for (const ReadmeRow& r : rows) usages += r.usage + "\n";
    EXPECT_EQ(vek_sim::run_control_command("help"), usages + "ok");

    // Each example on the demo's own bus, in the table's order, through the real socket.
    ASSERT_EQ(::system("command -v socat >/dev/null 2>&1"), 0)
        << "socat is not installed (scripts/deps.sh test installs it)";
    std::string error;
    ASSERT_TRUE(vek_sim::load_scenario(VEK_SOURCE_DIR "/data/demo.scenario", &error)) << error;
    const std::string documented = "UNIX-CONNECT:/tmp/vek-demo.sock";
    for (const ReadmeRow& r : rows) {
        std::string command = r.example;
        const auto at = command.find(documented);
        ASSERT_NE(at, std::string::npos) << r.example;
        // The example shows its own row's command.
        const std::string word = r.usage.substr(0, r.usage.find(' '));
        EXPECT_TRUE(command.rfind("echo " + word + " |", 0) == 0 ||
                    command.rfind("echo '" + word + " ", 0) == 0)
            << r.example;
        command.replace(at, documented.size(), "UNIX-CONNECT:" + socket_);
        const std::string reply = vek_test::shell_output(command);
        if (r.usage == "help")
            EXPECT_EQ(reply, usages + "ok\n");
        else
            EXPECT_TRUE(reply == "ok\n" || reply.rfind("ok ", 0) == 0)
                << r.example << " answered " << reply;
    }
}

TEST_F(ControlTest, SeveralClientsAndRestart) {
    Client a(socket_), b(socket_);
    ASSERT_TRUE(a.connected() && b.connected());
    EXPECT_EQ(a.ask("input 1 0 on"), "ok");
    EXPECT_NE(b.ask("state 1").find("lines=0100"), std::string::npos);
    std::string error;
    EXPECT_FALSE(vek_sim::start_control_channel(socket_, &error));
    EXPECT_FALSE(error.empty());
    vek_sim::stop_control_channel();
    EXPECT_NE(a.ask("list").substr(0, 2), "ok") << "clients are disconnected";
    ASSERT_TRUE(vek_sim::start_control_channel(socket_, &error)) << error;
    Client again(socket_);
    EXPECT_EQ(again.ask("list"), "ok 1:1a2b:plugged 2:0c01:plugged");
    EXPECT_FALSE(vek_sim::start_control_channel(std::string(200, 'x'), &error)) << "path too long";
}

}  // namespace

namespace {

using ExitTest = SimTest;

// A program that ends with the control channel and the activity still running exits cleanly.
TEST_F(ExitTest, ExitWithChannelAndActivityRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vek_test::TempDir dir;
    const std::string path = dir.file("exit.sock");
    EXPECT_EXIT(
        {
            vek_sim::load_scenario_text("[Device a]\n[Activity]\ntoggle = a 0 5\n", nullptr);
            vek_sim::start_activity();
            if (!vek_sim::start_control_channel(path, nullptr)) std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
