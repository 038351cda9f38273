#include "orvan/core/warn.h"

#include <cstdio>
#include <mutex>

namespace orvan {
namespace {
std::mutex g_mutex;
WarningHandler g_handler;
}  // namespace

void warn(const std::string& text) {
    WarningHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    if (handler) {
        handler(text);
        return;
    }
    std::string line = "Warning: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

WarningHandler set_warning_handler(WarningHandler handler) {
    std::lock_guard lock(g_mutex);
    std::swap(g_handler, handler);
    return handler;
}

}  // namespace orvan
