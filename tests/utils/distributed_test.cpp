// Process-group set-up with real processes on 127.0.0.1: the five lines, a two-member
// allreduce, test_setup, a failing member, where the sockets listen, and the helpers.

#include <gtest/gtest.h>

#include <ATen/ops/ones.h>
#include <ATen/ops/zeros.h>
#include <dirent.h>
#include <torch/csrc/distributed/c10d/ProcessGroup.hpp>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "orvan/core/errors.h"
#include "orvan/core/platform.h"
#include "orvan/core/pytext.h"
#include "orvan/utils/distributed.h"
#include "orvan/utils/spawn.h"
#include "run_self.h"

using namespace orvan::utils;

namespace {

std::set<std::string> own_socket_inodes() {
    std::set<std::string> inodes;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return inodes;
    while (dirent* e = readdir(d)) {
        char target[256] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        std::string t(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
    }
    closedir(d);
    return inodes;
}

// "LISTEN <local address>" for each listening TCP socket of this process, "TCP <local
// address>" for each other one ("TCP6" / "LISTEN6" from the IPv6 table).
std::string own_tcp_sockets() {
    std::set<std::string> inodes = own_socket_inodes();
    std::string out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
            f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
            if (!inodes.count(inode)) continue;
            bool v6 = table[13] == '6';
            out += std::string(st == "0A" ? "LISTEN" : "TCP") + (v6 ? "6 " : " ") + local + "\n";
        }
    }
    return out;
}

// args: world size, port, backend, what to do once set up.
const bool workers_registered = [] {
    register_worker("test.member", [](int rank, const std::vector<std::string>& a) {
        setup_process(rank, std::stoi(a[0]), a[1], a[2]);
        const std::string& mode = a[3];
        if (mode == "listen") {
            std::fputs(own_tcp_sockets().c_str(), stdout);
        } else if (mode == "allreduce") {
            std::vector<at::Tensor> t{at::ones({3}).mul(rank + 1)};
            default_group()->allreduce(t)->wait();
            std::string line = "sum";
            for (int i = 0; i < 3; ++i) line += " " + orvan::py::repr(static_cast<double>(t[0][i].item<float>()));
            std::fputs((line + "\n").c_str(), stdout);
        } else if (mode == "twice") {
            try {
                setup_process(rank, 1, a[1], a[2]);
            } catch (const orvan::RuntimeError& e) {
                std::fputs((std::string("RuntimeError: ") + e.what() + "\n").c_str(), stdout);
            }
        }
        cleanup(rank);
        if (default_group()) throw orvan::RuntimeError("still in a group after cleanup");
        if (mode == "listen") {
            // The group's links, gloo's listener and the store all go with cleanup.
            std::string left = own_tcp_sockets();
            std::fputs(("after cleanup: " + std::to_string(std::count(left.begin(), left.end(), '\n')) + "\n").c_str(),
                       stdout);
        }
    });
    // Spawns from a child of the test, so the test's time limit covers the members too.
    register_worker("test.spawn", [](int, const std::vector<std::string>& a) {
        spawn(a.at(0), 2, std::vector<std::string>(a.begin() + 1, a.end()));
    });
    register_worker("test.fail_second", [](int rank, const std::vector<std::string>& a) {
        if (rank == 1) throw orvan::RuntimeError("member 1 gives up");
        setup_process(rank, 2, a[0]);  // waits for member 1 until ended
    });
    register_worker("test.test_setup", [](int, const std::vector<std::string>&) { test_setup(); });
    return true;
}();

}  // namespace

