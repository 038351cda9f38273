// The loopback key-value store of the process group: its operations, a get that waits
// for another member's set, timeouts, and frames it refuses.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "orvan/core/errors.h"
#include "orvan/utils/distributed.h"
#include "orvan/utils/loopback_store.h"

using orvan::utils::LoopbackStore;

namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

constexpr std::chrono::milliseconds kLong{60000};

// A raw connection to the store that sends `frame` and reports whether the store hung up.
bool store_hangs_up_on(std::uint16_t port, const std::string& frame) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    char c;
    ssize_t n = recv(fd, &c, 1, 0);  // blocks until the store answers or closes
    close(fd);
    return n == 0;
}

}  // namespace

TEST(LoopbackStore, OperationsAcrossMembers) {
    auto port = static_cast<std::uint16_t>(std::stoi(orvan::utils::find_free_port()));
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    auto member = c10::make_intrusive<LoopbackStore>(port, false, kLong);

    std::vector<std::uint8_t> got;
    std::thread waiter([&] { got = member->get("addr/1"); });  // waits for the set below
    server->set("addr/1", bytes(std::string("10.0.0.1\0:9", 11)));
    waiter.join();
    EXPECT_EQ(got, bytes(std::string("10.0.0.1\0:9", 11)));

    EXPECT_EQ(member->add("n", 2), 2);
    EXPECT_EQ(server->add("n", -5), -3);
    EXPECT_EQ(member->get("n"), bytes("-3"));
    EXPECT_TRUE(server->check({"n", "addr/1"}));
    EXPECT_FALSE(server->check({"n", "nope"}));
    EXPECT_EQ(server->getNumKeys(), 2);
    EXPECT_EQ(member->compareSet("n", bytes("-3"), bytes("x")), bytes("x"));
    EXPECT_EQ(member->compareSet("n", bytes("-3"), bytes("y")), bytes("x"));
    EXPECT_EQ(member->compareSet("fresh", {}, bytes("v")), bytes("v"));
    EXPECT_TRUE(server->deleteKey("fresh"));
    EXPECT_FALSE(server->deleteKey("fresh"));
    EXPECT_NO_THROW(member->wait({"n", "addr/1"}));

    // A wait that times out drops its link; the store goes on serving the others.
    EXPECT_THROW(member->wait({"never"}, std::chrono::milliseconds(50)), orvan::RuntimeError);
    EXPECT_THROW(member->get("n"), orvan::RuntimeError);
    EXPECT_EQ(server->get("n"), bytes("x"));
}

TEST(LoopbackStore, RefusesOversizedAndMalformedFrames) {
    auto port = static_cast<std::uint16_t>(std::stoi(orvan::utils::find_free_port()));
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    EXPECT_TRUE(store_hangs_up_on(port, u32(0xFFFFFFFFu)));
    // A field count that runs past its frame.
    EXPECT_TRUE(store_hangs_up_on(port, u32(8) + u32(100) + "get!"));
    // A well-formed but unknown request gets an error reply, not a hang-up.
    EXPECT_FALSE(store_hangs_up_on(port, u32(8) + u32(4) + "nope"));
    server->set("k", bytes("v"));
    EXPECT_EQ(server->get("k"), bytes("v"));
}

TEST(LoopbackStore, ASecondServerOnThePortIsRefused) {
    auto port = static_cast<std::uint16_t>(std::stoi(orvan::utils::find_free_port()));
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    EXPECT_THROW(c10::make_intrusive<LoopbackStore>(port, true, std::chrono::milliseconds(100)), orvan::RuntimeError);
    EXPECT_EQ(server->add("still", 1), 1);
}

TEST(LoopbackStore, HangsUpOnAPeerThatFloodsAWaitingLink) {
    auto port = static_cast<std::uint16_t>(std::stoi(orvan::utils::find_free_port()));
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval limit{30, 0};  // bounds the test should the store keep reading
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // A wait for a key nobody sets, then far more than one frame behind it.
    std::string wait = u32(4) + "wait" + u32(5) + "never";
    wait = u32(static_cast<std::uint32_t>(wait.size())) + wait;
    ASSERT_EQ(send(fd, wait.data(), wait.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wait.size()));
    const std::string chunk(1 << 20, '\0');
    for (int i = 0; i < 80; ++i)
        if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
    char c;
    ssize_t n = recv(fd, &c, 1, 0);
    int e = errno;
    EXPECT_TRUE(n == 0 || (n < 0 && e != EAGAIN && e != EWOULDBLOCK)) << n << " " << e;
    close(fd);
    server->set("k", bytes("v"));
    EXPECT_EQ(server->get("k"), bytes("v"));
}
