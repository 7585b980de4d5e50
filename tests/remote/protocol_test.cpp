// The protocol's vocabulary: every operation has one name and one role, every error code
// reads back, and the response topics the bridge answers on are exactly those under the
// reply prefix that cannot point anywhere else.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "remote_protocol.h"

namespace {

TEST(RemoteProtocol, EveryOperationHasOneNameAndTheRoleAnAccessListSees) {
    std::set<std::string> names;
    int configure = 0;
    for (int i = 0; i < kRemoteOpCount; ++i) {
        const auto op = static_cast<RemoteOp>(i);
        const std::string name = remote_op_name(op);
        EXPECT_TRUE(names.insert(name).second) << name;
        RemoteOp back = RemoteOp::ReadConfig;
        ASSERT_TRUE(remote_op_from_name(name, &back)) << name;
        EXPECT_EQ(back, op);
        configure += remote_op_role(op) == RemoteRole::Configure;
    }
    EXPECT_EQ(remote_op_role(RemoteOp::ReadConfig), RemoteRole::Read);
    EXPECT_EQ(remote_op_role(RemoteOp::SetOutputs), RemoteRole::Control);
    EXPECT_EQ(remote_op_role(RemoteOp::ResetCounters), RemoteRole::Control);
    EXPECT_EQ(configure, kRemoteOpCount - 3) << "everything else is configuration";
    RemoteOp op = RemoteOp::ReadConfig;
    EXPECT_FALSE(remote_op_from_name("Read_Config", &op));
    EXPECT_FALSE(remote_op_from_name("", &op));
}

TEST(RemoteProtocol, ErrorCodesAndRolesReadBack) {
    for (int i = 0; i <= static_cast<int>(RemoteError::NodeOffline); ++i) {
        const auto error = static_cast<RemoteError>(i);
        RemoteError back = RemoteError::Timeout;
        ASSERT_TRUE(remote_error_from_code(remote_error_code(error), &back)) << i;
        EXPECT_EQ(back, error);
    }
    for (RemoteRole role : {RemoteRole::Read, RemoteRole::Control, RemoteRole::Configure}) {
        RemoteRole back = RemoteRole::Read;
        ASSERT_TRUE(remote_role_from_name(remote_role_name(role), &back));
        EXPECT_EQ(back, role);
    }
}

struct TopicRow {
    const char* name;
    std::string topic;
    bool valid;
};

class ResponseTopic : public ::testing::TestWithParam<TopicRow> {};

TEST_P(ResponseTopic, OnlyUnderTheReplyPrefix) {
    std::string why;
    EXPECT_EQ(remote_response_topic_valid("house/vek", GetParam().topic, &why), GetParam().valid)
        << why;
    if (!GetParam().valid) {
        EXPECT_FALSE(why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    RemoteProtocol, ResponseTopic,
    ::testing::Values(TopicRow{"ClientLevel", "house/vek/reply/vekctl-pc-1a2b3c4d", true},
                      TopicRow{"DeeperLevels", "house/vek/reply/window/panel.7/x_y-z", true},
                      TopicRow{"EightLevels", "house/vek/reply/1/2/3/4/5/6/7/8", true},
                      TopicRow{"NineLevels", "house/vek/reply/1/2/3/4/5/6/7/8/9", false},
                      TopicRow{"None", "", false},
                      TopicRow{"PrefixOnly", "house/vek/reply/", false},
                      TopicRow{"PrefixWithoutSlash", "house/vek/reply", false},
                      // Somewhere else: a state topic, a command topic, another base.
                      TopicRow{"StateTopic", "house/vek/node/1a2b/output/0", false},
                      TopicRow{"CommandTopic", "house/vek/node/1a2b/output/0/set", false},
                      TopicRow{"OtherBase", "vek/reply/client", false},
                      TopicRow{"LookAlikeBase", "house/vekx/reply/client", false},
                      // A topic has no path: ".." is one more level under the prefix.
                      TopicRow{"DotsAreALevel", "house/vek/reply/../node/1a2b/output/0/set", true},
                      TopicRow{"EmptyLevel", "house/vek/reply//x", false},
                      TopicRow{"TrailingSlash", "house/vek/reply/x/", false},
                      TopicRow{"Wildcard", "house/vek/reply/+", false},
                      TopicRow{"MultiWildcard", "house/vek/reply/#", false},
                      TopicRow{"Space", "house/vek/reply/a b", false},
                      TopicRow{"ControlCharacter", "house/vek/reply/a\nb", false},
                      TopicRow{"NonAscii", "house/vek/reply/caf\xc3\xa9", false},
                      TopicRow{"LongLevel", "house/vek/reply/" + std::string(65, 'a'), false},
                      TopicRow{"TooLong",
                               "house/vek/reply/" + std::string(60, 'a') + "/" +
                                   std::string(60, 'a') + "/" + std::string(60, 'a') + "/" +
                                   std::string(60, 'a'),
                               false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RemoteProtocol, RequestIdsAndTopicLevels) {
    EXPECT_TRUE(remote_request_id_valid("a1b2c3-17"));
    EXPECT_TRUE(remote_request_id_valid("2026-12-16T09:15:02.123"));
    EXPECT_TRUE(remote_request_id_valid(std::string(64, 'x')));
    EXPECT_FALSE(remote_request_id_valid(std::string(65, 'x')));
    EXPECT_FALSE(remote_request_id_valid(""));
    EXPECT_FALSE(remote_request_id_valid("a/b"));
    EXPECT_FALSE(remote_request_id_valid("a b"));
    EXPECT_FALSE(remote_request_id_valid("a\"b"));

    EXPECT_EQ(remote_topic_level("vekctl-pc"), "vekctl-pc");
    EXPECT_EQ(remote_topic_level("a/b+c#d e"), "a_b_c_d_e");
    EXPECT_EQ(remote_topic_level(""), "client");
    EXPECT_EQ(remote_topic_level(std::string(100, 'z')).size(), 64u);
    std::string why;
    EXPECT_TRUE(remote_response_topic_valid("vek", "vek/reply/" + remote_topic_level("a/#b"), &why))
        << why;
}

}  // namespace
