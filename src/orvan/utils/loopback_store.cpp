#include "orvan/utils/loopback_store.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace orvan::utils {

namespace {

// A frame is a little-endian u32 byte count and that many bytes: a list of fields, each
// a u32 count and its bytes. Requests name the operation in field 0; replies start with
// "ok" or "error".
constexpr std::uint32_t kMaxFrame = 64u << 20;

std::string encode(const std::vector<std::string>& fields) {
    std::string body;
    for (const std::string& f : fields) {
        auto n = static_cast<std::uint32_t>(f.size());
        body.append(reinterpret_cast<const char*>(&n), 4);
        body += f;
    }
    auto n = static_cast<std::uint32_t>(body.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

// Fields of a frame body; false when the counts overrun it.
bool decode(const std::string& body, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t at = 0;
    while (at < body.size()) {
        if (body.size() - at < 4) return false;
        std::uint32_t n;
        std::memcpy(&n, body.data() + at, 4);
        at += 4;
        if (n > body.size() - at) return false;
        fields.emplace_back(body.substr(at, n));
        at += n;
    }
    return true;
}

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
        for (auto& [fd, client] : clients_) close(fd);
        close(listen_);
        close(wake_[0]);
        close(wake_[1]);
    }

private:
    struct Client {
        std::string in, out;
        // A get or wait that waits for keys.
        bool pending = false;
        std::vector<std::string> request;
    };

    void loop() {
        while (true) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (auto& [fd, c] : clients_)
                fds.push_back({fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) clients_[fd];
            }
            std::vector<int> dead;
            for (std::size_t k = 2; k < fds.size(); ++k) {
                int fd = fds[k].fd;
                Client& c = clients_[fd];
                if (fds[k].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    if (!(fds[k].revents & POLLIN)) {
                        dead.push_back(fd);
                        continue;
                    }
                }
                if ((fds[k].revents & POLLOUT) && !flush(fd, c)) {
                    dead.push_back(fd);
                    continue;
                }
                if ((fds[k].revents & POLLIN) && !receive(fd, c)) dead.push_back(fd);
            }
            for (int fd : dead) {
                close(fd);
                clients_.erase(fd);
            }
        }
    }

    bool flush(int fd, Client& c) {
        while (!c.out.empty()) {
            ssize_t n = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            c.out.erase(0, static_cast<std::size_t>(n));
        }
        return true;
    }

    bool receive(int fd, Client& c) {
        char buf[65536];
        while (true) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0) return false;
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                if (errno == EINTR) continue;
                return false;
            }
            c.in.append(buf, static_cast<std::size_t>(n));
            // A member sends one request and waits for its reply: more than one whole
            // frame unread is a peer flooding the server's memory.
            if (c.in.size() > std::size_t{kMaxFrame} + 4) return false;
        }
        return process_frames(c) && flush(fd, c);
    }

    // Handles the complete frames read so far; stops at a waiting get or wait, whose
    // later requests stay queued. False on an oversized or malformed frame.
    bool process_frames(Client& c) {
        while (c.in.size() >= 4 && !c.pending) {
            std::uint32_t len;
            std::memcpy(&len, c.in.data(), 4);
            if (len > kMaxFrame) return false;
            if (c.in.size() - 4 < len) break;
            std::vector<std::string> request;
            bool ok = decode(c.in.substr(4, len), request);
            c.in.erase(0, 4 + static_cast<std::size_t>(len));
            if (!ok || request.empty()) return false;
            handle(c, std::move(request));
        }
        return true;
    }

    bool has_all(const std::vector<std::string>& keys, std::size_t from) const {
        for (std::size_t i = from; i < keys.size(); ++i)
            if (!data_.count(keys[i])) return false;
        return true;
    }

    void reply(Client& c, const std::vector<std::string>& fields) { c.out += encode(fields); }

    void handle(Client& c, std::vector<std::string> r) {
        const std::string& op = r[0];
        auto arity = [&](std::size_t n) {
            if (r.size() == n) return true;
            reply(c, {"error", "malformed request"});
            return false;
        };
        if (op == "set") {
            if (!arity(3)) return;
            data_[r[1]] = r[2];
            reply(c, {"ok"});
            wake_waiters();
        } else if (op == "get" || op == "wait") {
            if (op == "get" && !arity(2)) return;
            if (has_all(r, 1)) {
                answer_wait(c, r);
            } else {
                c.pending = true;
                c.request = std::move(r);
            }
        } else if (op == "add") {
            if (!arity(3)) return;
            std::int64_t v = 0, delta = 0;
            auto it = data_.find(r[1]);
            try {
                if (it != data_.end()) v = std::stoll(it->second);
                delta = std::stoll(r[2]);
            } catch (const std::exception&) {
                reply(c, {"error", "the value of " + py::repr(r[1]) + " is not an integer"});
                return;
            }
            v += delta;
            data_[r[1]] = py::repr(v);
            reply(c, {"ok", py::repr(v)});
            wake_waiters();
        } else if (op == "compare_set") {
            if (!arity(4)) return;
            auto it = data_.find(r[1]);
            if (it == data_.end()) {
                if (r[2].empty()) {
                    data_[r[1]] = r[3];
                    reply(c, {"ok", r[3]});
                    wake_waiters();
                } else {
                    reply(c, {"ok", r[2]});
                }
            } else if (it->second == r[2]) {
                it->second = r[3];
                reply(c, {"ok", r[3]});
                wake_waiters();
            } else {
                reply(c, {"ok", it->second});
            }
        } else if (op == "delete") {
            if (!arity(2)) return;
            reply(c, {"ok", data_.erase(r[1]) ? "1" : "0"});
        } else if (op == "check") {
            reply(c, {"ok", has_all(r, 1) ? "1" : "0"});
        } else if (op == "num_keys") {
            reply(c, {"ok", py::repr(static_cast<std::int64_t>(data_.size()))});
        } else {
            reply(c, {"error", "unknown operation " + py::repr(op)});
        }
    }

    void answer_wait(Client& c, const std::vector<std::string>& r) {
        if (r[0] == "get") reply(c, {"ok", data_[r[1]]});
        else reply(c, {"ok"});
    }

    void wake_waiters() {
        for (auto& [fd, c] : clients_) {
            if (!c.pending || !has_all(c.request, 1)) continue;
            answer_wait(c, c.request);
            c.pending = false;
            c.request.clear();
            // A malformed queued frame is dropped; the link goes at its next read.
            process_frames(c);
        }
    }

    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::map<int, Client> clients_;
    std::map<std::string, std::string> data_;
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
    std::string frame = encode(request);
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
    if (len > kMaxFrame) broken("the store sent an oversized frame");
    std::string body(len, '\0');
    read_exact(body.data(), len);
    std::vector<std::string> reply;
    if (!decode(body, reply) || reply.empty()) broken("the store sent a malformed frame");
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
