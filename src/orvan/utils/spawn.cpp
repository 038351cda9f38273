#include "orvan/utils/spawn.h"

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <thread>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

extern char** environ;

namespace orvan::utils {

namespace {

constexpr const char* kWorkerFlag = "--orvan-worker";

std::map<std::string, WorkerFn>& workers() {
    static std::map<std::string, WorkerFn> w;
    return w;
}

bool parse_index(const char* text, int& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 1 << 20) return false;
    out = static_cast<int>(v);
    return true;
}

std::string signal_name(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : py::repr(sig);
}

// Ends the remaining children: SIGTERM, then SIGKILL after a grace period.
void end_all(std::vector<pid_t>& pids) {
    for (pid_t p : pids)
        if (p > 0) kill(p, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t& p : pids) {
        while (p > 0) {
            int status = 0;
            pid_t r = waitpid(p, &status, WNOHANG);
            if (r == p || (r < 0 && errno != EINTR)) {
                p = 0;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(p, SIGKILL);
                waitpid(p, &status, 0);
                p = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

}  // namespace

void register_worker(const std::string& name, WorkerFn fn) { workers()[name] = std::move(fn); }

std::optional<int> run_spawned_worker(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], kWorkerFlag) != 0) return std::nullopt;
    int index = 0;
    if (argc < 4 || !parse_index(argv[3], index)) {
        std::fputs("worker: expected a name and an index\n", stderr);
        return 2;
    }
    auto it = workers().find(argv[2]);
    if (it == workers().end()) {
        std::fprintf(stderr, "worker: unknown worker '%s'\n", argv[2]);
        return 2;
    }
    // A worker never outlives its spawner (killed or crashed): it would hold the port.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 1;
    std::vector<std::string> args(argv + 4, argv + argc);
    try {
        it->second(index, args);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::string line = std::string(error_kind(e)) + ": " + e.what() + "\n";
        std::fputs(line.c_str(), stderr);
        return 1;
    } catch (...) {
        std::fflush(stdout);
        std::fputs("worker: unknown error\n", stderr);
        return 1;
    }
    std::fflush(stdout);
    return 0;
}

void spawn(const std::string& name, int nprocs, const std::vector<std::string>& args) {
    if (nprocs < 1) throw ValueError("nprocs must be at least 1");
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<pid_t> pids;
    for (int i = 0; i < nprocs; ++i) {
        std::vector<std::string> words{"/proc/self/exe", kWorkerFlag, name, py::repr(i)};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int err = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
        if (err != 0) {
            end_all(pids);
            throw OSError("cannot start process " + py::repr(i) + ": " + std::strerror(err));
        }
        pids.push_back(pid);
    }
    // Wait for all; the first failure ends the rest.
    std::size_t running = pids.size();
    while (running > 0) {
        bool progressed = false;
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (pids[i] <= 0) continue;
            int status = 0;
            pid_t r = waitpid(pids[i], &status, WNOHANG);
            if (r == 0) continue;
            if (r < 0 && errno == EINTR) continue;
            pids[i] = 0;
            --running;
            progressed = true;
            std::string failure;
            if (r < 0) failure = "process " + py::repr(static_cast<std::int64_t>(i)) + " could not be waited for";
            else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                failure = "process " + py::repr(static_cast<std::int64_t>(i)) + " terminated with exit code " +
                          py::repr(WEXITSTATUS(status));
            else if (WIFSIGNALED(status))
                failure = "process " + py::repr(static_cast<std::int64_t>(i)) + " terminated with signal " +
                          signal_name(WTERMSIG(status));
            if (!failure.empty()) {
                end_all(pids);
                throw RuntimeError(failure);
            }
        }
        if (!progressed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace orvan::utils
