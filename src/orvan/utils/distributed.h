#pragma once
// Training in several processes on one machine: how tensor storage is shared, a free
// loopback port, entering and leaving the default process group, moving a batch to the
// member's GPU, and a two-process self-check. Members meet on 127.0.0.1 only.

#include <ATen/core/Tensor.h>
#include <c10/util/intrusive_ptr.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace c10d {
class ProcessGroup;
}

namespace orvan::utils {

// The process-wide sharing strategy: the given name, else "file_system" on macOS and
// "file_descriptor" elsewhere. AssertionError for a name not in the list.
void set_sharing_strategy(const std::optional<std::string>& new_strategy = std::nullopt);
void use_file_system_sharing_strategy();
std::string get_sharing_strategy();
std::vector<std::string> get_all_sharing_strategies();

// A free TCP port on 127.0.0.1, as decimal text; the socket is closed again.
std::string find_free_port();

// Rank -1: nothing. Otherwise prints five lines, sets MASTER_ADDR and MASTER_PORT,
// serves (rank 0) or joins the store on 127.0.0.1:port, builds the gloo group, and waits
// in a barrier of it. RuntimeError for another backend, for a group that already
// exists, or when the group cannot be formed.
void setup_process(int rank, int world_size, const std::string& port, std::string backend = "gloo");
// Leaves the default group and releases it and its store (rank -1: nothing).
void cleanup(int rank);
// The default group, or null outside one.
c10::intrusive_ptr<c10d::ProcessGroup> default_group();

// Both tensors moved to GPU `rank` when CUDA is available (rank -1: the current device);
// else the same tensors. ValueError unless the batch holds exactly two.
std::pair<at::Tensor, at::Tensor> get_batch(const std::vector<at::Tensor>& batch, int rank);

// Spawns two processes that each run setup_process(i, 2, port) on a fresh port; prints
// "successful test_setup!" only when both exit 0 (else RuntimeError from spawn).
void test_setup();

}  // namespace orvan::utils
