#pragma once
// An insertion-ordered map with Python dict semantics: assigning an existing key keeps
// its place, erasing and inserting again moves it to the end, and a loop that sees the
// set of keys change under it fails at its next step instead of reading freed memory.

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvan/core/errors.h"

namespace orvan {

template <typename K, typename V>
class OrderedDict {
    struct Slot {
        K key;
        V value;
    };

public:
    using value_type = std::pair<const K&, V&>;

    class iterator {
    public:
        iterator(const OrderedDict* d, std::size_t pos) : d_(d), pos_(pos), version_(d->version_) {
            skip();
        }
        std::pair<const K&, V&> operator*() const {
            check();
            auto& s = const_cast<std::optional<Slot>&>(d_->slots_[pos_]);
            return {s->key, s->value};
        }
        iterator& operator++() {
            check();
            ++pos_;
            skip();
            return *this;
        }
        bool operator==(const iterator& o) const {
            check();
            return pos_ == o.pos_;
        }
        bool operator!=(const iterator& o) const { return !(*this == o); }

    private:
        void check() const {
            if (version_ != d_->version_) throw RuntimeError("dictionary changed size during iteration");
        }
        void skip() {
            while (pos_ < d_->slots_.size() && !d_->slots_[pos_]) ++pos_;
        }
        const OrderedDict* d_;
        std::size_t pos_;
        std::size_t version_;
    };

    std::size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    bool contains(const K& k) const { return index_.count(k) != 0; }

    V* find(const K& k) {
        auto it = index_.find(k);
        return it == index_.end() ? nullptr : &slots_[it->second]->value;
    }
    const V* find(const K& k) const {
        auto it = index_.find(k);
        return it == index_.end() ? nullptr : &slots_[it->second]->value;
    }

    // Replaces in place when the key exists, else appends.
    void set(const K& k, V v) {
        auto it = index_.find(k);
        if (it != index_.end()) {
            slots_[it->second]->value = std::move(v);
            return;
        }
        index_.emplace(k, slots_.size());
        slots_.push_back(Slot{k, std::move(v)});
        ++version_;
    }

    // Removes the key and returns its value; nullopt when absent.
    std::optional<V> pop(const K& k) {
        auto it = index_.find(k);
        if (it == index_.end()) return std::nullopt;
        std::size_t pos = it->second;
        index_.erase(it);
        std::optional<V> out(std::move(slots_[pos]->value));
        slots_[pos].reset();
        ++holes_;
        ++version_;
        if (holes_ > 16 && holes_ * 2 > slots_.size()) compact();
        return out;
    }

    void clear() {
        slots_.clear();
        index_.clear();
        holes_ = 0;
        ++version_;
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(size());
        for (const auto& s : slots_)
            if (s) out.push_back(s->key);
        return out;
    }
    std::vector<V> values() const {
        std::vector<V> out;
        out.reserve(size());
        for (const auto& s : slots_)
            if (s) out.push_back(s->value);
        return out;
    }

    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, slots_.size()); }

private:
    void compact() {
        std::vector<std::optional<Slot>> kept;
        kept.reserve(index_.size());
        for (auto& s : slots_)
            if (s) {
                index_[s->key] = kept.size();
                kept.push_back(std::move(s));
            }
        slots_ = std::move(kept);
        holes_ = 0;
    }

    std::vector<std::optional<Slot>> slots_;
    std::unordered_map<K, std::size_t> index_;
    std::size_t holes_ = 0;
    std::size_t version_ = 0;
};

}  // namespace orvan
