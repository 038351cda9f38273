#pragma once
// One channel for warnings: stderr by default, replaceable so tests can collect them.

#include <functional>
#include <string>

namespace orvan {

using WarningHandler = std::function<void(const std::string&)>;

void warn(const std::string& text);
// Installs a handler and returns the previous one; an empty handler restores stderr.
WarningHandler set_warning_handler(WarningHandler handler);

}  // namespace orvan
