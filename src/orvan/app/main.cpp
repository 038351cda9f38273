// The program's entry point: all of the start-up lives in launcher.cpp.

#include "orvan/app/launcher.h"
#include "orvan/utils/spawn.h"

int main(int argc, char** argv) {
    // A process spawned for training runs its worker and nothing else.
    if (auto code = orvan::utils::run_spawned_worker(argc, argv)) return *code;
    return orvan::app::run(argc, argv);
}
