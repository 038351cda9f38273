#pragma once
// Reading one training state file: a JSON project file, read by the project-file reader.

#include <memory>
#include <string>

#include "orvan/state/cochlea.h"

namespace orvan::train {

// The cochlea the file holds. OSError for a missing or unreadable file, the reader's
// ValueError / KeyError for a damaged one.
std::shared_ptr<state::Cochlea> read_state_file(const std::string& path);

}  // namespace orvan::train
