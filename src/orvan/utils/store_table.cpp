#include "orvan/utils/store_table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>

#include "orvan/core/pytext.h"

namespace orvan::utils {

namespace {

void put_u32(std::string& out, std::size_t n) {
    auto v = static_cast<std::uint32_t>(n);
    out.append(reinterpret_cast<const char*>(&v), 4);
}

// Appends the frame of `fields`. With `tail`, the frame ends in one more field of that many
// bytes: its count is written here, its bytes are the caller's to send after it.
template <typename Fields>
void put_frame(std::string& out, const Fields& fields, std::optional<std::size_t> tail = std::nullopt) {
    std::size_t body = tail ? 4 + *tail : 0;
    for (std::string_view f : fields) body += 4 + f.size();
    put_u32(out, body);
    for (std::string_view f : fields) {
        put_u32(out, f.size());
        out += f;
    }
    if (tail) put_u32(out, *tail);
}

// The field at `at`, moving `at` past it; false when no whole field is left.
bool next_field(std::string_view body, std::size_t& at, std::string_view& field) {
    if (body.size() - at < 4) return false;
    std::uint32_t n;
    std::memcpy(&n, body.data() + at, 4);
    at += 4;
    if (n > body.size() - at) return false;
    field = body.substr(at, n);
    at += n;
    return true;
}

// How many fields a body holds; nothing when the counts overrun it.
std::optional<std::size_t> count_fields(std::string_view body) {
    std::size_t n = 0, at = 0;
    std::string_view f;
    while (at < body.size()) {
        if (!next_field(body, at, f)) return std::nullopt;
        ++n;
    }
    return n;
}

template <typename Field>
bool decode_fields(std::string_view body, std::vector<Field>& fields) {
    fields.clear();
    std::size_t at = 0;
    std::string_view f;
    while (at < body.size()) {
        if (!next_field(body, at, f)) return false;
        fields.emplace_back(f);
    }
    return true;
}

// Calls `f` on each field of a well-formed body after the operation.
template <typename F>
void each_key(std::string_view body, F&& f) {
    std::size_t at = 0;
    std::string_view key;
    next_field(body, at, key);
    while (next_field(body, at, key)) f(key);
}

// A link's input buffer keeps no more than this once it is drained: a large frame's bytes
// are not held after it has been handled.
constexpr std::size_t kKeptInput = 1 << 16;

// A value this short is copied into its reply: the copy costs less than a piece of its
// own, and the replies of a link that pipelines many small gets run together.
constexpr std::size_t kCopiedValue = 64;
// Replies run together into one piece up to this many bytes; a piece that grew past it by
// doubling would hold twice what it sends.
constexpr std::size_t kJoinedBytes = 1 << 16;
// What a piece costs besides the heap bytes of its own string and the value: its slot in
// the deque's blocks and the allocator's header of that string.
constexpr std::size_t kPieceHeld = 64;
// The capacity a string keeps inside itself.
const std::size_t kInlineCapacity = std::string().capacity();

}  // namespace

std::string encode_frame(const std::vector<std::string>& fields) {
    std::string out;
    put_frame(out, fields);
    return out;
}

bool decode_frame(std::string_view body, std::vector<std::string>& fields) { return decode_fields(body, fields); }
bool decode_frame(std::string_view body, std::vector<std::string_view>& fields) { return decode_fields(body, fields); }

// ---- unsent replies ----------------------------------------------------------------

std::size_t StoreTable::Replies::Piece::held() const {
    static_assert(sizeof(Piece) <= kPieceHeld);
    return kPieceHeld + (own.capacity() > kInlineCapacity ? own.capacity() + 1 : 0) + (value ? value->size() : 0);
}

void StoreTable::Replies::append(std::string_view own, const Value& value) {
    bool copied = value && value->size() <= kCopiedValue;
    std::size_t bytes = own.size() + (copied ? value->size() : 0);
    // The first piece stays as it is once sending has begun: bytes added behind it would
    // keep its sent part alive for as long as the link is busy.
    bool fresh = pieces_.empty() || pieces_.back().value || (pieces_.size() == 1 && sent_ > 0) ||
                 pieces_.back().own.size() + bytes > std::max(pieces_.back().own.capacity(), kJoinedBytes);
    if (fresh) pieces_.emplace_back();
    else held_ -= pieces_.back().held();
    Piece& p = pieces_.back();
    p.own += own;
    if (copied) p.own += *value;
    else if (value && !value->empty()) p.value = value;
    held_ += p.held();
    size_ += own.size() + (value ? value->size() : 0);
}

std::size_t StoreTable::Replies::pieces(std::span<std::string_view> out, std::size_t limit) const {
    std::size_t n = 0, skip = sent_;
    for (const Piece& p : pieces_) {
        for (std::string_view part : {std::string_view(p.own), p.value ? std::string_view(*p.value) : std::string_view()}) {
            if (skip >= part.size()) {
                skip -= part.size();
                continue;
            }
            if (n == out.size() || limit == 0) return n;
            part = part.substr(skip, limit);
            skip = 0;
            limit -= part.size();
            out[n++] = part;
        }
    }
    return n;
}

void StoreTable::Replies::consume(std::size_t n) {
    n = std::min(n, size_);
    size_ -= n;
    sent_ += n;
    while (!pieces_.empty() && sent_ >= pieces_.front().size()) {
        sent_ -= pieces_.front().size();
        held_ -= pieces_.front().held();
        pieces_.pop_front();
    }
}

void StoreTable::Replies::clear() {
    pieces_.clear();
    sent_ = size_ = held_ = 0;
}

// ---- links -------------------------------------------------------------------------

void StoreTable::open(int link) {
    close(link);
    links_[link].id = link;
}

void StoreTable::close(int link) {
    auto it = links_.find(link);
    if (it != links_.end()) {
        if (it->second.pending) unpark(it->second);
        links_.erase(it);
    }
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

std::size_t StoreTable::unsent_size(int link) const { return links_.at(link).out.size(); }

std::size_t StoreTable::unsent_held(int link) const { return links_.at(link).out.held(); }

std::size_t StoreTable::held_bound() const { return max_frame_ + 4 + kPieceHeld; }

std::size_t StoreTable::unsent_pieces(int link, std::span<std::string_view> pieces, std::size_t limit) const {
    return links_.at(link).out.pieces(pieces, limit);
}

void StoreTable::sent(int link, std::size_t n) { links_.at(link).out.consume(n); }

std::vector<int> StoreTable::take_broken() {
    std::vector<int> out;
    out.swap(broken_);
    return out;
}

// The link's input stays until its frames are done with (they may be the request being
// handled); the caller closes it soon after.
void StoreTable::give_up(Link& l) {
    if (l.pending) unpark(l);
    l.broken = true;
    l.out.clear();
    broken_.push_back(l.id);
}

// Handles the link's complete frames up to a waiting get or wait; the frames are taken
// off the buffer once at the end, so many small frames cost linear time.
void StoreTable::process_frames(Link& l) {
    std::size_t at = 0;
    std::vector<std::string_view> request;
    while (!l.pending && !l.broken && l.in.size() - at >= 4) {
        std::uint32_t len;
        std::memcpy(&len, l.in.data() + at, 4);
        if (len > max_frame_) {
            give_up(l);
            break;
        }
        if (l.in.size() - at - 4 < len) break;
        std::string_view body = std::string_view(l.in).substr(at + 4, len);
        at += 4 + static_cast<std::size_t>(len);
        dispatch(l, body, request);
    }
    if (!l.broken) {
        l.in.erase(0, at);
        // A member sends one request and waits for its reply: more than one whole frame
        // unread is a peer flooding the server's memory.
        if (l.in.size() > max_frame_ + 4) give_up(l);
    }
    if (l.broken || (l.in.empty() && l.in.capacity() > kKeptInput)) std::string().swap(l.in);
}

// A request's fields are counted before they are listed: a wait of millions of tiny keys
// is refused for the cost of one pass over its frame.
void StoreTable::dispatch(Link& l, std::string_view body, std::vector<std::string_view>& request) {
    std::optional<std::size_t> fields = count_fields(body);
    if (!fields || *fields == 0) return give_up(l);
    if (*fields - 1 > max_keys_) {
        std::size_t at = 0;
        std::string_view op;
        next_field(body, at, op);
        if (op == "wait" || op == "check")
            reply(l, {"error", py::repr(op) + " names " + py::repr(static_cast<std::int64_t>(*fields - 1)) +
                                   " keys, more than the " + py::repr(static_cast<std::int64_t>(max_keys_)) +
                                   " a request may name"});
        else
            reply(l, {"error", "malformed request"});
        return;
    }
    decode_frame(body, request);
    handle(l, body, request);
}

bool StoreTable::has_all(const std::vector<std::string_view>& r) const {
    for (std::size_t i = 1; i < r.size(); ++i)
        if (data_.find(r[i]) == data_.end()) return false;
    return true;
}

// A member reads each reply before it sends its next request, so one frame of unsent
// replies, in one piece, is all a member ever has; a link past that sends without
// reading. The bound counts what the replies hold, not their length on the wire: many
// small replies cost more than their bytes. A stored value counts at its full length, as
// it goes out, though its bytes are shared.
void StoreTable::reply(Link& l, std::initializer_list<std::string_view> fields, const Value& value) {
    if (l.broken) return;
    std::string own;
    put_frame(own, fields, value ? std::optional<std::size_t>(value->size()) : std::nullopt);
    const std::size_t bound = held_bound();
    if (l.out.held() + own.size() + (value ? value->size() : 0) > bound) return give_up(l);
    l.out.append(own, value);
    if (l.out.held() > bound) give_up(l);
}

// A wait costs its own keys once here, and again when it leaves; in between, only the
// first set of each key it misses visits it. A key there when it comes counts at once.
void StoreTable::park(Link& l, std::string_view body) {
    l.pending = true;
    l.parked.assign(body);
    l.missing = 0;
    each_key(l.parked, [&](std::string_view key) {
        if (data_.find(key) == data_.end() && watched_.emplace(key, l.id).second) ++l.missing;
    });
}

void StoreTable::unpark(Link& l) {
    each_key(l.parked, [&](std::string_view key) { watched_.erase({key, l.id}); });
    l.pending = false;
    std::string().swap(l.parked);
    l.missing = 0;
}

// A key that comes counts for each wait that misses it, and those waits watch it no more:
// as in LibTorch's TCPStore, a delete does not hold a wait back again, so a peer that sets
// and deletes a key over and over costs each wait one visit, not one for every frame. The
// waits that miss nothing more are answered, in the order of their links; a get, whose one
// key this is, with the value that came, though a later request may delete it.
void StoreTable::key_set(std::string_view key, const Value& value) {
    std::vector<int> done;
    auto first = watched_.lower_bound({key, INT_MIN}), it = first;
    for (; it != watched_.end() && it->first == key; ++it) {
        ++wait_visits_;
        Link& w = links_.at(it->second);
        if (--w.missing == 0) done.push_back(w.id);
    }
    watched_.erase(first, it);
    for (int id : done) {
        Link& w = links_.at(id);
        std::size_t at = 0;
        std::string_view op;
        next_field(w.parked, at, op);
        bool get = op == "get";
        unpark(w);
        reply(w, {"ok"}, get ? value : nullptr);
        ready_.push_back(id);
    }
}

void StoreTable::store(std::string_view key, std::string_view bytes) {
    auto [it, fresh] = data_.try_emplace(std::string(key));
    it->second = std::make_shared<const std::string>(bytes);
    // No wait watches a key that is there.
    if (fresh) key_set(it->first, it->second);
}

void StoreTable::handle(Link& l, std::string_view body, const std::vector<std::string_view>& r) {
    std::string_view op = r[0];
    auto arity = [&](std::size_t n) {
        if (r.size() == n) return true;
        reply(l, {"error", "malformed request"});
        return false;
    };
    if (op == "set") {
        if (!arity(3)) return;
        store(r[1], r[2]);
        reply(l, {"ok"});
    } else if (op == "get" || op == "wait") {
        if (op == "get" && !arity(2)) return;
        if (!has_all(r)) park(l, body);
        else if (op == "get") reply(l, {"ok"}, data_.find(r[1])->second);
        else reply(l, {"ok"});
    } else if (op == "add") {
        if (!arity(3)) return;
        std::int64_t v = 0, delta = 0;
        auto it = data_.find(r[1]);
        try {
            if (it != data_.end()) v = std::stoll(*it->second);
            delta = std::stoll(std::string(r[2]));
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
        store(r[1], py::repr(sum));
        reply(l, {"ok"}, data_.find(r[1])->second);
    } else if (op == "compare_set") {
        if (!arity(4)) return;
        auto it = data_.find(r[1]);
        if (it == data_.end() ? r[2].empty() : *it->second == r[2]) {
            store(r[1], r[3]);
            reply(l, {"ok"}, data_.find(r[1])->second);
        } else if (it == data_.end()) {
            reply(l, {"ok", r[2]});
        } else {
            reply(l, {"ok"}, it->second);
        }
    } else if (op == "delete") {
        if (!arity(2)) return;
        auto it = data_.find(r[1]);
        bool found = it != data_.end();
        if (found) data_.erase(it);  // the waits that counted the key keep it counted
        reply(l, {"ok", found ? "1" : "0"});
    } else if (op == "check") {
        reply(l, {"ok", has_all(r) ? "1" : "0"});
    } else if (op == "num_keys") {
        reply(l, {"ok", py::repr(static_cast<std::int64_t>(data_.size()))});
    } else {
        reply(l, {"error", "unknown operation " + py::repr(op)});
    }
}

}  // namespace orvan::utils
