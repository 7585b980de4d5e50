// The fixture of the bridge's tests.
#include "bridge_test_fixture.h"

namespace vek_test {

const std::string B = "vek/test/";

mini_json::Value Json(const std::string& text) {
    mini_json::Value v;
    std::string error;
    EXPECT_TRUE(mini_json::parse(text, &v, &error)) << error << "\n" << text;
    return v;
}

// The last payload of each topic.
std::map<std::string, Received> Latest(const std::vector<Received>& all) {
    std::map<std::string, Received> out;
    for (const Received& m : all) out[m.topic] = m;
    return out;
}

bool HasPayload(const std::vector<Received>& all, const std::string& topic,
                const std::string& payload) {
    const auto latest = Latest(all);
    const auto it = latest.find(topic);
    return it != latest.end() && it->second.payload == payload;
}

}  // namespace vek_test
