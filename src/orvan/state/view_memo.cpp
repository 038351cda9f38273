#include "orvan/state/view_memo.h"

#include "orvan/core/errors.h"

namespace orvan::state {

void ViewMemo::load(const std::string&) { throw NotImplementedError(); }
void ViewMemo::save() { throw NotImplementedError(); }

}  // namespace orvan::state
