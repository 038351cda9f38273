#include "orvan/utils/store_table.h"

#include <cstring>
#include <exception>

#include "orvan/core/pytext.h"

namespace orvan::utils {

std::string encode_frame(const std::vector<std::string>& fields) {
    std::string body;
    for (const std::string& f : fields) {
        auto n = static_cast<std::uint32_t>(f.size());
        body.append(reinterpret_cast<const char*>(&n), 4);
        body += f;
    }
    auto n = static_cast<std::uint32_t>(body.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

bool decode_frame(std::string_view body, std::vector<std::string>& fields) {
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

void StoreTable::open(int link) {
    Link& l = links_[link] = Link();
    l.id = link;
}

void StoreTable::close(int link) {
    links_.erase(link);
    std::erase(ready_, link);
    std::erase(broken_, link);
}

bool StoreTable::receive(int link, std::string_view bytes) {
    Link& l = links_.at(link);
    if (l.broken) return false;
    l.in.append(bytes);
    ready_.push_back(link);
    // Iterative rather than recursive: a set among a link's requests can answer a wait
    // whose queued requests answer another, as far as there are links.
    while (!ready_.empty()) {
        Link& next = links_.at(ready_.front());
        ready_.pop_front();
        process_frames(next);
    }
    return !l.broken;
}

std::string& StoreTable::unsent(int link) { return links_.at(link).out; }

std::vector<int> StoreTable::take_broken() {
    std::vector<int> out;
    out.swap(broken_);
    return out;
}

void StoreTable::give_up(Link& l) {
    l.broken = true;
    l.pending = false;
    l.request.clear();
    std::string().swap(l.in);
    std::string().swap(l.out);
    broken_.push_back(l.id);
}

// Handles the link's complete frames up to a waiting get or wait; the frames are taken
// off the buffer once at the end, so many small frames cost linear time.
void StoreTable::process_frames(Link& l) {
    std::size_t at = 0;
    while (!l.pending && !l.broken && l.in.size() - at >= 4) {
        std::uint32_t len;
        std::memcpy(&len, l.in.data() + at, 4);
        if (len > max_frame_) return give_up(l);
        if (l.in.size() - at - 4 < len) break;
        std::vector<std::string> request;
        bool ok = decode_frame(std::string_view(l.in).substr(at + 4, len), request);
        at += 4 + static_cast<std::size_t>(len);
        if (!ok || request.empty()) return give_up(l);
        handle(l, std::move(request));
    }
    if (l.broken) return;
    l.in.erase(0, at);
    // A member sends one request and waits for its reply: more than one whole frame
    // unread is a peer flooding the server's memory.
    if (l.in.size() > max_frame_ + 4) give_up(l);
}

bool StoreTable::has_all(const std::vector<std::string>& keys, std::size_t from) const {
    for (std::size_t i = from; i < keys.size(); ++i)
        if (!data_.count(keys[i])) return false;
    return true;
}

// A member reads each reply before it sends its next request, so one frame of unsent
// replies is all a member ever has; a link past that sends without reading.
void StoreTable::reply(Link& l, const std::vector<std::string>& fields) {
    if (l.broken) return;
    l.out += encode_frame(fields);
    if (l.out.size() > max_frame_ + 4) give_up(l);
}

void StoreTable::handle(Link& l, std::vector<std::string> r) {
    const std::string& op = r[0];
    auto arity = [&](std::size_t n) {
        if (r.size() == n) return true;
        reply(l, {"error", "malformed request"});
        return false;
    };
    if (op == "set") {
        if (!arity(3)) return;
        data_[r[1]] = r[2];
        reply(l, {"ok"});
        wake_waiters();
    } else if (op == "get" || op == "wait") {
        if (op == "get" && !arity(2)) return;
        if (has_all(r, 1)) {
            answer_wait(l, r);
        } else {
            l.pending = true;
            l.request = std::move(r);
        }
    } else if (op == "add") {
        if (!arity(3)) return;
        std::int64_t v = 0, delta = 0;
        auto it = data_.find(r[1]);
        try {
            if (it != data_.end()) v = std::stoll(it->second);
            delta = std::stoll(r[2]);
        } catch (const std::exception&) {
            reply(l, {"error", "the value of " + py::repr(r[1]) + " is not an integer"});
            return;
        }
        std::int64_t sum;
        if (__builtin_add_overflow(v, delta, &sum)) {
            reply(l, {"error", "adding " + py::repr(delta) + " to the value of " + py::repr(r[1]) +
                                   " overflows a 64-bit integer"});
            return;
        }
        data_[r[1]] = py::repr(sum);
        reply(l, {"ok", py::repr(sum)});
        wake_waiters();
    } else if (op == "compare_set") {
        if (!arity(4)) return;
        auto it = data_.find(r[1]);
        if (it == data_.end()) {
            if (r[2].empty()) {
                data_[r[1]] = r[3];
                reply(l, {"ok", r[3]});
                wake_waiters();
            } else {
                reply(l, {"ok", r[2]});
            }
        } else if (it->second == r[2]) {
            it->second = r[3];
            reply(l, {"ok", r[3]});
            wake_waiters();
        } else {
            reply(l, {"ok", it->second});
        }
    } else if (op == "delete") {
        if (!arity(2)) return;
        reply(l, {"ok", data_.erase(r[1]) ? "1" : "0"});
    } else if (op == "check") {
        reply(l, {"ok", has_all(r, 1) ? "1" : "0"});
    } else if (op == "num_keys") {
        reply(l, {"ok", py::repr(static_cast<std::int64_t>(data_.size()))});
    } else {
        reply(l, {"error", "unknown operation " + py::repr(op)});
    }
}

void StoreTable::answer_wait(Link& l, const std::vector<std::string>& r) {
    if (r[0] == "get") reply(l, {"ok", data_[r[1]]});
    else reply(l, {"ok"});
}

void StoreTable::wake_waiters() {
    for (auto& [id, l] : links_) {
        if (!l.pending || !has_all(l.request, 1)) continue;
        answer_wait(l, l.request);
        l.pending = false;
        l.request.clear();
        ready_.push_back(id);
    }
}

}  // namespace orvan::utils
