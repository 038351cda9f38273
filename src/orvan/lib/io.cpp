#include "orvan/lib/io.h"

#include <QImage>
#include <QImageReader>
#include <QString>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/core/warn.h"

namespace orvan::lib {
namespace {

static_assert(std::endian::native == std::endian::little, "NdArray bytes are little-endian");

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw OSError("cannot read image " + py::repr(path) + ": " + reason);
}

std::string num(std::uint64_t v) { return py::repr(static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX))); }

// a * b, or false when the product does not fit 64 bits.
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Bytes of the (h, w, 3) result; refuses sizes past the ceiling before any allocation.
std::uint64_t result_bytes(const std::string& path, std::uint64_t h, std::uint64_t w, std::size_t itemsize,
                           std::uint64_t max_bytes) {
    std::uint64_t px = 0, bytes = 0;
    if (!mul(h, w, px) || !mul(px, 3 * itemsize, bytes) || bytes > max_bytes)
        fail(path, "a " + num(w) + " x " + num(h) + " image is larger than the limit of " + num(max_bytes) +
                       " decoded bytes");
    return bytes;
}

NdArray allocate(const std::string& path, DType dtype, std::uint64_t h, std::uint64_t w) {
    try {
        return NdArray(dtype, {static_cast<std::int64_t>(h), static_cast<std::int64_t>(w), 3});
    } catch (const std::bad_alloc&) {
        fail(path, "not enough memory for a " + num(w) + " x " + num(h) + " image");
    }
}

std::vector<std::uint8_t> buffer(const std::string& path, std::uint64_t n) {
    try {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        fail(path, "not enough memory to decode the image");
    }
}

template <std::size_t N>
void copy_samples(std::uint8_t* out, std::size_t width, const std::uint8_t* src, std::size_t src_row_bytes,
                  std::size_t src_px_bytes, std::size_t y0, std::size_t x0, std::size_t rows, std::size_t cols,
                  std::size_t c0, std::size_t nchan) {
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* s = src + r * src_row_bytes;
        std::uint8_t* d = out + ((y0 + r) * width + x0) * 3 * N + c0 * N;
        for (std::size_t x = 0; x < cols; ++x, s += src_px_bytes, d += 3 * N)
            for (std::size_t c = 0; c < nchan; ++c) std::memcpy(d + c * N, s + c * N, N);
    }
}

// Copies a block of `rows` x `cols` pixels, `nchan` samples each, into channels
// c0.. of the (h, w, 3) result at (y0, x0).
void put_block(NdArray& out, const std::uint8_t* src, std::size_t src_row_bytes, std::size_t src_px_bytes,
               std::size_t y0, std::size_t x0, std::size_t rows, std::size_t cols, std::size_t c0, std::size_t nchan) {
    auto width = static_cast<std::size_t>(out.shape()[1]);
    switch (out.itemsize()) {
        case 1: return copy_samples<1>(out.data(), width, src, src_row_bytes, src_px_bytes, y0, x0, rows, cols, c0, nchan);
        case 2: return copy_samples<2>(out.data(), width, src, src_row_bytes, src_px_bytes, y0, x0, rows, cols, c0, nchan);
        default: return copy_samples<4>(out.data(), width, src, src_row_bytes, src_px_bytes, y0, x0, rows, cols, c0, nchan);
    }
}

// A grey image fills all three channels.
void repeat_first_channel(NdArray& out) {
    std::size_t n = out.itemsize();
    std::uint8_t* p = out.data();
    for (std::size_t i = 0, px = out.nbytes() / (3 * n); i < px; ++i, p += 3 * n) {
        std::memcpy(p + n, p, n);
        std::memcpy(p + 2 * n, p, n);
    }
}

void warn_extra_channels(const std::string& path, std::uint64_t channels) {
    warn(py::repr(path) + " has " + num(channels) + " channels; only the first three are read");
}

// ---- TIFF -------------------------------------------------------------------------

// libtiff's complaints about one file, kept for the exception instead of stderr.
struct TiffMessages {
    std::string error;
    std::string reason(const std::string& fallback) const { return error.empty() ? fallback : error; }
};

int on_tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* m = static_cast<TiffMessages*>(user);
    if (m->error.empty()) m->error = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1;  // handled: the global handler (stderr) stays silent
}

int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

