#pragma once
// Runs one fuzz input: the code under test may fail only with one of our own errors.
// Any other exception (std::bad_alloc, nlohmann's, a bare std::exception) is a finding.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "orvan/core/errors.h"

namespace fuzzing {

template <typename Run>
void only_our_errors(Run&& run) {
    try {
        run();
    } catch (const orvan::Exception&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "not one of our errors: %s: %s\n", orvan::error_kind(e), e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "not one of our errors: an exception of unknown type\n");
        std::abort();
    }
}

}  // namespace fuzzing
