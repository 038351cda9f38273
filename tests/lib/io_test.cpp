// The image reader: TIFF layouts through libtiff, PNG and JPEG through Qt, the channel
// rules, and clean OSErrors for damaged, oversized and unsupported files. Every fixture
// is written by the test itself.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/core/warn.h"
#include "orvan/lib/io.h"

namespace {

using orvan::DType;
using orvan::NdArray;
using orvan::lib::imread;

// Sample c of pixel (y, x) in the fixtures: distinct per channel and position.
std::uint32_t sample(std::uint32_t y, std::uint32_t x, std::uint32_t c, std::uint16_t bps) {
    std::uint32_t v = y * 7 + x * 3 + c * 50 + 1;
    return bps == 8 ? v % 256 : (v * 257) % 65536;
}

struct TiffSpec {
    const char* name;
    std::uint32_t w, h;
    std::uint16_t spp, bps, format;
    bool planar = false;
    bool tiled = false;
    int pages = 1;
    std::uint32_t rows_per_strip = 0;  // 0: libtiff's default
    std::uint16_t compression = COMPRESSION_NONE;
};

void put_sample(std::vector<std::uint8_t>& buf, std::size_t i, const TiffSpec& s, std::uint32_t y, std::uint32_t x,
                std::uint32_t c) {
    std::uint32_t v = sample(y, x, c, s.bps == 32 ? 16 : s.bps);
    if (s.bps == 8) buf[i] = static_cast<std::uint8_t>(v);
    else if (s.bps == 16) {
        auto u = static_cast<std::uint16_t>(v);
        std::memcpy(&buf[i * 2], &u, 2);
    } else {
        float f = static_cast<float>(v) / 4.0f;
        std::memcpy(&buf[i * 4], &f, 4);
    }
}

void write_tiff(const std::string& path, const TiffSpec& s) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const std::size_t isz = s.bps / 8;
    for (int page = 0; page < s.pages; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.format);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
        if (s.compression == COMPRESSION_JPEG) {
            // Colour JPEG in TIFF is stored as YCbCr; libjpeg converts on the way in.
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, 100);
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        }
        if (s.spp == 4 || s.spp == 2) {
            std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        const std::uint16_t planes = s.planar ? s.spp : 1;
        const std::uint16_t per_px = s.planar ? 1 : s.spp;
        if (s.tiled) {
            const std::uint32_t tw = 16, th = 16;
            TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
            TIFFSetField(t, TIFFTAG_TILELENGTH, th);
            std::vector<std::uint8_t> buf(tw * th * per_px * isz);
            for (std::uint16_t p = 0; p < planes; ++p)
                for (std::uint32_t ty = 0; ty < s.h; ty += th)
                    for (std::uint32_t tx = 0; tx < s.w; tx += tw) {
                        std::fill(buf.begin(), buf.end(), 0);
                        for (std::uint32_t y = 0; y < th && ty + y < s.h; ++y)
                            for (std::uint32_t x = 0; x < tw && tx + x < s.w; ++x)
                                for (std::uint16_t c = 0; c < per_px; ++c)
                                    put_sample(buf, (y * tw + x) * per_px + c, s, ty + y, tx + x, s.planar ? p : c);
                        ASSERT_GE(TIFFWriteTile(t, buf.data(), tx, ty, 0, p), 0);
                    }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip ? s.rows_per_strip : TIFFDefaultStripSize(t, 0));
            std::vector<std::uint8_t> row(s.w * per_px * isz);
            for (std::uint16_t p = 0; p < planes; ++p)
                for (std::uint32_t y = 0; y < s.h; ++y) {
                    for (std::uint32_t x = 0; x < s.w; ++x)
                        for (std::uint16_t c = 0; c < per_px; ++c)
                            put_sample(row, x * per_px + c, s, y, x, s.planar ? p : c);
                    ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, p), 1);
                }
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// The value imread must give for channel c of (y, x): the channel rules applied.
double expected(const TiffSpec& s, std::uint32_t y, std::uint32_t x, std::uint32_t c) {
    if (s.spp == 1) c = 0;
    if (s.spp == 2 && c == 2) return 0;
    std::uint32_t v = sample(y, x, c, s.bps == 32 ? 16 : s.bps);
    return s.bps == 32 ? static_cast<double>(static_cast<float>(v) / 4.0f) : v;
}

