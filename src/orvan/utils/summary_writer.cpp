#include "orvan/utils/summary_writer.h"

#include <ATen/ops/stack.h>
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <boost/crc.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <unistd.h>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace orvan::utils {

namespace {

std::atomic<std::int64_t> next_writer_id{0};

// ---- protobuf wire format: just what Event / Summary / Image need ----------------

void varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void tag(std::string& out, int field, int wire) { varint(out, static_cast<std::uint64_t>(field) << 3 | static_cast<unsigned>(wire)); }

void field_varint(std::string& out, int field, std::int64_t v) {
    tag(out, field, 0);
    varint(out, static_cast<std::uint64_t>(v));
}

void field_double(std::string& out, int field, double v) {
    tag(out, field, 1);
    char b[8];
    std::memcpy(b, &v, 8);  // little-endian host
    out.append(b, 8);
}

void field_bytes(std::string& out, int field, const std::string& bytes) {
    tag(out, field, 2);
    varint(out, bytes.size());
    out += bytes;
}

double wall_time() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string hostname() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

// The image as height x width x channels bytes.
at::Tensor to_hwc_uint8(const at::Tensor& img, const std::string& dataformats) {
    at::Tensor t = img.detach().cpu();
    if (dataformats == "HW") {
        if (t.dim() != 2) throw ValueError("an image in 'HW' order must have 2 axes");
        t = at::stack({t, t, t}, 2);
    } else {
        if (dataformats.size() != 3 || t.dim() != 3) throw ValueError("an image must have 3 axes named by 'C', 'H' and 'W'");
        std::int64_t c = static_cast<std::int64_t>(dataformats.find('C'));
        std::int64_t h = static_cast<std::int64_t>(dataformats.find('H'));
        std::int64_t w = static_cast<std::int64_t>(dataformats.find('W'));
        if (c < 0 || h < 0 || w < 0) throw ValueError("unknown image axes " + py::repr(dataformats));
        t = t.permute({h, w, c});
    }
    if (t.scalar_type() == at::kByte) return t.contiguous();
    t = t.to(at::kFloat).mul(255).nan_to_num(0.0, 255.0, 0.0).clamp(0, 255);
    return t.to(at::kByte).contiguous();  // truncates toward zero
}

std::string png_bytes(const at::Tensor& hwc) {
    // QImage sizes are int: a larger axis must not wrap into a smaller picture.
    if (hwc.size(0) > std::numeric_limits<int>::max() || hwc.size(1) > std::numeric_limits<int>::max())
        throw ValueError("image too large");
    const int height = static_cast<int>(hwc.size(0)), width = static_cast<int>(hwc.size(1));
    const auto channels = hwc.size(2);
    QImage::Format format = channels == 1 ? QImage::Format_Grayscale8
                            : channels == 3 ? QImage::Format_RGB888
                            : channels == 4 ? QImage::Format_RGBA8888
                                            : QImage::Format_Invalid;
    if (format == QImage::Format_Invalid) throw ValueError("an image must have 1, 3 or 4 channels, not " + py::repr(channels));
    QImage image(width, height, format);
    if (image.isNull()) throw ValueError("image too large");
    const auto* src = hwc.data_ptr<std::uint8_t>();
    const auto row = static_cast<std::size_t>(width * channels);
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), src + y * row, row);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw RuntimeError("cannot encode the image as PNG");
    return bytes.toStdString();
}

}  // namespace

std::uint32_t crc32c(const void* data, std::size_t n) {
    boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
    crc.process_bytes(data, n);
    return crc.checksum();
}

std::uint32_t masked_crc32c(const void* data, std::size_t n) {
    std::uint32_t c = crc32c(data, n);
    return ((c >> 15) | (c << 17)) + 0xa282ead8u;
}

SummaryWriter::SummaryWriter(const std::string& log_dir) {
    auto seconds = static_cast<std::int64_t>(wall_time());
    std::string name = "events.out.tfevents." + py::zero_pad(seconds, 10) + "." + hostname() + "." +
                       py::repr(static_cast<std::int64_t>(getpid())) + "." + py::repr(next_writer_id++);
    QDir dir(QString::fromStdString(log_dir));
    path_ = QDir::cleanPath(dir.filePath(QString::fromStdString(name))).toStdString();
    if (!QDir().mkpath(dir.path())) throw OSError("cannot write " + py::repr(path_) + ": cannot create its folder");
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) throw OSError("cannot write " + py::repr(path_) + ": " + std::strerror(errno));
    std::string event;
    field_double(event, 1, wall_time());
    field_bytes(event, 3, "brain.Event:2");
    try {
        write_event(event);
    } catch (...) {
        close();  // no destructor runs for a constructor that throws
        throw;
    }
}

SummaryWriter::~SummaryWriter() { close(); }

void SummaryWriter::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void SummaryWriter::write_event(const std::string& event) {
    if (!file_) throw OSError("cannot write " + py::repr(path_) + ": the writer is closed");
    std::string frame;
    std::uint64_t length = event.size();
    char len[8];
    std::memcpy(len, &length, 8);
    frame.append(len, 8);
    std::uint32_t crc = masked_crc32c(len, 8);
    frame.append(reinterpret_cast<const char*>(&crc), 4);
    frame += event;
    crc = masked_crc32c(event.data(), event.size());
    frame.append(reinterpret_cast<const char*>(&crc), 4);
    if (std::fwrite(frame.data(), 1, frame.size(), file_) != frame.size() || std::fflush(file_) != 0)
        throw OSError("cannot write " + py::repr(path_) + ": " + std::strerror(errno));
}

void SummaryWriter::add_image(const std::string& tag_text, const at::Tensor& img, std::int64_t global_step,
                              const std::string& dataformats) {
    at::Tensor hwc = to_hwc_uint8(img, dataformats);
    std::string png = png_bytes(hwc);

    std::string image;
    field_varint(image, 1, hwc.size(0));
    field_varint(image, 2, hwc.size(1));
    field_varint(image, 3, hwc.size(2));
    field_bytes(image, 4, png);
    std::string value;
    field_bytes(value, 1, tag_text);
    field_bytes(value, 4, image);
    std::string summary;
    field_bytes(summary, 1, value);
    std::string event;
    field_double(event, 1, wall_time());
    field_varint(event, 2, global_step);
    field_bytes(event, 5, summary);
    write_event(event);
}

}  // namespace orvan::utils
