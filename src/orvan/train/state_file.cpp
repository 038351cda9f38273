#include "orvan/train/state_file.h"

#include "orvan/state/load.h"

namespace orvan::train {

std::shared_ptr<state::Cochlea> read_state_file(const std::string& path) {
    // Parsed as JSON only: nothing in a training file can run code.
    return state::load(state::read_project_document(path)).cochlea;
}

}  // namespace orvan::train
