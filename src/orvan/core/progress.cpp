#include "orvan/core/progress.h"

#include <cstdio>
#include <string>

#include "orvan/core/pytext.h"

namespace orvan {

ProgressBar::ProgressBar(std::size_t total) : total_(total) { draw(); }

ProgressBar::~ProgressBar() { close(); }

void ProgressBar::step() {
    if (closed_) return;
    ++done_;
    draw();
}

void ProgressBar::draw() {
    int percent = total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_);
    // Redraw only when the figure moves, so long loops do not flood the console.
    if (percent == last_percent_ && done_ != total_) return;
    last_percent_ = percent;
    constexpr int width = 20;
    int filled = percent * width / 100;
    std::string figure = py::repr(static_cast<std::int64_t>(percent));
    std::string line = "\r" + std::string(3 - figure.size(), ' ') + figure + "%|";
    line += std::string(static_cast<std::size_t>(filled), '#');
    line += std::string(static_cast<std::size_t>(width - filled), ' ');
    line += "| " + py::repr(static_cast<std::int64_t>(done_)) + "/" + py::repr(static_cast<std::int64_t>(total_));
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void ProgressBar::close() {
    if (closed_) return;
    closed_ = true;
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace orvan
