// The store's table apart from its sockets: replies that share a stored value's bytes and
// are sent from where they are, the bound on a link's unsent replies counted as they are
// held, parked waits that only the first set of each key they miss visits, and waits of
// more keys than a member sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/heap_in_use.h"
#include "orvan/utils/store_table.h"

using orvan::utils::encode_frame;
using orvan::utils::kMaxStoreKeys;
using orvan::utils::StoreTable;

namespace {

using test_heap::heap_in_use;

// The link's next unsent bytes, as the serving loop is handed them.
std::vector<std::string_view> unsent(const StoreTable& t, int link, std::size_t limit = SIZE_MAX) {
    std::array<std::string_view, 16> pieces;
    std::size_t n = t.unsent_pieces(link, pieces, limit);
    return {pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Everything the link is owed, marked sent.
std::string drain(StoreTable& t, int link) {
    std::string out;
    while (t.unsent_size(link)) {
        std::size_t before = out.size();
        for (std::string_view p : unsent(t, link)) out += p;
        t.sent(link, out.size() - before);
    }
    return out;
}


// A distinct key of three bytes for each number below 16 million.
std::string key3(std::size_t i) {
    return {static_cast<char>('a' + i % 250), static_cast<char>('a' + i / 250 % 250), static_cast<char>(i / 62500)};
}

}  // namespace

TEST(StoreTable, RepliesShareTheStoredValueAndAreSentFromIt) {
    StoreTable t(1 << 20);
    const std::string value(600 << 10, 'v'), later(1000, 'w');
    t.open(0);
    ASSERT_TRUE(t.receive(0, encode_frame({"set", "v", value})));
    EXPECT_EQ(drain(t, 0), encode_frame({"ok"}));

    // Forty links get the value: their replies all point at the one copy the table keeps.
    constexpr int kLinks = 40;
    const std::string header = encode_frame({"ok", ""});
    const char* stored = nullptr;
    for (int l = 1; l <= kLinks; ++l) {
        t.open(l);
        ASSERT_TRUE(t.receive(l, encode_frame({"get", "v"})));
        // Against the bound the reply counts as long as it is on the wire.
        EXPECT_EQ(t.unsent_size(l), header.size() + value.size());
        auto p = unsent(t, l);
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[0].size(), header.size());
        ASSERT_EQ(p[1].size(), value.size());
        if (!stored) stored = p[1].data();
        EXPECT_EQ(p[1].data(), stored) << "link " << l;
    }

    // Two replies of the value are more than one frame, shared or not: that link sends
    // without reading.
    t.open(kLinks + 1);
    EXPECT_FALSE(t.receive(kLinks + 1, encode_frame({"get", "v"}) + encode_frame({"get", "v"})));
    EXPECT_EQ(t.take_broken(), std::vector<int>{kLinks + 1});
    EXPECT_EQ(t.unsent_size(kLinks + 1), 0u);

    // A new value replaces the stored one; the replies already queued keep the old bytes.
    ASSERT_TRUE(t.receive(0, encode_frame({"set", "v", later})));
    EXPECT_EQ(drain(t, 0), encode_frame({"ok"}));
    t.open(kLinks + 2);
    ASSERT_TRUE(t.receive(kLinks + 2, encode_frame({"get", "v"})));
    EXPECT_EQ(drain(t, kLinks + 2), encode_frame({"ok", later}));

    // Sent in slices, each slice starts where the last one ended: nothing is moved.
    t.sent(1, header.size());
    std::size_t at = 0;
    while (t.unsent_size(1)) {
        auto p = unsent(t, 1, 4096);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].data(), stored + at);
        at += p[0].size();
        t.sent(1, p[0].size());
    }
    EXPECT_EQ(at, value.size());
    EXPECT_EQ(drain(t, 2), encode_frame({"ok", value}));
}

