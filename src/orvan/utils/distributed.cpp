#include "orvan/utils/distributed.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <torch/csrc/distributed/c10d/ProcessGroupGloo.hpp>
#include <torch/cuda.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "orvan/core/errors.h"
#include "orvan/core/platform.h"
#include "orvan/core/pytext.h"
#include "orvan/utils/loopback_store.h"
#include "orvan/utils/spawn.h"

namespace orvan::utils {

namespace {

std::mutex& state_mutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& strategy() {
    static std::optional<std::string> s;
    return s;
}

struct GroupState {
    c10::intrusive_ptr<LoopbackStore> store;
    c10::intrusive_ptr<c10d::ProcessGroup> group;
};

GroupState& group_state() {
    static GroupState s;
    return s;
}

void print_line(const std::string& line) {
    std::string text = line + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

std::uint16_t parse_port(const std::string& port) {
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw ValueError("invalid literal for int() with base 10: " + py::repr(port));
    long v = std::strtol(port.c_str(), nullptr, 10);
    if (v < 1 || v > 65535) throw ValueError("port out of range 1-65535: " + py::repr(port));
    return static_cast<std::uint16_t>(v);
}

const bool test_setup_worker_registered = [] {
    register_worker("orvan.utils.distributed.test_setup", [](int index, const std::vector<std::string>& args) {
        if (args.size() != 1) throw ValueError("test_setup worker: expected the port");
        setup_process(index, 2, args[0]);
    });
    return true;
}();

}  // namespace

std::vector<std::string> get_all_sharing_strategies() { return {"file_descriptor", "file_system"}; }

void set_sharing_strategy(const std::optional<std::string>& new_strategy) {
    std::string chosen = new_strategy ? *new_strategy : (isMacOS() ? "file_system" : "file_descriptor");
    auto all = get_all_sharing_strategies();
    if (std::find(all.begin(), all.end(), chosen) == all.end())
        throw AssertionError("unknown sharing strategy " + py::repr(chosen));
    std::lock_guard<std::mutex> lock(state_mutex());
    strategy() = chosen;
}

void use_file_system_sharing_strategy() { set_sharing_strategy(std::string("file_system")); }

std::string get_sharing_strategy() {
    {
        std::lock_guard<std::mutex> lock(state_mutex());
        if (strategy()) return *strategy();
    }
    return isMacOS() ? "file_system" : "file_descriptor";
}

std::string find_free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw OSError(std::string("socket: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw OSError(std::string("bind: ") + std::strerror(errno));
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        throw OSError(std::string("setsockopt: ") + std::strerror(errno));
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw OSError(std::string("getsockname: ") + std::strerror(errno));
    return py::repr(static_cast<std::int64_t>(ntohs(a.sin_port)));
}

void setup_process(int rank, int world_size, const std::string& port, std::string backend) {
    if (rank == -1) return;
    std::lock_guard<std::mutex> lock(state_mutex());
    if (group_state().group) throw RuntimeError("trying to initialize the default process group twice!");
    print_line("setting up rank=" + py::repr(rank) + " (with world_size=" + py::repr(world_size) + ")");
    setenv("MASTER_ADDR", "127.0.0.1", 1);
    print_line("127.0.0.1");
    setenv("MASTER_PORT", port.c_str(), 1);
    print_line(port);
    if (torch::cuda::is_available()) backend = "nccl";
    print_line(backend);

    if (backend != "gloo") throw RuntimeError("backend " + py::repr(backend) + " is not available: only 'gloo' is built in");
    if (rank < 0 || rank >= world_size)
        throw ValueError("rank " + py::repr(rank) + " is not in 0.." + py::repr(world_size - 1));
    std::uint16_t p = parse_port(port);
    auto options = c10d::ProcessGroupGloo::Options::create();
    auto store = c10::make_intrusive<LoopbackStore>(p, rank == 0, options->timeout);
    options->devices.push_back(c10d::ProcessGroupGloo::createDeviceForHostname("127.0.0.1"));
    auto group = c10::make_intrusive<c10d::ProcessGroupGloo>(store, rank, world_size, options);
    // Nobody leaves (rank 0 taking the store with it) while another still reads the store.
    group->barrier()->wait();
    group_state().store = store;
    group_state().group = group;
    print_line("--> done setting up rank=" + py::repr(rank));
}

void cleanup(int rank) {
    if (rank == -1) return;
    std::lock_guard<std::mutex> lock(state_mutex());
    group_state().group.reset();
    group_state().store.reset();
}

c10::intrusive_ptr<c10d::ProcessGroup> default_group() {
    std::lock_guard<std::mutex> lock(state_mutex());
    return group_state().group;
}

std::pair<at::Tensor, at::Tensor> get_batch(const std::vector<at::Tensor>& batch, int rank) {
    if (batch.size() < 2)
        throw ValueError("not enough values to unpack (expected 2, got " + py::repr(static_cast<std::int64_t>(batch.size())) + ")");
    if (batch.size() > 2) throw ValueError("too many values to unpack (expected 2)");
    at::Tensor x = batch[0], y = batch[1];
    if (torch::cuda::is_available()) {
        c10::Device device = rank == -1 ? c10::Device(c10::kCUDA) : c10::Device(c10::kCUDA, static_cast<c10::DeviceIndex>(rank));
        x = x.to(device);
        y = y.to(device);
    }
    return {x, y};
}

void test_setup() {
    (void)test_setup_worker_registered;
    print_line("test_setup");
    std::string port = find_free_port();
    spawn("orvan.utils.distributed.test_setup", 2, {port});
    print_line("successful test_setup!");
}

}  // namespace orvan::utils
