#pragma once
// Readers size their memory from the input; memory running out there is the input's
// fault, reported as the reader's ValueError instead of escaping as std::bad_alloc.

#include <new>
#include <stdexcept>
#include <string>

#include "orvan/core/errors.h"

namespace orvan {

// The result of `f()`; when an allocation fails in it (std::bad_alloc, or std::length_error
// for a size no container can hold), ValueError(message()) instead.
template <typename F, typename Message>
auto with_oom_as_value_error(F&& f, Message&& message) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw ValueError(message());
    } catch (const std::length_error&) {
        throw ValueError(message());
    }
}

}  // namespace orvan
