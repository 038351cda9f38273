#include "orvan/core/errors.h"

#include <new>
#include <typeinfo>

namespace orvan {

const char* error_kind(const std::exception& e) noexcept {
    if (auto* own = dynamic_cast<const Exception*>(&e)) return own->kind();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
    if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
    if (dynamic_cast<const std::bad_cast*>(&e)) return "TypeError";
    return "Exception";
}

}  // namespace orvan
