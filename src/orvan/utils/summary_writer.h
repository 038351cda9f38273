#pragma once
// TensorBoard event logs: the image-adding interface the training pictures write to, and
// a writer that stores PNG image summaries as TFRecord-framed Event protos.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvan::utils {

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // `dataformats` names the axes of `img` ("CHW", "HWC", "CWH", ..., or "HW").
    virtual void add_image(const std::string& tag, const at::Tensor& img, std::int64_t global_step,
                           const std::string& dataformats = "CHW") = 0;
};

class SummaryWriter : public ImageWriter {
public:
    // Creates `log_dir` and "events.out.tfevents.<seconds>.<host>.<pid>.<n>" in it, and
    // writes the file-version event. OSError naming the file when it cannot be written.
    explicit SummaryWriter(const std::string& log_dir = "runs");
    ~SummaryWriter() override;
    SummaryWriter(const SummaryWriter&) = delete;
    SummaryWriter& operator=(const SummaryWriter&) = delete;

    // Floats are scaled by 255, clipped to 0..255 and truncated (NaN as 0); uint8 as is.
    // 1, 3 or 4 channels; ValueError for another shape or axis text. Each event is flushed.
    void add_image(const std::string& tag, const at::Tensor& img, std::int64_t global_step,
                   const std::string& dataformats = "CHW") override;
    void close();

    const std::string& path() const { return path_; }

private:
    void write_event(const std::string& event);
    std::string path_;
    std::FILE* file_ = nullptr;
};

// The masked CRC-32C of TFRecord frames, and the plain CRC-32C it masks.
std::uint32_t crc32c(const void* data, std::size_t n);
std::uint32_t masked_crc32c(const void* data, std::size_t n);

}  // namespace orvan::utils
