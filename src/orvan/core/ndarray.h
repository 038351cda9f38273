#pragma once
// An n-dimensional array of one numeric element type with numpy's dtype names, held
// as contiguous little-endian bytes in row-major order (last axis fastest). Piece
// images are (height, width, channels).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvan {

enum class DType { Bool, UInt8, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Float32, Float64 };

// numpy's name of the element type ("uint8", "float32", ...).
const char* dtype_name(DType t);
std::size_t dtype_size(DType t);
// The element type of a numpy name; false when the name is unknown.
bool dtype_from_name(const std::string& name, DType& out);

class NdArray {
public:
    NdArray() = default;
    // Zero-filled array; throws ValueError on negative or overflowing shapes.
    NdArray(DType dtype, std::vector<std::int64_t> shape);
    // Takes the bytes over without copying; their count must match the shape.
    NdArray(DType dtype, std::vector<std::int64_t> shape, std::vector<std::uint8_t> bytes);

    DType dtype() const { return dtype_; }
    std::string dtype_name() const { return orvan::dtype_name(dtype_); }
    std::size_t itemsize() const { return dtype_size(dtype_); }
    const std::vector<std::int64_t>& shape() const { return shape_; }
    std::size_t ndim() const { return shape_.size(); }
    // Number of elements.
    std::size_t size() const { return nbytes() / itemsize(); }
    std::size_t nbytes() const { return bytes_.size(); }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    template <typename T>
    const T* as() const { return reinterpret_cast<const T*>(bytes_.data()); }
    template <typename T>
    T* as() { return reinterpret_cast<T*>(bytes_.data()); }

    // Element i of the flat array, converted to double.
    double at_flat(std::size_t i) const;
    // Smallest and largest element over the whole array; ValueError when empty.
    double min() const;
    double max() const;
    // Smallest and largest element as the element type writes them: integers exact,
    // float32 in its own shortest form ("0.1"), float64 as Python does, bool as
    // False/True; NaN anywhere gives "nan" for both. ValueError when empty.
    std::pair<std::string, std::string> minmax_text() const;

    // Gives the array another shape with the same element count, in place.
    void reshape(std::vector<std::int64_t> shape);

    // Element count of a shape; ValueError on negative entries or overflow.
    static std::size_t element_count(const std::vector<std::int64_t>& shape);

private:
    DType dtype_ = DType::UInt8;
    std::vector<std::int64_t> shape_{0};
    std::vector<std::uint8_t> bytes_;
};

}  // namespace orvan
