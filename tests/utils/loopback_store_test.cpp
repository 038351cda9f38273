// The loopback key-value store of the process group: its operations, a get that waits
// for another member's set, timeouts, frames it refuses, peers that would flood it, waits
// of more keys than a member sends, and long replies that neither hold the other links up
// nor add up in memory.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "common/heap_in_use.h"
#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/utils/distributed.h"
#include "orvan/utils/loopback_store.h"
#include "orvan/utils/spawn.h"
#include "orvan/utils/store_table.h"
#include "run_self.h"

using orvan::utils::encode_frame;
using orvan::utils::LoopbackStore;

namespace {

using test_heap::heap_in_use;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

constexpr std::chrono::milliseconds kLong{60000};

std::uint16_t free_port() { return static_cast<std::uint16_t>(std::stoi(orvan::utils::find_free_port())); }

// Connects `fd` to the store; receives and sends give up after 30 s, which bounds a
// test should the store neither answer nor hang up.
bool connect_raw(int fd, std::uint16_t port) {
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// A raw connection to the store, or -1.
int raw_link(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && !connect_raw(fd, port)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// A raw connection to the store that sends `frame` and reports whether the store hung up.
bool store_hangs_up_on(std::uint16_t port, const std::string& frame) {
    int fd = raw_link(port);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    char c;
    ssize_t n = recv(fd, &c, 1, 0);  // blocks until the store answers or closes
    close(fd);
    return n == 0;
}


}  // namespace

TEST(LoopbackStore, OperationsAcrossMembers) {
    auto port = free_port();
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
    auto port = free_port();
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
    auto port = free_port();
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    EXPECT_THROW(c10::make_intrusive<LoopbackStore>(port, true, std::chrono::milliseconds(100)), orvan::RuntimeError);
    EXPECT_EQ(server->add("still", 1), 1);
}

TEST(LoopbackStore, HangsUpOnAPeerThatFloodsAWaitingLink) {
    auto port = free_port();
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    int fd = raw_link(port);
    ASSERT_GE(fd, 0);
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

TEST(LoopbackStore, AddThatWouldOverflowIsRefusedAndKeepsTheValue) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t start, delta;
    };
    const Case cases[] = {{kMax, 1}, {kMax, kMax}, {kMin, -1}, {kMin, kMin}, {-2, kMin}};
    auto port = free_port();
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    auto member = c10::make_intrusive<LoopbackStore>(port, false, kLong);
    for (const Case& c : cases) {
        std::string key = "n" + orvan::py::repr(c.start) + orvan::py::repr(c.delta);
        SCOPED_TRACE(key);
        ASSERT_EQ(member->add(key, c.start), c.start);
        try {
            member->add(key, c.delta);
            ADD_FAILURE() << "no error";
        } catch (const orvan::RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "store: adding " + orvan::py::repr(c.delta) + " to the value of " +
                                                 orvan::py::repr(key) + " overflows a 64-bit integer");
        }
        EXPECT_EQ(member->get(key), bytes(orvan::py::repr(c.start)));
    }
    EXPECT_EQ(member->add("edge", kMax), kMax);  // up to the limit is fine
    EXPECT_EQ(server->add("edge", kMin), -1);
}

TEST(LoopbackStore, DropsALinkThatSendsWithoutReadingItsReplies) {
    auto port = free_port();
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    auto member = c10::make_intrusive<LoopbackStore>(port, false, kLong);
    const std::string big(1 << 20, 'v');
    server->set("big", bytes(big));
    // 200 gets of a 1 MiB value in one send: 200 MiB of replies for the server to hold.
    constexpr int kGets = 200;
    std::string gets;
    for (int i = 0; i < kGets; ++i) gets += encode_frame({"get", "big"});
    int fd = raw_link(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, gets.data(), gets.size(), MSG_NOSIGNAL), static_cast<ssize_t>(gets.size()));
    // Only what the server sent before it gave up arrives, then the end of the link.
    std::size_t got = 0;
    std::string buf(1 << 16, '\0');
    ssize_t n;
    while ((n = recv(fd, buf.data(), buf.size(), 0)) > 0) got += static_cast<std::size_t>(n);
    int e = errno;
    close(fd);
    EXPECT_TRUE(n == 0 || e == ECONNRESET) << n << " " << std::strerror(e);
    EXPECT_LT(got, std::size_t{kGets} * big.size());
    EXPECT_EQ(member->get("big"), bytes(big));
    EXPECT_EQ(member->add("n", 1), 1);
}

