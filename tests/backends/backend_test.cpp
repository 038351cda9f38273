// The detector back end's model hook.

#include <gtest/gtest.h>

#include "orvan/backends/backend.h"

using namespace orvan::backends;

TEST(Backend, InitModelGivesANewModelAndTheHookReplacesIt) {
    auto a = init_model(), b = init_model();
    ASSERT_TRUE(a);
    EXPECT_NE(a, b);

    struct Marked : DetectorModel {};
    int calls = 0;
    set_init_model_hook([&] {
        ++calls;
        return std::make_shared<Marked>();
    });
    EXPECT_TRUE(std::dynamic_pointer_cast<Marked>(init_model()));
    EXPECT_EQ(calls, 1);
    set_init_model_hook({});
    EXPECT_FALSE(std::dynamic_pointer_cast<Marked>(init_model()));
    EXPECT_EQ(calls, 1);
}
