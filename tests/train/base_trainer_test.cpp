// Start-up settings of a training program, and the entry points that are not defined yet.

#include <gtest/gtest.h>

#include <ATen/Context.h>
#include <ATen/ops/rand.h>

#include "../utils/run_self.h"
#include "orvan/config/config.h"
#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/train/base_trainer.h"
#include "orvan/utils/cfg.h"
#include "orvan/utils/spawn.h"

namespace {

// A fresh process prints its first three draws and the matmul precision.
const bool first_draw_registered = [] {
    orvan::utils::register_worker("test.first_draw", [](int, const std::vector<std::string>&) {
        at::Tensor r = at::rand({3});
        std::string line;
        for (int i = 0; i < 3; ++i) line += orvan::py::repr(static_cast<double>(r[i].item<float>())) + " ";
        line += at::globalContext().float32MatmulPrecision() == at::Float32MatmulPrecision::HIGH ? "HIGH" : "other";
        std::fputs((line + "\n").c_str(), stdout);
    });
    return true;
}();

}  // namespace

TEST(BaseTrainer, FreshProcessIsSeededWithHighPrecision) {
    ASSERT_TRUE(first_draw_registered);
    // The float32 values torch.manual_seed(101196); torch.rand(3) gives.
    const std::string expected = "0.16863346099853516 0.40408825874328613 0.9079447984695435 HIGH\n";
    for (int run = 0; run < 2; ++run) {
        auto r = run_self::worker("test.first_draw", 0);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    EXPECT_EQ(at::globalContext().float32MatmulPrecision(), at::Float32MatmulPrecision::HIGH);
}

TEST(BaseTrainer, EntryPointsNotDefinedYet) {
    auto cfg = orvan::config::get_cfg_defaults();
    EXPECT_NO_THROW(orvan::train::train(nullptr, cfg));
    auto message = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const orvan::NotImplementedError& e) {
            return e.what();
        }
        return "no NotImplementedError";
    };
    EXPECT_EQ(message([] { orvan::train::_valid_targets(); }), "test");
    EXPECT_EQ(message([&] { orvan::utils::cfg_to_model(cfg); }), "Should return a torch model thing...");
}
