#pragma once
// The process-group store apart from its sockets: the frames it speaks and the table of
// keys that its links send requests to. The serving loop hands it the bytes each link
// sends, sends back what it replies, and closes the links it gives up on. Every member
// but rank 0 is another process (any local user can connect), so each link's unread
// requests and unsent replies are bounded by one frame.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::utils {

// A frame is a little-endian u32 byte count and that many bytes: a list of fields, each
// a u32 count and its bytes. Requests name the operation in field 0; replies start with
// "ok" or "error".
inline constexpr std::uint32_t kMaxStoreFrame = 64u << 20;

std::string encode_frame(const std::vector<std::string>& fields);
// Fields of a frame body; false when the counts overrun it.
bool decode_frame(std::string_view body, std::vector<std::string>& fields);

class StoreTable {
public:
    explicit StoreTable(std::uint32_t max_frame = kMaxStoreFrame) : max_frame_(max_frame) {}

    void open(int link);
    void close(int link);
    // Handles the whole frames among the bytes the link has sent so far. False when the
    // link is given up: it sent a malformed or oversized frame, or floods the table.
    bool receive(int link, std::string_view bytes);
    // Replies not yet sent to the link; the caller erases what it has sent.
    std::string& unsent(int link);
    // The links given up since the last call (a set can overrun a waiting link's replies).
    std::vector<int> take_broken();

private:
    struct Link {
        int id = -1;
        std::string in, out;
        bool broken = false;
        // A get or wait that waits for keys; the link's later requests stay queued.
        bool pending = false;
        std::vector<std::string> request;
    };

    void process_frames(Link& l);
    void handle(Link& l, std::vector<std::string> r);
    void reply(Link& l, const std::vector<std::string>& fields);
    void answer_wait(Link& l, const std::vector<std::string>& r);
    void wake_waiters();
    bool has_all(const std::vector<std::string>& keys, std::size_t from) const;
    void give_up(Link& l);

    std::size_t max_frame_;
    std::map<int, Link> links_;
    std::map<std::string, std::string> data_;
    std::deque<int> ready_;  // links whose wait was answered: their queued requests run next
    std::vector<int> broken_;
};

}  // namespace orvan::utils