TEST(LoopbackStore, ALongReplyGoesOutASliceATurnWhileOthersAreServed) {
    auto port = free_port();
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    auto member = c10::make_intrusive<LoopbackStore>(port, false, kLong);
    const std::string big(32 << 20, 'v');
    server->set("big", bytes(big));
    int fd = raw_link(port);
    ASSERT_GE(fd, 0);
    std::string get = encode_frame({"get", "big"});
    std::uint64_t before = server->server_wakeups();
    ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    // A reader that keeps up: the loop could send it everything in one turn.
    const std::size_t total = encode_frame({"ok", big}).size();
    std::size_t got = 0;
    std::thread reader([&] {
        std::string buf(1 << 20, '\0');
        for (ssize_t n; got < total && (n = recv(fd, buf.data(), buf.size(), 0)) > 0;) got += static_cast<std::size_t>(n);
    });
    EXPECT_EQ(member->getNumKeys(), 1);
    reader.join();
    close(fd);
    EXPECT_EQ(got, total);
    EXPECT_GE(server->server_wakeups() - before, big.size() / (2 * orvan::utils::kStoreSendSlice));
}

TEST(LoopbackStore, ALinkThatKeepsSendingIsReadASliceATurn) {
    auto port = free_port();
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    // Small sets cost the table more per byte than they cost the sender, so the link never
    // runs dry while they stream in: the loop could read them all in one turn. Their
    // replies are a few bytes each.
    const std::string one = encode_frame({"set", "k", std::string(64, 'v')});
    const std::string ok = encode_frame({"ok"});
    constexpr std::size_t kRequests = 1 << 18;
    std::string stream;
    stream.reserve(one.size() * kRequests);
    for (std::size_t i = 0; i < kRequests; ++i) stream += one;
    int fd = raw_link(port);
    ASSERT_GE(fd, 0);
    std::uint64_t before = server->server_wakeups();
    std::thread writer([&] { EXPECT_EQ(send(fd, stream.data(), stream.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stream.size())); });
    std::size_t got = 0;
    std::string buf(1 << 20, '\0');
    for (ssize_t n; got < ok.size() * kRequests && (n = recv(fd, buf.data(), buf.size(), 0)) > 0;)
        got += static_cast<std::size_t>(n);
    writer.join();
    close(fd);
    EXPECT_EQ(got, ok.size() * kRequests);
    EXPECT_GE(server->server_wakeups() - before, stream.size() / (2 * orvan::utils::kStoreReceiveSlice));
}

TEST(LoopbackStore, UnreadRepliesOfOneValueHoldItOnce) {
    auto port = free_port();
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    const auto value = bytes(std::string(8 << 20, 'v'));
    const std::string get = encode_frame({"get", "big"});
    std::size_t before = heap_in_use();
    server->set("big", value);
    // Twenty links get the value and read nothing but a peek at the start of their reply.
    std::vector<int> links;
    for (int i = 0; i < 20; ++i) {
        int fd = raw_link(port);
        ASSERT_GE(fd, 0);
        links.push_back(fd);
        ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
        char c;
        ASSERT_EQ(recv(fd, &c, 1, MSG_PEEK), 1);
    }
    // The value once, and neither a copy per reply nor the buffer that the set came in.
    std::size_t held = heap_in_use() - before;
    EXPECT_LT(held, value.size() * 3 / 2) << held;
    for (int fd : links) close(fd);
    EXPECT_EQ(server->add("n", 1), 1);
}

