// The configuration tree: the TRAIN defaults, dotted reads, their errors, and sharing.

#include <gtest/gtest.h>

#include "orvan/config/config.h"
#include "orvan/core/errors.h"

using orvan::Value;
using orvan::config::CfgNode;
using orvan::config::get_cfg_defaults;

namespace {

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const orvan::Exception& e) {
        return std::string(e.kind()) + ": " + e.what();
    }
    return "no error";
}

}  // namespace

TEST(Config, TrainDefaults) {
    CfgNode cfg = get_cfg_defaults();
    std::vector<std::string> keys;
    for (auto& [k, v] : cfg.get("TRAIN").items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"LEARNING_RATE", "WEIGHT_DECAY", "OPTIMIZER", "SCHEDULER", "N_EPOCHS",
                                              "MIXED_PRECISION", "SAVE_PATH", "TARGET"}));
    EXPECT_EQ(cfg.get_float("TRAIN.LEARNING_RATE"), 0.0005);
    EXPECT_EQ(cfg.get_float("TRAIN.WEIGHT_DECAY"), 1e-05);
    EXPECT_EQ(cfg.get_str("TRAIN.OPTIMIZER"), "AdamW");
    EXPECT_EQ(cfg.get_str("TRAIN.SCHEDULER"), "cosine_annealing");
    EXPECT_EQ(cfg.get_int("TRAIN.N_EPOCHS"), 500);
    EXPECT_TRUE(cfg.get_bool("TRAIN.MIXED_PRECISION"));
    EXPECT_EQ(cfg.get_str("TRAIN.SAVE_PATH"), "./");
    EXPECT_EQ(cfg.get_str("TRAIN.TARGET"), "affinities");
    // A fresh tree each call.
    cfg.set("TRAIN.TARGET", "lsd");
    EXPECT_EQ(get_cfg_defaults().get_str("TRAIN.TARGET"), "affinities");
}

TEST(Config, ReadErrors) {
    CfgNode cfg = get_cfg_defaults();
    struct Case {
        std::function<void()> read;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {[&] { cfg.get("TRAIN.KEY"); }, "KeyError: 'TRAIN.KEY'"},
             {[&] { cfg.get("EVAL.CELL_THRESHOLD"); }, "KeyError: 'EVAL.CELL_THRESHOLD'"},
             {[&] { cfg.get("TRAIN.TARGET.X"); }, "KeyError: 'TRAIN.TARGET.X'"},
             {[&] { cfg.get_int("TRAIN.LEARNING_RATE"); }, "TypeError: TRAIN.LEARNING_RATE must be an integer, not number"},
             {[&] { cfg.get_float("TRAIN.OPTIMIZER"); }, "TypeError: TRAIN.OPTIMIZER must be a number, not string"},
             {[&] { cfg.get_bool("TRAIN.N_EPOCHS"); }, "TypeError: TRAIN.N_EPOCHS must be a boolean, not number"},
             {[&] { cfg.get_str("TRAIN.MIXED_PRECISION"); }, "TypeError: TRAIN.MIXED_PRECISION must be a string, not boolean"},
             {[&] { CfgNode bad(Value::array()); }, "TypeError: a configuration tree must be an object, not array"},
         })
        EXPECT_EQ(error_of(c.read), c.error);
    EXPECT_EQ(cfg.get_float("TRAIN.N_EPOCHS"), 500.0);  // integers read as reals
    EXPECT_TRUE(cfg.has("TRAIN.SAVE_PATH"));
    EXPECT_FALSE(cfg.has("TRAIN.NOPE"));
}

TEST(Config, CopiesShareClonesDoNot) {
    CfgNode cfg = get_cfg_defaults();
    CfgNode shared = cfg;
    CfgNode own = cfg.clone();
    cfg.set("TRAIN.N_EPOCHS", 7);
    cfg.set("EVAL.LIVE_UPDATE", true);
    EXPECT_EQ(shared.get_int("TRAIN.N_EPOCHS"), 7);
    EXPECT_TRUE(shared.get_bool("EVAL.LIVE_UPDATE"));
    EXPECT_EQ(own.get_int("TRAIN.N_EPOCHS"), 500);
    EXPECT_EQ(error_of([&] { cfg.set("TRAIN.N_EPOCHS.X", 1); }), "TypeError: TRAIN.N_EPOCHS.X: a section on the path holds a value");
}
