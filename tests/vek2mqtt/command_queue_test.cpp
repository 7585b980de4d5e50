// The command queue between the network thread and the loop: bounded, in order, and
// waking the loop at each push.
#include "command_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace {

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(CommandQueue, HoldsExactlyItsBoundInOrderAndWakesTheLoop) {
    CommandQueue queue;
    EXPECT_FALSE(Readable(queue.Fd()));
    for (size_t i = 0; i < CommandQueue::kMaxEvents; ++i) {
        BridgeEvent e;
        e.id = static_cast<int32_t>(i);
        ASSERT_TRUE(queue.Push(e)) << i;
    }
    EXPECT_TRUE(Readable(queue.Fd()));
    BridgeEvent one_more;
    EXPECT_FALSE(queue.Push(one_more));
    queue.Drain();
    EXPECT_FALSE(Readable(queue.Fd()));

    BridgeEvent e;
    ASSERT_TRUE(queue.Pop(&e));
    EXPECT_EQ(e.id, 0);
    EXPECT_TRUE(queue.Push(one_more));  // room for one again
    for (size_t i = 1; i < CommandQueue::kMaxEvents; ++i) {
        ASSERT_TRUE(queue.Pop(&e));
        EXPECT_EQ(e.id, static_cast<int32_t>(i));
    }
    ASSERT_TRUE(queue.Pop(&e));
    EXPECT_FALSE(queue.Pop(&e));
}

}  // namespace
