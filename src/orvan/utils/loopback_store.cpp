#include "orvan/utils/loopback_store.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/utils/store_table.h"

namespace orvan::utils {

namespace {

std::string bytes_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }
std::vector<std::uint8_t> text_bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

[[noreturn]] void sys_error(const std::string& what) { throw RuntimeError(what + ": " + std::strerror(errno)); }

// How long the listener rests when the descriptor table is full and no link has closed.
constexpr std::chrono::milliseconds kAcceptPause{100};

}  // namespace

// ---- server ------------------------------------------------------------------------

class LoopbackStoreServer {
public:
    explicit LoopbackStoreServer(std::uint16_t port) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listen_ < 0) sys_error("store socket");
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(port);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 64) != 0) {
            int e = errno;
            close(listen_);
            errno = e;
            sys_error("cannot serve the store on 127.0.0.1:" + py::repr(static_cast<std::int64_t>(port)));
        }
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            close(listen_);
            sys_error("store pipe");
        }
        thread_ = std::thread([this] { loop(); });
    }

    ~LoopbackStoreServer() {
        char c = 0;
        while (write(wake_[1], &c, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
        for (int fd : links_) close(fd);
        close(listen_);
        close(wake_[0]);
        close(wake_[1]);
    }

    std::uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

private:
    void loop() {
        using Clock = std::chrono::steady_clock;
        while (true) {
            int wait_ms = -1;
            if (!accepting_) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(retry_at_ - Clock::now()).count();
                if (left <= 0) accepting_ = true;
                else wait_ms = static_cast<int>(left);
            }
            // A negative descriptor is left out by poll: the listener rests while the
            // table is full.
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {accepting_ ? listen_ : -1, POLLIN, 0}};
            for (int fd : links_)
                fds.push_back({fd, static_cast<short>(POLLIN | (table_.unsent_size(fd) ? POLLOUT : 0)), 0});
            int ready = poll(fds.data(), fds.size(), wait_ms);
            wakeups_.fetch_add(1, std::memory_order_relaxed);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) accept_link();
            std::set<int> dead;
            for (std::size_t k = 2; k < fds.size(); ++k) {
                int fd = fds[k].fd;
                short ev = fds[k].revents;
                bool gone = (ev & (POLLERR | POLLHUP | POLLNVAL)) && !(ev & POLLIN);
                if (gone || ((ev & POLLOUT) && !flush(fd)) || ((ev & POLLIN) && !receive(fd))) dead.insert(fd);
            }
            // Links that a set answered can overrun their bound too.
            for (int fd : table_.take_broken()) dead.insert(fd);
            for (int fd : dead) {
                close(fd);
                table_.close(fd);
                links_.erase(fd);
                accepting_ = true;  // a descriptor is free again
            }
        }
    }

    void accept_link() {
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            links_.insert(fd);
            table_.open(fd);
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The connection stays queued and the listener readable: polling it again
            // would return at once. Rest it until a link closes, or for a pause in case
            // the descriptors free up elsewhere in the process.
            accepting_ = false;
            retry_at_ = std::chrono::steady_clock::now() + kAcceptPause;
        }
    }

    // Sends one slice of the link's replies, from where the table keeps their bytes; the
    // rest waits for the next turn, so every link is served in turn.
    bool flush(int fd) {
        constexpr std::size_t kPieces = 16;
        std::array<std::string_view, kPieces> pieces;
        std::size_t count = table_.unsent_pieces(fd, pieces, kStoreSendSlice);
        if (count == 0) return true;
        std::array<iovec, kPieces> iov;
        for (std::size_t i = 0; i < count; ++i) iov[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
        msghdr msg{};
        msg.msg_iov = iov.data();
        msg.msg_iovlen = count;
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        table_.sent(fd, static_cast<std::size_t>(n));
        return true;
    }

    // Reads one slice of what the link has sent; poll reports the rest on the next turn.
    bool receive(int fd) {
        char buf[65536];
        for (std::size_t taken = 0; taken < kStoreReceiveSlice;) {
            ssize_t n = recv(fd, buf, std::min(sizeof buf, kStoreReceiveSlice - taken), 0);
            if (n == 0) return false;
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                if (errno == EINTR) continue;
                return false;
            }
            taken += static_cast<std::size_t>(n);
            if (!table_.receive(fd, std::string_view(buf, static_cast<std::size_t>(n)))) return false;
        }
        return flush(fd);
    }

    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::set<int> links_;
    StoreTable table_;
    bool accepting_ = true;
    std::chrono::steady_clock::time_point retry_at_;
    std::atomic<std::uint64_t> wakeups_{0};
    std::thread thread_;
};

