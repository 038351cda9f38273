#pragma once
// The key-value store through which the members of a process group find each other.
// Rank 0 serves it on 127.0.0.1 only (LibTorch 1.13's TCPStore listens on every
// interface and authenticates nobody); every member, rank 0 included, is a client.
// Frames are length-checked on both sides; gets and waits block up to the timeout.
// The table of keys and the frames live in store_table.h.

#include <torch/csrc/distributed/c10d/Store.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvan::utils {

class LoopbackStoreServer;

// The most the serving loop sends to one link in one turn: a link that reads slowly, or
// a long value, holds the other links up by no more than this.
inline constexpr std::size_t kStoreSendSlice = 256 << 10;
// The most it reads from one link in one turn, for the same reason: a member that keeps
// sending holds the others up by no more than this.
inline constexpr std::size_t kStoreReceiveSlice = 256 << 10;

class LoopbackStore : public c10d::Store {
public:
    // Rank 0 (`serve`) binds 127.0.0.1:port first; then each member connects, retrying
    // until the timeout. RuntimeError when that fails or times out.
    LoopbackStore(std::uint16_t port, bool serve, std::chrono::milliseconds timeout);
    ~LoopbackStore() override;

    void set(const std::string& key, const std::vector<std::uint8_t>& value) override;
    std::vector<std::uint8_t> compareSet(const std::string& key, const std::vector<std::uint8_t>& expected,
                                         const std::vector<std::uint8_t>& desired) override;
    std::vector<std::uint8_t> get(const std::string& key) override;
    std::int64_t add(const std::string& key, std::int64_t value) override;
    bool deleteKey(const std::string& key) override;
    bool check(const std::vector<std::string>& keys) override;
    std::int64_t getNumKeys() override;
    void wait(const std::vector<std::string>& keys) override;
    void wait(const std::vector<std::string>& keys, const std::chrono::milliseconds& timeout) override;

    // How often the serving loop has woken (0 on a member that does not serve): a loop
    // that spins shows here, without timing it.
    std::uint64_t server_wakeups() const;

private:
    std::vector<std::string> call(const std::vector<std::string>& request, std::chrono::milliseconds timeout);
    std::unique_ptr<LoopbackStoreServer> server_;
    std::mutex mutex_;
    int fd_ = -1;
};

}  // namespace orvan::utils
