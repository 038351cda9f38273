#pragma once
// Seam for the few places that look different on macOS, so those branches can be
// exercised on any system.

#include <optional>

namespace orvan {

bool isMacOS();
// Forces isMacOS() to a value; std::nullopt returns to asking Qt.
void setMacOSOverride(std::optional<bool> value);

}  // namespace orvan
