// Drives the process-group store's table with arbitrary bytes from many links, as any
// local peer can: each step hands one link a run of bytes (given, or one byte repeated,
// so that long values cost short inputs), reads some of its replies, or closes and
// reopens it. The frame limit is small, so every bound is within reach.
// Whatever arrives, the table throws nothing, each reply is one well-formed frame that
// starts with "ok" or "error", no link holds more than one frame of unsent replies nor
// keeps them in more than its bound counts, a link is given up exactly when the table says
// so, and the memory the table holds stays within a small multiple of the bytes it was
// handed: many links that get one value must not each hold a copy of it. The key limit is
// small too, so waits past it are refused as often as they park. UBSan stops on overflow.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/utils/store_table.h"

namespace {

constexpr int kLinks = 64;
constexpr std::uint32_t kMaxFrame = 4096;
constexpr std::size_t kMaxKeys = 8;
// Live bytes per byte handed to the table, and a little for the table's own queues. A
// map or index node for a key of a byte or two is what costs most per byte.
constexpr std::size_t kHeldPerByte = 16, kHeldSlack = 16 << 10;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "store table: %s\n", what);
    std::abort();
}

// Checks and drops the whole replies at the front of what a link was sent.
void check_replies(std::string& got) {
    std::string_view rest(got);
    std::vector<std::string> fields;
    while (rest.size() >= 4) {
        std::uint32_t len;
        std::memcpy(&len, rest.data(), 4);
        // A get answers with a value that came in a frame within the limit; only an
        // error's text may quote a name at greater length.
        if (len > rest.size() - 4) break;
        if (!orvan::utils::decode_frame(rest.substr(4, len), fields) || fields.empty()) finding("a malformed reply");
        if (fields[0] != "ok" && !(fields[0] == "error" && fields.size() == 2)) finding("a reply is neither ok nor error");
        if (fields[0] == "ok" && len > kMaxFrame) finding("an ok reply longer than a frame");
        rest.remove_prefix(4 + len);
    }
    got.erase(0, got.size() - rest.size());
}

// Takes up to `limit` bytes of the link's replies, a few pieces at a time, as the serving
// loop does.
void read_replies(orvan::utils::StoreTable& table, int link, std::size_t limit, std::string& got) {
    while (limit > 0 && table.unsent_size(link) > 0) {
        std::array<std::string_view, 3> pieces;
        std::size_t n = table.unsent_pieces(link, pieces, limit), taken = 0;
        for (std::size_t i = 0; i < n; ++i) {
            got += pieces[i];
            taken += pieces[i].size();
        }
        if (taken == 0 || taken > limit || taken > table.unsent_size(link)) finding("unsent pieces that do not add up");
        table.sent(link, taken);
        limit -= taken;
    }
    check_replies(got);
}

// Heap bytes of the harness's own buffers, which the table is not to be charged for.
std::size_t own_bytes(const std::array<std::string, kLinks>& got) {
    std::size_t n = 0;
    for (const std::string& g : got)
        if (g.capacity() > std::string().capacity()) n += g.capacity() + 1;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvan::utils::StoreTable table(kMaxFrame, kMaxKeys);
    for (int l = 0; l < kLinks; ++l) table.open(l);
    std::array<std::string, kLinks> got;  // replies read but not yet whole
    const std::size_t baseline = __sanitizer_get_current_allocated_bytes();
    std::size_t fed = 0, at = 0;
    auto next = [&] { return at < size ? data[at++] : 0; };
    while (at < size) {
        int link = data[at] % kLinks;
        int action = data[at] / kLinks % 4;
        ++at;
        bool kept = true;
        if (action == 0) {
            std::size_t n = std::min<std::size_t>(next(), size - at);
            kept = table.receive(link, std::string_view(reinterpret_cast<const char*>(data + at), n));
            at += n;
            fed += n;
        } else if (action == 1) {
            std::size_t n = (next() + 1) * 32u;
            kept = table.receive(link, std::string(n, static_cast<char>(next())));
            fed += n;
        } else if (action == 2) {
            std::size_t limit = next() * 16u;
            read_replies(table, link, limit ? limit : SIZE_MAX, got[link]);
        } else {
            table.close(link);
            table.open(link);
            got[link].clear();
        }
        std::vector<int> broken = table.take_broken();
        bool listed = false;
        for (int b : broken) {
            if (b < 0 || b >= kLinks) finding("an unknown link given up");
            if (table.unsent_size(b) != 0) finding("a link given up keeps replies");
            listed |= b == link;
            table.close(b);
            table.open(b);
            got[b].clear();
        }
        if (!kept && !listed) finding("a link refused but not given up");
        for (int l = 0; l < kLinks; ++l) {
            if (table.unsent_size(l) > kMaxFrame + 4) finding("more than one frame of unsent replies");
            if (table.unsent_held(l) > table.held_bound() || table.unsent_held(l) < table.unsent_size(l))
                finding("unsent replies held beyond their bound, or counted at less than they send");
        }
        std::vector<int>().swap(broken);
        std::size_t held = __sanitizer_get_current_allocated_bytes() - baseline - own_bytes(got);
        if (held > kHeldPerByte * fed + kHeldSlack) finding("memory held far beyond the bytes handed in");
    }
    for (int l = 0; l < kLinks; ++l) {
        read_replies(table, l, SIZE_MAX, got[l]);
        if (!got[l].empty()) finding("a reply ends inside its frame");
    }
    return 0;
}