// ---- client ------------------------------------------------------------------------

LoopbackStore::LoopbackStore(std::uint16_t port, bool serve, std::chrono::milliseconds timeout) : Store(timeout) {
    if (serve) server_ = std::make_unique<LoopbackStoreServer>(port);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) sys_error("store socket");
        sockaddr_in a = loopback(port);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
        int e = errno;
        close(fd_);
        fd_ = -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = e;
            sys_error("cannot reach the store at 127.0.0.1:" + py::repr(static_cast<std::int64_t>(port)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::uint64_t LoopbackStore::server_wakeups() const { return server_ ? server_->wakeups() : 0; }

LoopbackStore::~LoopbackStore() {
    if (fd_ >= 0) close(fd_);
    server_.reset();
}

std::vector<std::string> LoopbackStore::call(const std::vector<std::string>& request, std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) throw RuntimeError("the store connection is closed");
    auto deadline = timeout == kNoTimeout ? std::chrono::steady_clock::time_point::max()
                                          : std::chrono::steady_clock::now() + timeout;
    auto broken = [&](const std::string& why) {
        // A late reply would be read as the answer to the next request: drop the link.
        close(fd_);
        fd_ = -1;
        throw RuntimeError(why);
    };
    std::string frame = encode_frame(request);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            broken(std::string("store send: ") + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
    auto read_exact = [&](char* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            int wait_ms = -1;
            if (deadline != std::chrono::steady_clock::time_point::max()) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) broken("timed out waiting for the store (" + py::repr(request[0]) + ")");
                wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
            }
            pollfd p{fd_, POLLIN, 0};
            int r = poll(&p, 1, wait_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) broken(std::string("store poll: ") + std::strerror(errno));
            if (r == 0) continue;
            ssize_t k = recv(fd_, out + got, n - got, 0);
            if (k == 0) broken("the store closed the connection");
            if (k < 0) {
                if (errno == EINTR) continue;
                broken(std::string("store receive: ") + std::strerror(errno));
            }
            got += static_cast<std::size_t>(k);
        }
    };
    std::uint32_t len;
    read_exact(reinterpret_cast<char*>(&len), 4);
    if (len > kMaxStoreFrame) broken("the store sent an oversized frame");
    std::string body(len, '\0');
    read_exact(body.data(), len);
    std::vector<std::string> reply;
    if (!decode_frame(body, reply) || reply.empty()) broken("the store sent a malformed frame");
    if (reply[0] != "ok") throw RuntimeError("store: " + (reply.size() > 1 ? reply[1] : std::string("error")));
    return reply;
}

void LoopbackStore::set(const std::string& key, const std::vector<std::uint8_t>& value) {
    call({"set", key, bytes_text(value)}, timeout_);
}

std::vector<std::uint8_t> LoopbackStore::compareSet(const std::string& key, const std::vector<std::uint8_t>& expected,
                                                    const std::vector<std::uint8_t>& desired) {
    auto r = call({"compare_set", key, bytes_text(expected), bytes_text(desired)}, timeout_);
    if (r.size() != 2) throw RuntimeError("store: malformed reply");
    return text_bytes(r[1]);
}

std::vector<std::uint8_t> LoopbackStore::get(const std::string& key) {
    auto r = call({"get", key}, timeout_);
    if (r.size() != 2) throw RuntimeError("store: malformed reply");
    return text_bytes(r[1]);
}

std::int64_t LoopbackStore::add(const std::string& key, std::int64_t value) {
    auto r = call({"add", key, py::repr(value)}, timeout_);
    if (r.size() != 2) throw RuntimeError("store: malformed reply");
    return std::stoll(r[1]);
}

bool LoopbackStore::deleteKey(const std::string& key) {
    auto r = call({"delete", key}, timeout_);
    return r.size() == 2 && r[1] == "1";
}

bool LoopbackStore::check(const std::vector<std::string>& keys) {
    std::vector<std::string> req{"check"};
    req.insert(req.end(), keys.begin(), keys.end());
    auto r = call(req, timeout_);
    return r.size() == 2 && r[1] == "1";
}

std::int64_t LoopbackStore::getNumKeys() {
    auto r = call({"num_keys"}, timeout_);
    if (r.size() != 2) throw RuntimeError("store: malformed reply");
    return std::stoll(r[1]);
}

void LoopbackStore::wait(const std::vector<std::string>& keys) { wait(keys, timeout_); }

void LoopbackStore::wait(const std::vector<std::string>& keys, const std::chrono::milliseconds& timeout) {
    std::vector<std::string> req{"wait"};
    req.insert(req.end(), keys.begin(), keys.end());
    call(req, timeout);
}

}  // namespace orvan::utils