NdArray read_tiff(const std::string& path, std::uint64_t max_bytes) {
    TiffMessages messages;
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) fail(path, "not enough memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(max_bytes, INT64_MAX)));
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_tiff_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_tiff_warning, &messages);
    // "m": plain reads instead of a mapping, so a file cut short meanwhile is an error, not SIGBUS.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpenExt(path.c_str(), "rm", opts.get()));
    if (!tif) fail(path, messages.reason("not a readable TIFF file"));
    TIFF* t = tif.get();

    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0,
                  compression = COMPRESSION_NONE;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
        fail(path, "the image has no pixels");
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    bool has_photometric = TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 0;

    DType dtype;
    if (bps == 8 && format == SAMPLEFORMAT_UINT) dtype = DType::UInt8;
    else if (bps == 16 && format == SAMPLEFORMAT_UINT) dtype = DType::UInt16;
    else if (bps == 32 && format == SAMPLEFORMAT_IEEEFP) dtype = DType::Float32;
    else
        fail(path, "unsupported samples (" + num(bps) + " bits, sample format " + num(format) +
                       "); only 8- and 16-bit unsigned and 32-bit float samples are read");
    if (spp == 0) fail(path, "the image has no channels");
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE)
        fail(path, "unsupported planar configuration " + num(planar));
    if (has_photometric) {
        switch (photometric) {
            case PHOTOMETRIC_MINISWHITE:
            case PHOTOMETRIC_MINISBLACK:
            case PHOTOMETRIC_RGB:
            case PHOTOMETRIC_SEPARATED: break;
            case PHOTOMETRIC_YCBCR:
                // JPEG-compressed colour is stored as YCbCr; libjpeg turns it back into RGB.
                if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG && dtype == DType::UInt8 &&
                    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
                    break;
                fail(path, "YCbCr images are read only when JPEG-compressed");
            case PHOTOMETRIC_PALETTE: fail(path, "palette-colour images are not supported");
            default: fail(path, "unsupported photometric interpretation " + num(photometric));
        }
    }

    const std::size_t isz = dtype_size(dtype);
    result_bytes(path, h, w, isz, max_bytes);
    if (!TIFFLastDirectory(t)) warn(py::repr(path) + " has more than one page; only the first is read");
    const std::size_t keep = std::min<std::size_t>(spp, 3);
    if (spp > 3) warn_extra_channels(path, spp);

    const bool contig = planar == PLANARCONFIG_CONTIG;
    const std::size_t px_bytes = contig ? spp * isz : isz;
    std::uint64_t row_bytes = 0;
    if (!mul(w, px_bytes, row_bytes) || row_bytes > max_bytes) fail(path, "the rows are too long");
    // Anything else (subsampled chroma, odd bit packing) would be misread byte by byte.
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(t)) != row_bytes) fail(path, "unsupported sample layout");

    NdArray out = allocate(path, dtype, h, w);
    const std::size_t planes = contig ? 1 : keep;
    if (TIFFIsTiled(t)) {
        std::uint32_t tw = 0, th = 0;
        if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &th) || tw == 0 || th == 0)
            fail(path, "the tiles have no size");
        std::uint64_t tile_row = 0, need = 0;
        if (!mul(tw, px_bytes, tile_row) || !mul(tile_row, th, need) || need > max_bytes)
            fail(path, "the tiles are larger than the limit");
        tmsize_t tile_size = TIFFTileSize(t);
        if (tile_size <= 0 || static_cast<std::uint64_t>(tile_size) < need)
            fail(path, messages.reason("inconsistent tile size"));
        std::vector<std::uint8_t> buf = buffer(path, need);
        for (std::size_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < h; y += std::min(th, h - y))
                for (std::uint32_t x = 0; x < w; x += std::min(tw, w - x)) {
                    std::uint32_t tile = TIFFComputeTile(t, x, y, 0, static_cast<std::uint16_t>(plane));
                    tmsize_t got = TIFFReadEncodedTile(t, tile, buf.data(), static_cast<tmsize_t>(need));
                    if (got < 0 || static_cast<std::uint64_t>(got) < need)
                        fail(path, messages.reason("tile " + num(tile) + " is damaged or missing"));
                    put_block(out, buf.data(), tile_row, px_bytes, y, x, std::min(th, h - y), std::min(tw, w - x),
                              contig ? 0 : plane, contig ? keep : 1);
                }
    } else {
        std::uint32_t rps = 0;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
        if (rps == 0 || rps > h) rps = h;
        std::uint64_t need = 0;
        if (!mul(rps, row_bytes, need) || need > max_bytes) fail(path, "the strips are larger than the limit");
        std::vector<std::uint8_t> buf = buffer(path, need);
        for (std::size_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < h; y += std::min(rps, h - y)) {
                std::uint32_t rows = std::min(rps, h - y);
                std::uint32_t strip = TIFFComputeStrip(t, y, static_cast<std::uint16_t>(plane));
                tmsize_t want = static_cast<tmsize_t>(rows * row_bytes);
                tmsize_t got = TIFFReadEncodedStrip(t, strip, buf.data(), want);
                if (got < want) fail(path, messages.reason("strip " + num(strip) + " is damaged or missing"));
                put_block(out, buf.data(), row_bytes, px_bytes, y, 0, rows, w, contig ? 0 : plane, contig ? keep : 1);
            }
    }
    if (spp == 1) repeat_first_channel(out);
    return out;
}

