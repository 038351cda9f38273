#include "orvan/core/platform.h"

#include <QString>
#include <QSysInfo>
#include <atomic>

namespace orvan {
namespace {
// -1: ask Qt; 0/1: forced.
std::atomic<int> g_override{-1};
}  // namespace

bool isMacOS() {
    int forced = g_override.load();
    if (forced >= 0) return forced == 1;
    return QSysInfo::productType() == QStringLiteral("macos");
}

void setMacOSOverride(std::optional<bool> value) {
    g_override.store(value ? (*value ? 1 : 0) : -1);
}

}  // namespace orvan
