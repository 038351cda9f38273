// Drives the process-group store's table with arbitrary bytes from three links, as any
// local peer can: each step hands one link a run of bytes, lets it read its replies, or
// closes and reopens it. The frame limit is small, so every bound is within reach.
// Whatever arrives, the table throws nothing, each reply is one well-formed frame that
// starts with "ok" or "error", no link holds more than one frame of unsent replies, and
// a link is given up exactly when the table says so. UBSan stops on overflow.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/utils/store_table.h"

namespace {

constexpr int kLinks = 3;
constexpr std::uint32_t kMaxFrame = 256;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "store table: %s\n", what);
    std::abort();
}

// Reads every reply the link has; they must be whole frames within the limit.
void read_replies(orvan::utils::StoreTable& table, int link) {
    std::string& out = table.unsent(link);
    std::string_view rest(out);
    std::vector<std::string> fields;
    while (!rest.empty()) {
        if (rest.size() < 4) finding("a reply ends inside its length");
        std::uint32_t len;
        std::memcpy(&len, rest.data(), 4);
        // A get answers with a value that came in a frame within the limit; only an
        // error's text may quote a name at greater length.
        if (len > rest.size() - 4) finding("a reply ends inside its body");
        if (!orvan::utils::decode_frame(rest.substr(4, len), fields) || fields.empty()) finding("a malformed reply");
        if (fields[0] != "ok" && !(fields[0] == "error" && fields.size() == 2)) finding("a reply is neither ok nor error");
        if (fields[0] == "ok" && len > kMaxFrame) finding("an ok reply longer than a frame");
        rest.remove_prefix(4 + len);
    }
    out.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvan::utils::StoreTable table(kMaxFrame);
    for (int l = 0; l < kLinks; ++l) table.open(l);
    std::size_t at = 0;
    while (at < size) {
        int link = data[at] % kLinks;
        int action = data[at] / kLinks % 4;
        ++at;
        bool kept = true;
        if (action <= 1) {
            std::size_t n = at < size ? data[at++] : 0;
            n = std::min(n, size - at);
            kept = table.receive(link, std::string_view(reinterpret_cast<const char*>(data + at), n));
            at += n;
        } else if (action == 2) {
            read_replies(table, link);
        } else {
            table.close(link);
            table.open(link);
        }
        std::vector<int> broken = table.take_broken();
        bool listed = false;
        for (int b : broken) {
            if (b < 0 || b >= kLinks) finding("an unknown link given up");
            if (!table.unsent(b).empty()) finding("a link given up keeps replies");
            listed |= b == link;
            table.close(b);
            table.open(b);
        }
        if (!kept && !listed) finding("a link refused but not given up");
        for (int l = 0; l < kLinks; ++l)
            if (table.unsent(l).size() > kMaxFrame + 4) finding("more than one frame of unsent replies");
    }
    for (int l = 0; l < kLinks; ++l) read_replies(table, l);
    return 0;
}
