// Test entry of the packages that spawn their own program as workers: a spawned worker
// does its job first; otherwise a QApplication on the offscreen platform and GoogleTest.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "orvan/utils/spawn.h"

int main(int argc, char** argv) {
    if (auto code = orvan::utils::run_spawned_worker(argc, argv)) return *code;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