TEST(StoreTable, AParkedWaitIsVisitedOnlyByTheFirstSetOfEachKeyItMisses) {
    StoreTable t;
    t.open(0);
    // Four waits of 50,000 keys each: a thousand present keys over and over, then one absent.
    constexpr int kKeys = 1000, kRounds = 50, kWaits = 4;
    std::vector<std::string> wait{"wait"};
    for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(t.receive(0, encode_frame({"set", "k" + std::to_string(i), "x"})));
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < kKeys; ++i) wait.push_back("k" + std::to_string(i));
    wait.push_back("last");
    drain(t, 0);
    for (int l = 1; l <= kWaits; ++l) {
        t.open(l);
        ASSERT_TRUE(t.receive(l, encode_frame(wait)));
    }
    // Queued behind its wait, link 1's next request is answered after it.
    ASSERT_TRUE(t.receive(1, encode_frame({"num_keys"})));

    // Sets of other keys, and sets and deletes of keys the waits already have, do not
    // visit them; nor does the wait that leaves.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(t.receive(0, encode_frame({"set", "other" + std::to_string(i), "y"})));
    ASSERT_TRUE(t.receive(0, encode_frame({"set", "k5", "z"}) + encode_frame({"delete", "k5"})));
    t.close(kWaits);
    const int waits = kWaits - 1;
    EXPECT_EQ(t.wait_visits(), 0u);
    ASSERT_TRUE(t.receive(0, encode_frame({"set", "last", "1"})));
    EXPECT_EQ(t.wait_visits(), 1u * waits);
    EXPECT_EQ(drain(t, 1), encode_frame({"ok"}) + encode_frame({"ok", std::to_string(kKeys + 100)}));
    for (int l = 2; l <= waits; ++l) EXPECT_EQ(drain(t, l), encode_frame({"ok"})) << "link " << l;
}

