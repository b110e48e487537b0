/*
 * Packets posted to a completion port come out of Get in posting order, each with the bytes, key,
 * overlapped pointer and error given to Post; an empty port with a zero timeout fails with
 * kErrorTimeout, and a thread blocked in Get with no timeout wakes for a later post.
 */
#include "platform/CompletionPort.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Errors.h"

namespace {

using plat::CompletionPacket;
using plat::CompletionPort;

TEST(CompletionPort, PacketsComeOutInPostingOrderWithTheirFields) {
    CompletionPort port;
    ASSERT_TRUE(port.Valid());
    plat::Overlapped a, b;
    ASSERT_TRUE(port.Post(8, 0x10, &a));
    // The fourth argument is carried into packet.error; the first post leaves it out and reads
    // back 0.
    ASSERT_TRUE(port.Post(0, 0x20, &b, plat::kErrorOperationAborted));
    CompletionPacket p;
    ASSERT_TRUE(port.Get(p, 0));
    EXPECT_EQ(p.bytes, 8u);
    EXPECT_EQ(p.key, 0x10u);
    EXPECT_EQ(p.overlapped, &a);
    EXPECT_EQ(p.error, 0u);
    ASSERT_TRUE(port.Get(p, 0));
    EXPECT_EQ(p.key, 0x20u);
    EXPECT_EQ(p.error, plat::kErrorOperationAborted);
    EXPECT_FALSE(port.Get(p, 0));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorTimeout);
}

TEST(CompletionPort, AWaitingThreadWakesForAPacketPostedLater) {
    CompletionPort port;
    CompletionPacket p;
    std::thread waiter([&] { ASSERT_TRUE(port.Get(p)); });
    port.Post(3, 7, nullptr);
    waiter.join();
    EXPECT_EQ(p.key, 7u);
    EXPECT_EQ(p.bytes, 3u);
}

}  // namespace
