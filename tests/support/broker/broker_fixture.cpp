// The test broker (Debian's mosquitto in the foreground) and the recording test client.
#include "broker_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vek_test {

namespace {

// A port on 127.0.0.1 that nothing listens on right now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool accepts_connections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

void library_init() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- Broker ---------------------------------------------------------------------------

TestBroker::TestBroker(const std::string& listener_opts, bool allow_anonymous,
                       const std::string& extra)
    : listener_options(listener_opts), anonymous(allow_anonymous), extra_config(extra) {
    // Started as root, the broker reads its files as the user mosquitto.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    for (int tries = 0; tries < 5 && pid <= 0; ++tries) {
        port = free_port();
        if (port > 0) Launch();
    }
}

TestBroker::~TestBroker() { Stop(); }

bool TestBroker::Launch() {
    std::string config = "listener " + std::to_string(port) + " 127.0.0.1\n";
    config += listener_options;
    config += std::string("allow_anonymous ") + (anonymous ? "true" : "false") + "\n";
    config += "persistence false\nset_tcp_nodelay true\nlog_dest stderr\n";
    config += "log_type error\nlog_type warning\nlog_type notice\n";
    config += extra_config;
    const std::string conf_path = dir.file("mosquitto.conf");
    write_file(conf_path, config);
    chmod(conf_path.c_str(), 0644);
    const std::string log_path = dir.file("broker.log");

    const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        execlp("mosquitto", "mosquitto", "-c", conf_path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(log_fd);
    if (child < 0) return false;
    pid = child;
    const bool up = WaitUntil(
        [&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;  // it ended: the port was taken, or the configuration is bad
                return true;
            }
            return accepts_connections(port);
        },
        std::chrono::seconds(20));
    if (!up || pid <= 0) {
        Stop();
        return false;
    }
    return true;
}

bool TestBroker::Start() {
    if (pid > 0) return true;
    // The port was ours a moment ago; wait until nothing holds it, then start.
    WaitUntil([&] { return !accepts_connections(port); }, std::chrono::seconds(10));
    for (int tries = 0; tries < 3 && pid <= 0; ++tries)
        if (Launch()) return true;
    return false;
}

void TestBroker::Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    const bool ended =
        WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

std::string TestBroker::Log() const { return read_file(dir.file("broker.log")); }

// ---- Client ---------------------------------------------------------------------------

TestClient::TestClient(int port, const std::vector<std::string>& topic_filters,
                       const std::string& id)
    : filters(topic_filters) {
    library_init();
    mosq = mosquitto_new(id.empty() ? nullptr : id.c_str(), true, this);
    if (mosq == nullptr) return;
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq, &TestClient::OnConnect);
    mosquitto_subscribe_callback_set(mosq, &TestClient::OnSubscribe);
    mosquitto_message_callback_set(mosq, &TestClient::OnMessage);
    mosquitto_reconnect_delay_set(mosq, 1, 1, false);
    mosquitto_connect_async(mosq, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq);
}

TestClient::~TestClient() {
    if (mosq == nullptr) return;
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
}

void TestClient::OnConnect(mosquitto* m, void* self, int rc) {
    auto* c = static_cast<TestClient*>(self);
    if (rc != 0) return;
    for (const std::string& f : c->filters) mosquitto_subscribe(m, nullptr, f.c_str(), 1);
    if (c->filters.empty()) {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->subscribed = 1;
        c->changed.notify_all();
    }
}

void TestClient::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* c = static_cast<TestClient*>(self);
    std::lock_guard<std::mutex> lock(c->mutex);
    ++c->subscribed;
    c->changed.notify_all();
}

void TestClient::OnMessage(mosquitto*, void* self, const mosquitto_message* msg) {
    const auto now = std::chrono::steady_clock::now();
    auto* c = static_cast<TestClient*>(self);
    Received r;
    r.topic = msg->topic;
    if (msg->payload != nullptr)
        r.payload.assign(static_cast<const char*>(msg->payload),
                         static_cast<size_t>(msg->payloadlen));
    r.retained = msg->retain;
    std::lock_guard<std::mutex> lock(c->mutex);
    c->messages.push_back(std::move(r));
    c->arrivals.push_back(now);
    c->changed.notify_all();
}

bool TestClient::WaitConnected(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    const size_t want = filters.empty() ? 1 : filters.size();
    return changed.wait_for(lock, bound, [&] { return static_cast<size_t>(subscribed) >= want; });
}

bool TestClient::Publish(const std::string& topic, const std::string& payload, bool retain,
                         int qos) {
    return mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, retain) == MOSQ_ERR_SUCCESS;
}

std::vector<Received> TestClient::Messages() const {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
}

std::vector<std::chrono::steady_clock::time_point> TestClient::ArrivalTimes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return arrivals;
}

void TestClient::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    messages.clear();
    arrivals.clear();
}

bool TestClient::WaitFor(const std::function<bool(const std::vector<Received>&)>& predicate,
                         std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, [&] { return predicate(messages); });
}

bool TestClient::WaitMessage(const std::string& topic, const std::string& payload,
                             std::chrono::milliseconds bound) {
    return WaitFor(
        [&](const std::vector<Received>& all) {
            for (const Received& m : all)
                if (m.topic == topic && (payload.empty() || m.payload == payload)) return true;
            return false;
        },
        bound);
}

bool TestClient::Last(const std::string& topic, std::string* payload) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->topic == topic) {
            *payload = it->payload;
            return true;
        }
    }
    payload->clear();
    return false;
}

std::string role_logins_config(const TempDir& folder, const std::string& source_dir,
                               std::string* error) {
    const std::string pw = folder.file("passwd");
    for (const char* user : {"viewer", "operator", "admin", "vek2mqtt"}) {
        const std::string cmd = std::string("mosquitto_passwd ") +
                                (user == std::string("viewer") ? "-c " : "") + "-b " + pw + " " +
                                user + " " + user + "-pass >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            *error = cmd + " failed";
            return "";
        }
        write_file(folder.file(std::string(user) + ".pw"), std::string(user) + "-pass\n");
    }
    std::filesystem::permissions(pw, std::filesystem::perms(0644));
    return "password_file " + pw + "\nacl_file " + source_dir + "/docs/mosquitto-roles.acl\n";
}

}  // namespace vek_test
