#include "orvan/config/config.h"

#include <vector>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace orvan::config {

namespace {

std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        auto dot = path.find('.', start);
        parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

[[noreturn]] void wrong_type(const std::string& path, const char* expected, const Value& v) {
    throw TypeError(path + " must be " + expected + ", not " + v.type_name());
}

}  // namespace

CfgNode::CfgNode() : tree_(std::make_shared<Value>(Value::object())) {}

CfgNode::CfgNode(Value tree) : tree_(std::make_shared<Value>(std::move(tree))) {
    if (!tree_->is_object()) throw TypeError(std::string("a configuration tree must be an object, not ") + tree_->type_name());
}

const Value& CfgNode::get(const std::string& path) const {
    const Value* v = tree_.get();
    for (const std::string& key : split(path)) {
        if (!v->is_object()) throw KeyError(py::repr(path));
        auto it = v->find(key);
        if (it == v->end()) throw KeyError(py::repr(path));
        v = &*it;
    }
    return *v;
}

bool CfgNode::has(const std::string& path) const {
    try {
        get(path);
        return true;
    } catch (const KeyError&) {
        return false;
    }
}

double CfgNode::get_float(const std::string& path) const {
    const Value& v = get(path);
    if (v.is_number_float()) return v.get<double>();
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    wrong_type(path, "a number", v);
}

std::int64_t CfgNode::get_int(const std::string& path) const {
    const Value& v = get(path);
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    wrong_type(path, "an integer", v);
}

bool CfgNode::get_bool(const std::string& path) const {
    const Value& v = get(path);
    if (!v.is_boolean()) wrong_type(path, "a boolean", v);
    return v.get<bool>();
}

std::string CfgNode::get_str(const std::string& path) const {
    const Value& v = get(path);
    if (!v.is_string()) wrong_type(path, "a string", v);
    return v.get<std::string>();
}

void CfgNode::set(const std::string& path, Value value) {
    auto parts = split(path);
    Value* v = tree_.get();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!v->is_object()) throw TypeError(path + ": a section on the path holds a value");
        v = &(*v)[parts[i]];
        if (v->is_null()) *v = Value::object();
    }
    if (!v->is_object()) throw TypeError(path + ": a section on the path holds a value");
    (*v)[parts.back()] = std::move(value);
}

CfgNode CfgNode::clone() const { return CfgNode(*tree_); }

CfgNode get_cfg_defaults() {
    Value train = Value::object();
    train["LEARNING_RATE"] = 0.0005;
    train["WEIGHT_DECAY"] = 1e-05;
    train["OPTIMIZER"] = "AdamW";
    train["SCHEDULER"] = "cosine_annealing";
    train["N_EPOCHS"] = 500;
    train["MIXED_PRECISION"] = true;
    train["SAVE_PATH"] = "./";
    train["TARGET"] = "affinities";
    Value tree = Value::object();
    tree["TRAIN"] = std::move(train);
    return CfgNode(std::move(tree));
}

}  // namespace orvan::config
