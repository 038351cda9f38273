#pragma once
// The configuration tree: sections of upper-case keys with their defaults. A node is a
// handle on a shared tree, so panels that hold one see the same settings as the caller.

#include <cstdint>
#include <memory>
#include <string>

#include "orvan/core/value.h"

namespace orvan::config {

class CfgNode {
public:
    // An empty tree.
    CfgNode();
    // A tree over the given object (sections of keys); TypeError when it is not an object.
    explicit CfgNode(Value tree);

    // The value at a dotted path ("TRAIN.N_EPOCHS"). KeyError naming the path when a
    // section or key is missing.
    const Value& get(const std::string& path) const;
    bool has(const std::string& path) const;
    // Typed reads; TypeError naming the path when the value has another type. A real
    // accepts integers too; an integer must be integral.
    double get_float(const std::string& path) const;
    std::int64_t get_int(const std::string& path) const;
    bool get_bool(const std::string& path) const;
    std::string get_str(const std::string& path) const;

    // Sets the value at a dotted path, creating sections on the way (for callers that
    // build variants of the defaults). TypeError when a section on the path is a value.
    void set(const std::string& path, Value value);

    // A deep copy that shares nothing with this tree.
    CfgNode clone() const;
    const Value& tree() const { return *tree_; }

private:
    std::shared_ptr<Value> tree_;
};

// The defaults of every section the program reads.
CfgNode get_cfg_defaults();

}  // namespace orvan::config
