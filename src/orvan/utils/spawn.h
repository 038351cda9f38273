#pragma once
// Worker processes: a program re-executes itself (/proc/self/exe) with a worker argument
// that its main handles first, so no process forks once LibTorch's threads run.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvan::utils {

// Runs in the spawned process with its index and the spawner's arguments.
using WorkerFn = std::function<void(int index, const std::vector<std::string>& args)>;

// Makes a worker known by name; call before run_spawned_worker (static registration).
void register_worker(const std::string& name, WorkerFn fn);

// The first call in main: when the arguments ask for a worker, runs it and gives the
// process's exit code (0, or 1 after printing the error on stderr); nullopt otherwise.
std::optional<int> run_spawned_worker(int argc, char** argv);

// Starts `nprocs` copies of this program running worker `name` (index 0 to nprocs - 1)
// and waits for all. When one fails, the others are ended and RuntimeError says
// "process 1 terminated with exit code 1" (or "... with signal SIGKILL").
void spawn(const std::string& name, int nprocs, const std::vector<std::string>& args = {});

}  // namespace orvan::utils
