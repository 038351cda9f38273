#include "orvan/train/state_file.h"

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/state/load.h"

namespace orvan::train {

std::shared_ptr<state::Cochlea> read_state_file(const std::string& path) {
    auto result = state::load_orvan_file(path);
    if (!result) throw OSError("No such file or directory: " + py::repr(path));
    return result->cochlea;
}

}  // namespace orvan::train