// As in LibTorch's TCPStore, a key counts for a parked wait once it has been set, or was
// there when the wait came, whatever deletes follow.
TEST(StoreTable, AKeyCountsForAParkedWaitOnceSetThoughItIsDeletedAgain) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> before, after;  // link 0's requests around the wait
        bool answered;
    };
    const Case cases[] = {
        {"set, deleted, then the other set", {}, {{"set", "k", "1"}, {"delete", "k"}, {"set", "z", "2"}}, true},
        {"there when it came, then deleted", {{"set", "k", "1"}}, {{"delete", "k"}, {"set", "z", "2"}}, true},
        {"the other set and deleted first", {}, {{"set", "z", "2"}, {"delete", "z"}, {"add", "k", "1"}}, true},
        {"never set", {}, {{"delete", "k"}, {"set", "z", "2"}, {"delete", "z"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreTable t;
        t.open(0);
        t.open(1);
        for (const auto& r : c.before) ASSERT_TRUE(t.receive(0, encode_frame(r)));
        ASSERT_TRUE(t.receive(1, encode_frame({"wait", "k", "z"})));
        ASSERT_TRUE(t.receive(1, encode_frame({"check", "k", "z"})));
        for (const auto& r : c.after) ASSERT_TRUE(t.receive(0, encode_frame(r)));
        EXPECT_EQ(drain(t, 1), c.answered ? encode_frame({"ok"}) + encode_frame({"ok", "0"}) : "");
    }
}

// A link that pipelines sets and deletes of a key costs each parked wait that names it one
// visit, not one for every set: the other links are not held up by the waits' number times
// its frames.
TEST(StoreTable, SetsAndDeletesOfAKeyVisitEachWaitThatNamesItOnce) {
    constexpr int kWaits = 1000, kRounds = 2000;
    StoreTable t;
    t.open(0);
    for (int l = 1; l <= kWaits; ++l) {
        t.open(l);
        ASSERT_TRUE(t.receive(l, encode_frame({"wait", "k", "z"})));
    }
    // A parked get of the key is answered with the first value, though it goes at once.
    const int getter = kWaits + 1;
    t.open(getter);
    ASSERT_TRUE(t.receive(getter, encode_frame({"get", "k"})));
    std::string frames;
    for (int i = 0; i < kRounds; ++i)
        frames += encode_frame({"set", "k", "v" + std::to_string(i)}) + encode_frame({"delete", "k"});
    ASSERT_TRUE(t.receive(0, frames));
    EXPECT_EQ(t.wait_visits(), kWaits + 1u);
    EXPECT_EQ(drain(t, getter), encode_frame({"ok", "v0"}));
    for (int l = 1; l <= kWaits; ++l) ASSERT_EQ(t.unsent_size(l), 0u) << "link " << l;

    ASSERT_TRUE(t.receive(0, encode_frame({"set", "z", "1"})));
    EXPECT_EQ(t.wait_visits(), 2u * kWaits + 1);
    for (int l = 1; l <= kWaits; ++l) ASSERT_EQ(drain(t, l), encode_frame({"ok"})) << "link " << l;
}

TEST(StoreTable, AParkedGetIsAnsweredWithTheValueThatArrives) {
    StoreTable t;
    t.open(0);
    t.open(1);
    t.open(2);
    ASSERT_TRUE(t.receive(1, encode_frame({"get", "addr"})));
    ASSERT_TRUE(t.receive(2, encode_frame({"wait", "addr", "addr", "port"})));
    ASSERT_TRUE(t.receive(0, encode_frame({"add", "addr", "7"})));
    EXPECT_EQ(drain(t, 1), encode_frame({"ok", "7"}));
    EXPECT_EQ(t.unsent_size(2), 0u);
    ASSERT_TRUE(t.receive(0, encode_frame({"compare_set", "port", "", "9"})));
    EXPECT_EQ(drain(t, 2), encode_frame({"ok"}));
    EXPECT_EQ(drain(t, 0), encode_frame({"ok", "7"}) + encode_frame({"ok", "9"}));
    EXPECT_EQ(t.wait_visits(), 3u);  // the get once, the wait for each of its two keys
}

TEST(StoreTable, AWaitOfMoreKeysThanAMemberSendsIsAnsweredWithAnError) {
    struct Case {
        const char* op;
        std::size_t keys;
    };
    // Just past the limit, and a million tiny keys: parked, these would cost an index entry
    // of 64 bytes for each 7 bytes of the frame.
    const Case cases[] = {{"wait", kMaxStoreKeys + 1}, {"check", kMaxStoreKeys + 1}, {"wait", 1u << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " of " + std::to_string(c.keys));
        StoreTable t;
        t.open(0);
        t.open(1);
        std::vector<std::string> request{c.op};
        for (std::size_t i = 0; i < c.keys; ++i) request.push_back(key3(i));
        const std::string frame = encode_frame(request);
        std::vector<std::string>().swap(request);
        const std::size_t before = heap_in_use();
        ASSERT_TRUE(t.receive(1, frame));
        // Answered at once, from one pass over the frame: nothing is parked and the link
        // goes on with its next request.
        std::size_t held = heap_in_use() - before;
        EXPECT_LT(held, 6 * frame.size()) << held;
        EXPECT_EQ(drain(t, 1), encode_frame({"error", "'" + std::string(c.op) + "' names " + std::to_string(c.keys) +
                                                          " keys, more than the " + std::to_string(kMaxStoreKeys) +
                                                          " a request may name"}));
        ASSERT_TRUE(t.receive(0, encode_frame({"set", key3(0), "x"})));
        ASSERT_TRUE(t.receive(1, encode_frame({"num_keys"})));
        EXPECT_EQ(t.wait_visits(), 0u);
        EXPECT_EQ(drain(t, 1), encode_frame({"ok", "1"}));
    }

    // As many keys as a request may name still wait, and are answered when the last comes.
    StoreTable t;
    t.open(0);
    t.open(1);
    std::vector<std::string> wait{"wait"};
    for (std::size_t i = 0; i < kMaxStoreKeys; ++i) wait.push_back(key3(i));
    ASSERT_TRUE(t.receive(1, encode_frame(wait)));
    for (std::size_t i = 0; i + 1 < kMaxStoreKeys; ++i) ASSERT_TRUE(t.receive(0, encode_frame({"set", key3(i), ""})));
    EXPECT_EQ(t.unsent_size(1), 0u);
    ASSERT_TRUE(t.receive(0, encode_frame({"set", key3(kMaxStoreKeys - 1), ""})));
    EXPECT_EQ(drain(t, 1), encode_frame({"ok"}));
    EXPECT_EQ(t.wait_visits(), kMaxStoreKeys);
}

TEST(StoreTable, ALinkThatNeverReadsIsGivenUpAtWhatItsRepliesHold) {
    constexpr std::uint32_t kFrame = 1 << 20;
    // Short values are copied into their replies, longer ones shared; each reply of a
    // 1-byte value is 15 bytes on the wire.
    for (std::size_t length : {0, 1, 64, 65, 1000}) {
        SCOPED_TRACE("value of " + std::to_string(length) + " bytes");
        StoreTable t(kFrame);
        t.open(0);
        t.open(1);
        t.open(2);
        const std::string value(length, 'v');
        ASSERT_TRUE(t.receive(0, encode_frame({"set", "v", value})));
        drain(t, 0);
        std::string gets;
        for (int i = 0; i < 256; ++i) gets += encode_frame({"get", "v"});

        // A link that reads gets every reply, in order, however they are kept.
        ASSERT_TRUE(t.receive(2, gets));
        std::string want;
        for (int i = 0; i < 256; ++i) want += encode_frame({"ok", value});
        EXPECT_EQ(drain(t, 2), want);

        // One that never reads holds no more than its bound before it is given up.
        const std::size_t before = heap_in_use();
        std::size_t most = 0, sent = 0;
        bool kept = true;
        while (kept && sent < (std::size_t{1} << 22)) {
            kept = t.receive(1, gets);
            sent += 256;
            if (!kept) break;
            most = std::max(most, heap_in_use() - before);
            EXPECT_LE(t.unsent_held(1), t.held_bound());
        }
        EXPECT_FALSE(kept);
        EXPECT_EQ(t.take_broken(), std::vector<int>{1});
        EXPECT_LT(most, kFrame + kFrame / 8) << most << " after " << sent << " gets";
    }
}
