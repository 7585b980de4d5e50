// A request body at the bridge, from the fuzzer, on any role's topic: no crash, no
// undefined behaviour, and every request taken gets exactly one answer, which is JSON.
// The switch 1a2b exists and does not answer (its operations run without a device).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge_log.h"
#include "json_reader.h"
#include "name_store.h"
#include "requests.h"

namespace {

class Host : public RequestHost {
  public:
    void RunOnSwitch(int32_t, std::function<void(VekDevice*)> job,
                     std::function<void()> done) override {
        job(nullptr);
        done();
    }
    bool HasSwitch(int32_t id) const override { return id == 0x1a2b; }
    SwitchState State(int32_t) const override { return {}; }
    void PollAndPublish(int32_t) override {}
    void PublishConfig(int32_t, const ConfigWords&) override {}
    void Republish(int32_t) override {}
    void Rescan(int32_t) override {}
    void Answer(const std::string&, const std::string&, const std::string& payload) override {
        ++answers;
        JsonValue v;
        std::string error;
        if (!json_parse(payload, &v, &error) || !v.IsObject() || v.Find("ok") == nullptr)
            std::abort();
    }
    int answers = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static BridgeLog log("fuzz", false, [](const std::string&) {});
    static NameStore names;
    static Host host;
    static Requests requests(&host, &log, &names);
    static const bool set_up = [] {
        std::string why;
        names.Load("", &why);
        requests.SetPolicy("fuzz", true, std::chrono::milliseconds(10000));
        return true;
    }();
    (void)set_up;
    if (size == 0) return 0;
    RequestMessage message;
    message.id = (data[0] & 0x80) ? 0x1a2b : 0x0bad;
    message.role = static_cast<RemoteRole>(data[0] % 3);
    message.length = size - 1;
    if (message.length <= kRemoteMaxRequest)
        message.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    message.response_topic = "vek/reply/fuzz";
    message.correlation = "c";
    message.arrived = std::chrono::steady_clock::now();
    host.answers = 0;
    requests.Handle(message);
    if (host.answers != 1) std::abort();
    return 0;
}