struct Warnings {
    std::vector<std::string> seen;
    orvan::WarningHandler old = orvan::set_warning_handler([this](const std::string& t) { seen.push_back(t); });
    ~Warnings() { orvan::set_warning_handler(old); }
};

class ImreadTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
};

void expect_shape(const NdArray& a, DType dtype, std::int64_t h, std::int64_t w) {
    EXPECT_EQ(a.dtype(), dtype);
    EXPECT_EQ(a.shape(), (std::vector<std::int64_t>{h, w, 3}));
}

TEST_F(ImreadTest, TiffLayouts) {
    const TiffSpec cases[] = {
        {"grey8", 5, 4, 1, 8, SAMPLEFORMAT_UINT},
        {"grey_alpha8", 5, 4, 2, 8, SAMPLEFORMAT_UINT},
        {"rgb8", 6, 3, 3, 8, SAMPLEFORMAT_UINT},
        {"rgba8", 6, 3, 4, 8, SAMPLEFORMAT_UINT},
        {"rgb16", 7, 5, 3, 16, SAMPLEFORMAT_UINT},
        {"grey16_planar", 7, 5, 1, 16, SAMPLEFORMAT_UINT, true},
        {"rgb8_planar", 9, 6, 3, 8, SAMPLEFORMAT_UINT, true},
        {"rgba16_planar", 9, 6, 4, 16, SAMPLEFORMAT_UINT, true},
        {"rgb32f", 4, 4, 3, 32, SAMPLEFORMAT_IEEEFP},
        {"rgb16_tiled", 37, 21, 3, 16, SAMPLEFORMAT_UINT, false, true},
        {"grey_alpha8_tiled_planar", 20, 33, 2, 8, SAMPLEFORMAT_UINT, true, true},
        {"rgb8_strips_of_3", 8, 10, 3, 8, SAMPLEFORMAT_UINT, false, false, 1, 3},
        {"rgb8_lzw", 8, 10, 3, 8, SAMPLEFORMAT_UINT, false, false, 1, 4, COMPRESSION_LZW},
        {"grey16_deflate_tiled", 17, 17, 1, 16, SAMPLEFORMAT_UINT, false, true, 1, 0, COMPRESSION_ADOBE_DEFLATE},
        {"two_pages", 5, 4, 3, 8, SAMPLEFORMAT_UINT, false, false, 2},
        {"rgb8_jpeg", 32, 32, 3, 8, SAMPLEFORMAT_UINT, false, false, 1, 16, COMPRESSION_JPEG},
    };
    for (const auto& s : cases) {
        SCOPED_TRACE(s.name);
        std::string path = file(std::string(s.name) + ".tif");
        write_tiff(path, s);
        Warnings w;
        NdArray a = imread(path);
        DType dt = s.bps == 8 ? DType::UInt8 : s.bps == 16 ? DType::UInt16 : DType::Float32;
        expect_shape(a, dt, s.h, s.w);
        double error = 0;  // summed over all samples; lossy JPEG gets a mean bound
        for (std::uint32_t y = 0; y < s.h; ++y)
            for (std::uint32_t x = 0; x < s.w; ++x)
                for (std::uint32_t c = 0; c < 3; ++c)
                    error += std::abs(a.at_flat((y * s.w + x) * 3 + c) - expected(s, y, x, c));
        if (s.compression == COMPRESSION_JPEG) {
            EXPECT_LT(error / static_cast<double>(s.w * s.h * 3), 12.0);
        } else {
            EXPECT_EQ(error, 0.0);
        }
        std::size_t want_warnings = (s.spp > 3) + (s.pages > 1);
        ASSERT_EQ(w.seen.size(), want_warnings);
        if (s.spp > 3) {
            EXPECT_NE(w.seen[0].find("4 channels"), std::string::npos) << w.seen[0];
        }
        if (s.pages > 1) {
            EXPECT_NE(w.seen.back().find("more than one page"), std::string::npos) << w.seen.back();
        }
    }
}

