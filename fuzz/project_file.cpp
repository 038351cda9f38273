// Feeds arbitrary bytes to the project-file reader through a file, as opening a project
// does. Only the reader's own errors are expected; anything else is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/state/load.h"
#include "orvan/state/piece.h"
#include "our_errors.h"
#include "scratch_file.h"

// The reader's progress bars write to stderr on every input. libFuzzer's own
// -close_fd_mask=2 silences them while keeping its reports and the sanitizers' (it
// moves both to a copy of stderr), so the flag is added here, before libFuzzer parses
// its flags, for every way the target is run.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char quiet[] = "-close_fd_mask=2";
    args.assign(*argv, *argv + *argc);
    for (char* a : args)
        if (std::strncmp(a, "-close_fd_mask=", 15) == 0) return 0;
    args.insert(args.begin() + 1, quiet);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzzing::write_input(data, size);
    fuzzing::only_our_errors([&] {
        auto result = orvan::state::load_orvan_file(path);
        if (!result || !result->cochlea) std::abort();
        for (const auto& node : *result->cochlea) {
            const auto& piece = static_cast<const orvan::state::Piece&>(*node);
            if (node->kind() != orvan::state::NodeKind::Piece || !piece.image) std::abort();
            const auto& img = *piece.image;
            if (orvan::NdArray::element_count(img.shape()) * img.itemsize() != img.nbytes()) std::abort();
        }
    });
    return 0;
}