TEST(Distributed, OneMemberPrintsExactlyFiveLines) {
    ASSERT_TRUE(workers_registered);
    std::string port = find_free_port();
    auto r = run_self::worker("test.member", 0, {"1", port, "gloo", "plain"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "setting up rank=0 (with world_size=1)\n127.0.0.1\n" + port + "\ngloo\n--> done setting up rank=0\n");
}

TEST(Distributed, TwoSpawnedMembersAllreduce) {
    std::string port = find_free_port();
    // Both members of one group, each through its own process.
    auto r = run_self::worker("test.spawn", 0, {"test.member", "2", port, "gloo", "allreduce"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string& out = r.out;
    std::size_t sums = 0;
    for (std::size_t at = out.find("sum 3.0 3.0 3.0\n"); at != std::string::npos; at = out.find("sum 3.0 3.0 3.0\n", at + 1)) ++sums;
    EXPECT_EQ(sums, 2u) << out;
}

TEST(Distributed, TestSetupReportsSuccessOnlyAfterBothMembers) {
    auto r = run_self::worker("test.test_setup", 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("test_setup\n", 0), 0u) << r.out;
    const std::string tail = "successful test_setup!\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    for (const char* line : {"setting up rank=0 (with world_size=2)\n", "setting up rank=1 (with world_size=2)\n",
                             "--> done setting up rank=0\n", "--> done setting up rank=1\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

TEST(Distributed, AFailingMemberEndsTheOtherAndIsReported) {
    std::string port = find_free_port();
    auto r = run_self::worker("test.spawn", 0, {"test.fail_second", port});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("RuntimeError: process 1 terminated with exit code 1\n"), std::string::npos) << r.err;
}

TEST(Distributed, SocketsListenOnLoopbackOnly) {
    std::string port = find_free_port();
    auto r = run_self::worker("test.spawn", 0, {"test.member", "2", port, "gloo", "listen"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string& out = r.out;
    char hex_port[8];
    std::snprintf(hex_port, sizeof hex_port, "%04X", static_cast<unsigned>(std::stoi(port)));
    EXPECT_NE(out.find("LISTEN 0100007F:" + std::string(hex_port) + "\n"), std::string::npos) << out;
    std::istringstream lines(out);
    std::string line;
    int sockets = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("LISTEN", 0) != 0 && line.rfind("TCP", 0) != 0) continue;
        ++sockets;
        // No IPv6 socket, none on another interface: the store's links and gloo's pairs.
        EXPECT_TRUE(line.rfind("LISTEN 0100007F:", 0) == 0 || line.rfind("TCP 0100007F:", 0) == 0) << line;
    }
    EXPECT_GE(sockets, 4) << out;  // the store's listener, two store links, gloo's pair links
    std::size_t released = 0;
    for (std::size_t at = out.find("after cleanup: 0\n"); at != std::string::npos; at = out.find("after cleanup: 0\n", at + 1))
        ++released;
    EXPECT_EQ(released, 2u) << out;
}

TEST(Distributed, SetupRefusals) {
    std::string port = find_free_port();
    auto twice = run_self::worker("test.member", 0, {"1", port, "gloo", "twice"});
    EXPECT_EQ(twice.exit_code, 0) << twice.err;
    EXPECT_NE(twice.out.find("RuntimeError: trying to initialize the default process group twice!\n"), std::string::npos);

    auto nccl = run_self::worker("test.member", 0, {"1", port, "nccl", "plain"});
    EXPECT_EQ(nccl.exit_code, 1);
    EXPECT_EQ(nccl.out, "setting up rank=0 (with world_size=1)\n127.0.0.1\n" + port + "\nnccl\n");
    EXPECT_NE(nccl.err.find("RuntimeError: backend 'nccl' is not available"), std::string::npos) << nccl.err;
}

TEST(Distributed, RankMinusOneDoesNothing) {
    const char* before = std::getenv("MASTER_PORT");
    std::string saved = before ? before : "<unset>";
    testing::internal::CaptureStdout();
    setup_process(-1, 2, "1");
    cleanup(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const char* after = std::getenv("MASTER_PORT");
    EXPECT_EQ(after ? after : "<unset>", saved);
    EXPECT_FALSE(default_group());
}

TEST(Distributed, FreePortIsDigitsAndLeavesNoSocket) {
    std::size_t sockets = own_socket_inodes().size();
    for (int i = 0; i < 3; ++i) {
        std::string port = find_free_port();
        EXPECT_FALSE(port.empty());
        EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;
        EXPECT_GT(std::stoi(port), 0);
    }
    EXPECT_EQ(own_socket_inodes().size(), sockets);
}

TEST(Distributed, SharingStrategy) {
    orvan::setMacOSOverride(true);
    set_sharing_strategy();
    EXPECT_EQ(get_sharing_strategy(), "file_system");
    orvan::setMacOSOverride(false);
    set_sharing_strategy();
    EXPECT_EQ(get_sharing_strategy(), "file_descriptor");
    set_sharing_strategy(std::string("file_system"));
    EXPECT_EQ(get_sharing_strategy(), "file_system");
    use_file_system_sharing_strategy();
    EXPECT_EQ(get_sharing_strategy(), "file_system");
    EXPECT_THROW(set_sharing_strategy(std::string("shared_memory")), orvan::AssertionError);
    EXPECT_EQ(get_sharing_strategy(), "file_system");
    orvan::setMacOSOverride(std::nullopt);
    EXPECT_EQ(get_all_sharing_strategies(), (std::vector<std::string>{"file_descriptor", "file_system"}));
}

TEST(Distributed, GetBatch) {
    at::Tensor x = at::ones({2}), y = at::zeros({2});
    auto [bx, by] = get_batch({x, y}, 0);
    EXPECT_TRUE(bx.is_same(x));
    EXPECT_TRUE(by.is_same(y));
    auto [cx, cy] = get_batch({x, y}, -1);
    EXPECT_TRUE(cx.is_same(x));
    struct Case {
        std::vector<at::Tensor> batch;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{{x}, "not enough values to unpack (expected 2, got 1)"},
                                           {{}, "not enough values to unpack (expected 2, got 0)"},
                                           {{x, y, x}, "too many values to unpack (expected 2)"}}) {
        try {
            get_batch(c.batch, 0);
            ADD_FAILURE() << c.message;
        } catch (const orvan::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}
