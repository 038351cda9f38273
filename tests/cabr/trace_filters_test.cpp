// Training augmentation: seeded draws against Python's torch, the steps' properties, and
// what the function leaves alone.

#include <gtest/gtest.h>

#include <ATen/Context.h>
#include <ATen/TensorOperators.h>
#include <ATen/ops/allclose.h>
#include <ATen/ops/arange.h>
#include <ATen/ops/equal.h>
#include <ATen/ops/ones.h>
#include <ATen/ops/ones_like.h>
#include <ATen/ops/rand.h>
#include <ATen/ops/tensor.h>
#include <ATen/ops/zeros.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "orvan/cabr/trace_filters.h"
#include "orvan/core/errors.h"
#include "orvan/core/value.h"

namespace {

using orvan::cabr::merged_transform;
using orvan::cabr::TraceSample;

TraceSample sample(const at::Tensor& waveforms) {
    TraceSample s;
    s.set("waveforms", waveforms);
    s.set("threshold_index", at::tensor(std::vector<std::int64_t>{3}));
    s.set("levels", at::tensor(std::vector<double>{90, 70, 50}));
    s.set("threshold", at::tensor(std::vector<double>{50}));
    return s;
}

orvan::Value fixtures() {
    std::ifstream in(std::string(ORVAN_TEST_DATA_DIR) + "/augment.json");
    return orvan::Value::parse(in);
}

at::Tensor from_list(const orvan::Value& values, const orvan::Value& shape, at::ScalarType type) {
    std::vector<double> v = values.get<std::vector<double>>();
    std::vector<std::int64_t> s = shape.get<std::vector<std::int64_t>>();
    return at::tensor(v, at::kDouble).reshape(s).to(type);
}

// Each fixture seed applies one subset of the steps; the same seed must give the same
// draws, in the same order, as Python's torch.
TEST(MergedTransform, MatchesPythonTorchForEverySubsetOfSteps) {
    const orvan::Value fx = fixtures();
    ASSERT_GE(fx["cases"].size(), 16u);
    for (const auto& c : fx["cases"]) {
        SCOPED_TRACE("dtype " + c["dtype"].get<std::string>() + ", seed " + std::to_string(c["seed"].get<int>()) +
                     ", steps " + c["steps"].dump());
        const at::ScalarType type = c["dtype"] == "float64" ? at::kDouble : at::kFloat;
        const at::Tensor input = from_list(c["input"], c["shape"], type);
        const at::Tensor expected = from_list(c["output"], c["shape"], at::kDouble);
        at::manual_seed(c["seed"].get<std::uint64_t>());
        const TraceSample out = merged_transform(sample(input));
        const at::Tensor w = *out.find("waveforms");
        EXPECT_EQ(std::string(c10::toString(w.scalar_type())),
                  c["output_dtype"] == "float64" ? "Double" : "Float");
        EXPECT_TRUE(at::allclose(w.to(at::kDouble), expected, 0.0, 1e-6));
    }
}

// Seeds chosen from the fixture that apply one step alone.
std::uint64_t seed_for(const std::vector<std::string>& steps) {
    const orvan::Value fx = fixtures();
    for (const auto& c : fx["cases"])
        if (c["dtype"] == "float32" && c["steps"].get<std::vector<std::string>>() == steps)
            return c["seed"].get<std::uint64_t>();
    ADD_FAILURE() << "no seed in the fixture";
    return 0;
}

TEST(MergedTransform, EachStepAloneHasItsProperty) {
    // The fixture's seeds were found for samples of 15 elements: the noise step's draws
    // decide what the offset's coin sees.
    const at::Tensor x = (at::arange(15, at::kFloat).reshape({1, 1, 3, 5}) - 7) / 3;
    struct Case {
        std::vector<std::string> steps;
        at::Tensor input;
        // Checks the output against the input.
        std::function<void(const at::Tensor& in, const at::Tensor& out)> check;
    };
    const std::vector<Case> cases = {
        {{}, x, [](const at::Tensor& in, const at::Tensor& out) { EXPECT_TRUE(at::equal(in, out)); }},
        {{"flip"}, x, [](const at::Tensor& in, const at::Tensor& out) { EXPECT_TRUE(at::equal(out, -in)); }},
        {{"scale"}, at::zeros({1, 1, 3, 5}),
         [](const at::Tensor&, const at::Tensor& out) { EXPECT_TRUE(at::equal(out, at::ones_like(out))); }},
        {{"scale"}, x,
         [](const at::Tensor& in, const at::Tensor& out) {
             // One u for the whole sample: (out - 1) / in is the same everywhere in is not 0.
             const at::Tensor mask = in != 0;
             const at::Tensor u = ((out - 1) / in).masked_select(mask);
             EXPECT_LT((u - u[0]).abs().max().item<float>(), 1e-5f);
             EXPECT_GE(u[0].item<float>(), 0.0f);
             EXPECT_LT(u[0].item<float>(), 1.0f);
         }},
        {{"noise"}, x,
         [](const at::Tensor& in, const at::Tensor& out) {
             const at::Tensor d = out - in;
             EXPECT_GE(d.min().item<float>(), -1e-6f);
             EXPECT_LT(d.max().item<float>(), 0.2f + 1e-6f);
             // each element its own amount
             const at::Tensor flat = d.flatten().contiguous();
             const std::set<float> distinct(flat.data_ptr<float>(), flat.data_ptr<float>() + flat.numel());
             EXPECT_GT(distinct.size(), 1u);
         }},
        {{"offset"}, x,
         [](const at::Tensor& in, const at::Tensor& out) {
             const at::Tensor d = out - in;
             EXPECT_LT((d - d.flatten()[0]).abs().max().item<float>(), 1e-6f);
             EXPECT_GE(d.min().item<float>(), -1e-6f);
             EXPECT_LT(d.max().item<float>(), 1.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.steps));
        at::manual_seed(seed_for(c.steps));
        const at::Tensor before = c.input.clone();
        const TraceSample out = merged_transform(sample(c.input));
        const at::Tensor w = *out.find("waveforms");
        EXPECT_NE(w.data_ptr(), c.input.data_ptr());
        c.check(c.input, w);
        EXPECT_TRUE(at::equal(c.input, before));
    }
}

TEST(MergedTransform, PassesTheOtherValuesThroughAndDropsExtraKeys) {
    TraceSample in = sample(at::ones({1, 1, 2, 3}));
    in.set("extra", at::zeros({1}));
    at::manual_seed(7);
    const TraceSample out = merged_transform(in);
    EXPECT_EQ(out.keys(), (std::vector<std::string>{"waveforms", "threshold_index", "levels", "threshold"}));
    for (const char* key : {"threshold_index", "levels", "threshold"})
        EXPECT_TRUE(out.find(key)->is_same(*in.find(key))) << key;
    EXPECT_FALSE(out.find("waveforms")->is_same(*in.find("waveforms")));
}

TEST(MergedTransform, MissingKeys) {
    struct Case {
        const char* missing;
        bool draws_first;
    };
    for (const Case& c : {Case{"waveforms", false}, Case{"threshold_index", false}, Case{"levels", true},
                          Case{"threshold", true}}) {
        SCOPED_TRACE(c.missing);
        TraceSample full = sample(at::ones({1, 1, 2, 3}));
        TraceSample in;
        for (const auto& [k, v] : full)
            if (k != c.missing) in.set(k, v);

        at::manual_seed(11);
        const float untouched = at::rand({1}).item<float>();
        at::manual_seed(11);
        try {
            merged_transform(in);
            ADD_FAILURE() << "no KeyError";
        } catch (const orvan::KeyError& e) {
            EXPECT_STREQ(e.what(), c.missing);
        }
        const float next = at::rand({1}).item<float>();
        EXPECT_EQ(next == untouched, !c.draws_first);
    }
}

TEST(MergedTransform, LibraryErrorsReachTheCallerAndLeaveTheInput) {
    // The noise step draws numbers of the sample's element type, which integers cannot be.
    const at::Tensor ints = at::arange(6, at::kLong).reshape({1, 1, 2, 3});
    at::manual_seed(seed_for({"noise"}));
    EXPECT_ANY_THROW(merged_transform(sample(ints)));
    EXPECT_TRUE(at::equal(ints, at::arange(6, at::kLong).reshape({1, 1, 2, 3})));
}

}  // namespace
