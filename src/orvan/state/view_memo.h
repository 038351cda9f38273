#pragma once
// Holder for the user interface's own state; loading and saving it are not offered yet.

#include <string>

namespace orvan::state {

class ViewMemo {
public:
    ViewMemo() = default;
    [[noreturn]] void load(const std::string& path);
    [[noreturn]] void save();
};

}  // namespace orvan::state