// ---- PNG and JPEG -------------------------------------------------------------------

// Qt refuses images past its allocation limit (128 MB by default); the ceiling here is
// ours, so the limit follows it for the length of one read.
class AllocationLimit {
public:
    explicit AllocationLimit(std::uint64_t bytes) : old_(QImageReader::allocationLimit()) {
        std::uint64_t mb = (bytes + (1u << 20) - 1) >> 20;
        QImageReader::setAllocationLimit(static_cast<int>(std::clamp<std::uint64_t>(mb, 1, INT_MAX)));
    }
    ~AllocationLimit() { QImageReader::setAllocationLimit(old_); }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

private:
    int old_;
};

bool is_deep(QImage::Format f) {
    switch (f) {
        case QImage::Format_Grayscale16:
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64:
        case QImage::Format_RGBA64_Premultiplied: return true;
        default: return false;
    }
}

NdArray read_qt(const std::string& path, const char* format, std::uint64_t max_bytes) {
    QImageReader reader(QString::fromStdString(path), format);
    reader.setAutoTransform(false);  // the samples as stored, as for TIFF
    reader.setDecideFormatFromContent(false);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        fail(path, reader.errorString().isEmpty() ? "cannot read the image header" : reader.errorString().toStdString());
    QImage::Format announced = reader.imageFormat();
    std::size_t isz = is_deep(announced) ? 2 : 1;
    result_bytes(path, static_cast<std::uint64_t>(size.height()), static_cast<std::uint64_t>(size.width()), isz, max_bytes);

    QImage img;
    {
        AllocationLimit limit(max_bytes);
        if (!reader.read(&img) || img.isNull()) fail(path, reader.errorString().toStdString());
    }
    const bool deep = is_deep(img.format()) || img.depth() > 32;
    const DType dtype = deep ? DType::UInt16 : DType::UInt8;
    const bool grey = img.isGrayscale();
    const auto h = static_cast<std::uint64_t>(img.height()), w = static_cast<std::uint64_t>(img.width());
    result_bytes(path, h, w, deep ? 2 : 1, max_bytes);
    if (!grey && img.hasAlphaChannel()) warn_extra_channels(path, 4);

    QImage::Format want = grey ? (deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8)
                               : (deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    img.convertTo(want);  // non-premultiplied, so colour values survive an alpha channel
    if (img.isNull() || img.format() != want) fail(path, "not enough memory to convert the image");

    NdArray out = allocate(path, dtype, h, w);
    const std::size_t n = dtype_size(dtype);
    const std::size_t px_bytes = grey ? n : 4 * n;
    for (std::uint64_t y = 0; y < h; ++y)
        put_block(out, img.constScanLine(static_cast<int>(y)), 0, px_bytes, y, 0, 1, w, 0, grey ? 1 : 3);
    if (grey) repeat_first_channel(out);
    return out;
}

// ---- dispatch -----------------------------------------------------------------------

enum class Kind { Tiff, Png, Jpeg };

// The format from the first bytes, whatever the file is called.
Kind sniff(const std::string& path) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) {
        int err = errno;
        throw OSError("[Errno " + py::repr(static_cast<std::int64_t>(err)) + "] " + std::strerror(err) + ": " +
                      py::repr(path));
    }
    unsigned char head[8] = {};
    std::size_t n = std::fread(head, 1, sizeof head, fp);
    int err = std::ferror(fp) ? errno : 0;
    std::fclose(fp);
    if (err)
        throw OSError("[Errno " + py::repr(static_cast<std::int64_t>(err)) + "] " + std::strerror(err) + ": " +
                      py::repr(path));
    auto starts = [&](const char* magic, std::size_t len) { return n >= len && std::memcmp(head, magic, len) == 0; };
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return Kind::Tiff;
    if (starts("\x89PNG\r\n\x1a\n", 8)) return Kind::Png;
    if (starts("\xff\xd8\xff", 3)) return Kind::Jpeg;
    fail(path, n == 0 ? "the file is empty" : "not a TIFF, PNG or JPEG file");
}

}  // namespace

NdArray imread(const std::string& path, std::uint64_t max_decoded_bytes) {
    switch (sniff(path)) {
        case Kind::Tiff: return read_tiff(path, max_decoded_bytes);
        case Kind::Png: return read_qt(path, "png", max_decoded_bytes);
        case Kind::Jpeg: return read_qt(path, "jpeg", max_decoded_bytes);
    }
    fail(path, "unknown format");
}

}  // namespace orvan::lib
