// The device object switches a line with the link layer's command-28 word, for every line:
// the two cannot drift apart, and a line the device does not have sends nothing.
#include <gtest/gtest.h>

#include "model_test_support.h"

using namespace model_test;

namespace {

class SwitchWordTest : public ModelTest {};

TEST_F(SwitchWordTest, SetOutputSendsTheLinkLayersWordForEveryLine) {
    const int sim = Plug(0x1e61, 0xFF);
    std::unique_ptr<VekDevice> device = Open(0x1e61);
    ASSERT_NE(device, nullptr);
    for (int line = -3; line <= 15; ++line) {
        for (bool on : {true, false}) {
            vek_sim::clear_log(sim);
            const uint32_t word = link_switch_word(line, on);
            const bool exists = line >= 0 && line <= 11;
            EXPECT_EQ(word != 0, exists) << "line " << line;
            EXPECT_EQ(device->SetOutput(line, on), exists) << "line " << line;
            const std::vector<Command> expected =
                exists ? std::vector<Command>{{28, 0, word}} : std::vector<Command>{};
            EXPECT_EQ(commands_sent(sim), expected) << "line " << line << (on ? " on" : " off");
        }
    }
}

}  // namespace
