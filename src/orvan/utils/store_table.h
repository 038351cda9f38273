#pragma once
// The process-group store apart from its sockets: the frames it speaks and the table of
// keys that its links send requests to. The serving loop hands it the bytes each link
// sends, sends back what it replies, and closes the links it gives up on. Every member
// but rank 0 is another process (any local user can connect), so each link's unread
// requests and unsent replies are bounded by one frame, and a request names no more keys
// than a member ever sends.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvan::utils {

// A frame is a little-endian u32 byte count and that many bytes: a list of fields, each
// a u32 count and its bytes. Requests name the operation in field 0; replies start with
// "ok" or "error".
inline constexpr std::uint32_t kMaxStoreFrame = 64u << 20;
// The most keys a wait or check may name; more are answered with an error. LibTorch's
// clients wait for the keys their caller names, one at a time for Gloo's rendezvous, and
// a group on one machine has far fewer members than this. Without a limit, a parked wait
// of tiny keys would cost an index entry of 64 bytes for every 4 to 7 bytes of its frame,
// and the other links would wait while it is built.
inline constexpr std::size_t kMaxStoreKeys = 1 << 16;

std::string encode_frame(const std::vector<std::string>& fields);
// Fields of a frame body; false when the counts overrun it. The views point into `body`.
bool decode_frame(std::string_view body, std::vector<std::string>& fields);
bool decode_frame(std::string_view body, std::vector<std::string_view>& fields);

class StoreTable {
public:
    explicit StoreTable(std::uint32_t max_frame = kMaxStoreFrame, std::size_t max_keys = kMaxStoreKeys)
        : max_frame_(max_frame), max_keys_(max_keys) {}
    StoreTable(const StoreTable&) = delete;
    StoreTable& operator=(const StoreTable&) = delete;

    void open(int link);
    void close(int link);
    // Handles the whole frames among the bytes the link has sent so far. False when the
    // link is given up: it sent a malformed or oversized frame, or floods the table.
    bool receive(int link, std::string_view bytes);
    // How many bytes of replies the link has not been sent yet.
    std::size_t unsent_size(int link) const;
    // What the link's unsent replies hold in memory, as its bound counts it: each piece
    // with its bookkeeping, and a stored value at its full length though it is shared.
    std::size_t unsent_held(int link) const;
    // The most a link's unsent replies may hold before the link is given up: one frame on
    // the wire and the piece it is kept in.
    std::size_t held_bound() const;
    // The next unsent bytes, at most `limit` of them, as up to `pieces.size()` views in
    // order; returns how many it filled. A stored value is sent from where the table keeps
    // it. The views hold until the table is next changed.
    std::size_t unsent_pieces(int link, std::span<std::string_view> pieces, std::size_t limit) const;
    // The first `n` unsent bytes have gone out.
    void sent(int link, std::size_t n);
    // The links given up since the last call (a set can overrun a waiting link's replies).
    std::vector<int> take_broken();
    // How many times a set has visited a parked wait: a wait is visited by the first set
    // of each key it misses, whatever else it waits for; deletes visit nothing.
    std::uint64_t wait_visits() const { return wait_visits_; }

private:
    using Value = std::shared_ptr<const std::string>;

    // Unsent replies in order. A piece is bytes of its own (the small fields of one or
    // more replies, small values copied in) and then, maybe, a stored value's bytes,
    // shared with the table and every other reply of that value.
    class Replies {
    public:
        void append(std::string_view own, const Value& value);
        std::size_t size() const { return size_; }
        std::size_t held() const { return held_; }
        std::size_t pieces(std::span<std::string_view> out, std::size_t limit) const;
        void consume(std::size_t n);
        void clear();

    private:
        struct Piece {
            std::string own;
            Value value;
            std::size_t size() const { return own.size() + (value ? value->size() : 0); }
            std::size_t held() const;
        };
        std::deque<Piece> pieces_;
        std::size_t sent_ = 0;  // bytes of the first piece already sent
        std::size_t size_ = 0;  // unsent bytes of all pieces
        std::size_t held_ = 0;  // what the pieces hold, sent part included
    };

    struct Link {
        int id = -1;
        std::string in;
        Replies out;
        bool broken = false;
        // A get or wait that waits for keys, kept as its frame body; the link's later
        // requests stay queued. `missing` counts its distinct keys that were absent
        // when it parked and have not been set since.
        bool pending = false;
        std::string parked;
        std::size_t missing = 0;
    };

    void process_frames(Link& l);
    void dispatch(Link& l, std::string_view body, std::vector<std::string_view>& request);
    void handle(Link& l, std::string_view body, const std::vector<std::string_view>& r);
    void reply(Link& l, std::initializer_list<std::string_view> fields, const Value& value = nullptr);
    bool has_all(const std::vector<std::string_view>& r) const;
    void park(Link& l, std::string_view body);
    void unpark(Link& l);
    void store(std::string_view key, std::string_view bytes);
    void key_set(std::string_view key, const Value& value);
    void give_up(Link& l);

    std::size_t max_frame_;
    std::size_t max_keys_;
    std::map<int, Link> links_;
    std::map<std::string, Value, std::less<>> data_;
    // Each distinct key that a parked wait still misses, with its link; the key's bytes
    // are the link's parked frame. None of these keys is in `data_`.
    std::set<std::pair<std::string_view, int>> watched_;
    std::deque<int> ready_;  // links whose wait was answered: their queued requests run next
    std::vector<int> broken_;
    std::uint64_t wait_visits_ = 0;
};

}  // namespace orvan::utils
