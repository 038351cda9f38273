#pragma once
// A console progress bar on stderr for long loops ("37%|####      | 37/100").

#include <cstddef>

namespace orvan {

class ProgressBar {
public:
    explicit ProgressBar(std::size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void step();
    // Ends the bar's line; runs on destruction too.
    void close();

private:
    void draw();
    std::size_t total_;
    std::size_t done_ = 0;
    int last_percent_ = -1;
    bool closed_ = false;
};

}  // namespace orvan