// A QImage whose pixel (x, y) has channel values from `sample`.
QImage qt_fixture(QImage::Format format, int w, int h, bool deep) {
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto c = [&](int ch) { return static_cast<int>(sample(y, x, ch, deep ? 16 : 8)); };
            if (format == QImage::Format_Grayscale8) img.scanLine(y)[x] = static_cast<uchar>(c(0));
            else if (format == QImage::Format_Grayscale16)
                reinterpret_cast<quint16*>(img.scanLine(y))[x] = static_cast<quint16>(c(0));
            else if (deep) img.setPixelColor(x, y, QColor::fromRgba64(c(0), c(1), c(2), 40000));
            else img.setPixel(x, y, qRgba(c(0), c(1), c(2), format == QImage::Format_ARGB32 ? 128 : 255));
        }
    return img;
}

TEST_F(ImreadTest, PngAndJpeg) {
    struct Case {
        const char* name;
        QImage::Format format;
        bool deep;
        bool grey;
        const char* writer;
        int tolerance;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"grey8.png", QImage::Format_Grayscale8, false, true, "PNG", 0, 0},
        {"grey16.png", QImage::Format_Grayscale16, true, true, "PNG", 0, 0},
        {"rgb8.png", QImage::Format_RGB32, false, false, "PNG", 0, 0},
        {"rgba8.png", QImage::Format_ARGB32, false, false, "PNG", 0, 1},
        {"rgba16.png", QImage::Format_RGBA64, true, false, "PNG", 0, 1},
        {"rgb8.jpg", QImage::Format_RGB32, false, false, "JPEG", 12, 0},
        {"grey8.jpeg", QImage::Format_Grayscale8, false, true, "JPEG", 6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 11, h = 7;
        std::string path = file(c.name);
        QImage src = qt_fixture(c.format, w, h, c.deep);
        ASSERT_TRUE(src.save(QString::fromStdString(path), c.writer, 100));
        Warnings warnings;
        NdArray a = imread(path);
        expect_shape(a, c.deep ? DType::UInt16 : DType::UInt8, h, w);
        EXPECT_EQ(warnings.seen.size(), c.warnings);
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    double want = sample(y, x, c.grey ? 0 : ch, c.deep ? 16 : 8);
                    worst = std::max(worst, std::abs(a.at_flat((y * w + x) * 3 + ch) - want));
                }
        EXPECT_LE(worst, c.tolerance);
    }
}

// A classic little-endian TIFF of one uncompressed 8-bit grey strip whose header claims
// the given size, followed by `data_bytes` bytes of pixels.
std::string tiny_tiff(std::uint32_t w, std::uint32_t h, std::uint32_t data_bytes, std::uint16_t bps = 8,
                      std::uint16_t format = 1, std::uint16_t photometric = 1) {
    std::string out("II*\0", 4);
    auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    u32(8);
    const std::uint16_t count = 10;
    const std::uint32_t data_at = 8 + 2 + count * 12 + 4;
    u16(count);
    auto tag = [&](std::uint16_t id, std::uint16_t type, std::uint32_t value) {
        u16(id);
        u16(type);
        u32(1);
        if (type == 3) {
            u16(static_cast<std::uint16_t>(value));
            u16(0);
        } else {
            u32(value);
        }
    };
    tag(256, 4, w);
    tag(257, 4, h);
    tag(258, 3, bps);
    tag(259, 3, 1);
    tag(262, 3, photometric);
    tag(273, 4, data_at);
    tag(277, 3, 1);
    tag(278, 4, h);
    tag(279, 4, data_bytes);
    tag(339, 3, format);
    u32(0);
    out.append(data_bytes, '\x11');
    return out;
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose IHDR (valid CRCs throughout) announces a w x h RGB image, followed by a
// few bytes of pixel data and the end chunk.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string body = type + data;
        return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
    };
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5)) +
           chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + chunk("IEND", "");
}

