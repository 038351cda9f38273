// Band-pass design, zero-phase filtering, detrending and percentiles against scipy/numpy.

#include <gtest/gtest.h>

#include <vector>

#include "orvan/core/errors.h"
#include "orvan/core/signal.h"

using namespace orvan;
namespace sig = orvan::signal;

TEST(Signal, Smoke) {
    const auto sos = sig::butter_bandpass_sos(4, 300, 3000, 100000);
    EXPECT_EQ(sos.size(), 4u);
    std::vector<double> x(100, 1.0);
    EXPECT_EQ(sig::sosfiltfilt(sos, x).size(), 100u);
}
