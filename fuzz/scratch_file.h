#pragma once
// One temporary file per fuzzer process, in $TMPDIR (else /tmp): each input is written
// there and the reader under test opens it, as the program opens files from disk.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzzing {

inline const std::string& scratch_path() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/orvan_fuzz_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) {
            std::perror("cannot make the fuzz scratch file");
            std::abort();
        }
        close(fd);
        std::atexit([] { std::remove(scratch_path().c_str()); });
        return std::string(name.data());
    }();
    return path;
}

// Writes the input to the scratch file and returns its path.
inline const std::string& write_input(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratch_path();
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) std::abort();
    if (size && std::fwrite(data, 1, size, fp) != size) std::abort();
    std::fclose(fp);
    return path;
}

}  // namespace fuzzing