// An 8 x 8 palette-colour TIFF with its colour map.
std::string palette_tiff(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    std::vector<std::uint16_t> map(256, 1000);
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    std::vector<std::uint8_t> row(8, 3);
    for (std::uint32_t y = 0; y < 8; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFClose(t);
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string cut(const std::string& path, double keep) {
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray all = f.readAll();
    return all.left(static_cast<qsizetype>(all.size() * keep)).toStdString();
}

TEST_F(ImreadTest, DamagedOversizedAndUnsupportedFilesFailCleanly) {
    TiffSpec rgb{"rgb", 40, 40, 3, 8, SAMPLEFORMAT_UINT};
    write_tiff(file("good.tif"), rgb);
    ASSERT_TRUE(qt_fixture(QImage::Format_RGB32, 40, 40, false).save(QString::fromStdString(file("good.png"))));
    ASSERT_TRUE(qt_fixture(QImage::Format_RGB32, 40, 40, false).save(QString::fromStdString(file("good.jpg"))));

    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;  // part of the message after the path
    };
    const Case cases[] = {
        {"empty.tif", "", "empty"},
        {"text.png", "just some words", "not a TIFF, PNG or JPEG file"},
        {"truncated.tif", cut(file("good.tif"), 0.5), ""},
        {"truncated.png", cut(file("good.png"), 0.5), ""},
        {"truncated.jpg", cut(file("good.jpg"), 0.5), ""},
        {"huge_header.tif", tiny_tiff(200000, 200000, 16), "limit"},
        {"huge_header.png", png_header_only(100000, 100000), "limit"},
        {"short_strip.tif", tiny_tiff(64, 64, 100), ""},
        {"one_bit.tif", tiny_tiff(8, 8, 8, 1), "unsupported samples"},
        {"int16.tif", tiny_tiff(8, 8, 128, 16, 2), "unsupported samples"},
        {"float64.tif", tiny_tiff(8, 8, 512, 64, 3), "unsupported samples"},
        {"palette.tif", palette_tiff(file("palette_source.tif")), "palette"},
        {"lab.tif", tiny_tiff(8, 8, 64, 8, 1, 8), "photometric"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file(c.name);
        write_bytes(path, c.bytes);
        testing::internal::CaptureStderr();
        try {
            imread(path);
            ADD_FAILURE() << "no error";
        } catch (const orvan::OSError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find("'" + path + "'"), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
        std::string err = testing::internal::GetCapturedStderr();
        if (QString(c.name).endsWith(".tif")) {
            EXPECT_EQ(err, "");  // libtiff's words went into the error
        }
    }

    // The ceiling is a parameter; the default is 4 GiB.
    EXPECT_EQ(orvan::lib::kMaxDecodedImageBytes, std::uint64_t{4} << 30);
    EXPECT_THROW(imread(file("good.tif"), 40 * 40 * 3 - 1), orvan::OSError);
    EXPECT_EQ(imread(file("good.tif"), 40 * 40 * 3).nbytes(), 40u * 40 * 3);
    EXPECT_THROW(imread(file("good.png"), 1000), orvan::OSError);

    try {
        imread(file("missing.tif"));
        ADD_FAILURE() << "no error";
    } catch (const orvan::OSError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + file("missing.tif") + "'");
    }
    EXPECT_THROW(imread(dir.path().toStdString()), orvan::OSError);
}

// Qt's own 128 MB allocation limit would refuse this 16-bit image; ours lets it through
// and leaves Qt's limit as it was.
TEST_F(ImreadTest, LargePngPassesQtsDefaultLimit) {
    const int w = 6000, h = 3000;  // 144 MB as Qt's four 16-bit samples
    QImage img(w, h, QImage::Format_RGBX64);
    img.fill(QColor::fromRgba64(1000, 2000, 3000));
    std::string path = file("large.png");
    ASSERT_TRUE(img.save(QString::fromStdString(path), "PNG", 0));
    int before = QImageReader::allocationLimit();
    NdArray a = imread(path);
    expect_shape(a, DType::UInt16, h, w);
    EXPECT_EQ(a.at_flat(a.size() - 1), 3000);
    EXPECT_EQ(QImageReader::allocationLimit(), before);
}

}  // namespace