TEST(LoopbackStore, AWaitOfMoreKeysThanAMemberSendsIsAnErrorAndHoldsNobodyUp) {
    auto port = free_port();
    auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
    auto member = c10::make_intrusive<LoopbackStore>(port, false, kLong);
    // Two links each send a wait of a million distinct 3-byte keys, 7 MB, that nobody sets.
    constexpr std::size_t kKeys = 1 << 20;
    std::vector<std::string> request{"wait"};
    for (std::size_t i = 0; i < kKeys; ++i)
        request.push_back({static_cast<char>('a' + i % 250), static_cast<char>('a' + i / 250 % 250), static_cast<char>(i / 62500)});
    const std::string frame = encode_frame(request);
    std::vector<std::string>().swap(request);
    const std::string refusal = encode_frame({"error", "'wait' names " + std::to_string(kKeys) + " keys, more than the " +
                                                           std::to_string(orvan::utils::kMaxStoreKeys) + " a request may name"});
    const std::size_t before = heap_in_use();
    int links[2];
    std::thread senders[2];
    for (int k = 0; k < 2; ++k) {
        links[k] = raw_link(port);
        ASSERT_GE(links[k], 0);
        senders[k] = std::thread([&, fd = links[k]] {
            EXPECT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        });
    }
    // Each is answered with the protocol's error, as soon as its frame is in.
    for (int k = 0; k < 2; ++k) {
        senders[k].join();
        std::string got(refusal.size(), '\0');
        EXPECT_EQ(recv(links[k], got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
        EXPECT_EQ(got, refusal);
    }
    // Nothing of them stays: neither parked waits nor the buffers they came in.
    std::size_t held = heap_in_use() - before;
    EXPECT_LT(held, frame.size()) << held;
    // The links go on, and the member's own client reports the error and goes on too.
    server->set("k", bytes("v"));
    for (int fd : links) {
        std::string check = encode_frame({"check", "k"}), want = encode_frame({"ok", "1"}), got(want.size(), '\0');
        EXPECT_EQ(send(fd, check.data(), check.size(), MSG_NOSIGNAL), static_cast<ssize_t>(check.size()));
        EXPECT_EQ(recv(fd, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
        EXPECT_EQ(got, want);
        close(fd);
    }
    std::vector<std::string> keys(orvan::utils::kMaxStoreKeys + 1, "k");
    try {
        member->wait(keys, std::chrono::seconds(20));
        ADD_FAILURE() << "no error";
    } catch (const orvan::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "store: 'wait' names " + std::to_string(keys.size()) + " keys, more than the " +
                                             std::to_string(orvan::utils::kMaxStoreKeys) + " a request may name");
    }
    keys.pop_back();
    EXPECT_NO_THROW(member->wait(keys));
    EXPECT_EQ(member->getNumKeys(), 1);
}

namespace {

// Lowers this process's descriptor limit, fills the table and checks that the store
// neither spins on the connection it cannot accept nor stops accepting for good. While
// the table is full only raw links talk to the store: the sanitizers' own checks need
// descriptors.
const bool full_table_worker = [] {
    orvan::utils::register_worker("test.store_full_table", [](int, const std::vector<std::string>&) {
        auto fail = [](const std::string& why) { throw orvan::RuntimeError(why); };
        auto port = free_port();
        auto server = c10::make_intrusive<LoopbackStore>(port, true, kLong);
        auto served = [](int fd) {
            std::string frame = encode_frame({"num_keys"}), want = encode_frame({"ok", "0"});
            std::string got(want.size(), '\0');
            return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()) &&
                   recv(fd, got.data(), got.size(), MSG_WAITALL) == static_cast<ssize_t>(got.size()) && got == want;
        };
        int member = socket(AF_INET, SOCK_STREAM, 0);
        if (!connect_raw(member, port) || !served(member)) fail("the store did not serve");
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 256);
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) fail("setrlimit failed");
        int waiting = socket(AF_INET, SOCK_STREAM, 0);  // made while descriptors are left
        std::vector<int> fillers;
        for (int f; (f = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(f);
        if (errno != EMFILE || fillers.empty()) fail("the descriptor table did not fill");
        // The kernel completes the connection; the server cannot take it off the queue.
        if (!connect_raw(waiting, port)) fail("connect failed");
        std::uint64_t before = server->server_wakeups();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::uint64_t woken = server->server_wakeups() - before;
        bool member_served = served(member);
        close(fillers.back());  // freed elsewhere in the process: no link closes
        fillers.pop_back();
        bool accepted = served(waiting);
        for (int f : fillers) close(f);
        std::printf("woken %llu times while full\n", static_cast<unsigned long long>(woken));
        if (woken > 30) fail("the serving loop spins on a full descriptor table");
        if (!member_served) fail("a member's link stopped working");
        if (!accepted) fail("the store did not accept once a descriptor was free");
        std::puts("served");
    });
    return true;
}();

}  // namespace

TEST(LoopbackStore, AFullDescriptorTableNeitherSpinsNorStopsAccepting) {
    ASSERT_TRUE(full_table_worker);
    auto r = run_self::worker("test.store_full_table", 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("served"), std::string::npos) << r.out << r.err;
}
