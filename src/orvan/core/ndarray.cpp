#include "orvan/core/ndarray.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace orvan {

namespace {
struct DTypeInfo {
    DType type;
    const char* name;
    std::size_t size;
};
constexpr DTypeInfo kTypes[] = {
    {DType::Bool, "bool", 1},       {DType::UInt8, "uint8", 1},     {DType::Int8, "int8", 1},
    {DType::UInt16, "uint16", 2},   {DType::Int16, "int16", 2},     {DType::UInt32, "uint32", 4},
    {DType::Int32, "int32", 4},     {DType::UInt64, "uint64", 8},   {DType::Int64, "int64", 8},
    {DType::Float32, "float32", 4}, {DType::Float64, "float64", 8},
};

template <typename T>
double load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}
}  // namespace

const char* dtype_name(DType t) {
    for (const auto& i : kTypes)
        if (i.type == t) return i.name;
    return "?";
}

std::size_t dtype_size(DType t) {
    for (const auto& i : kTypes)
        if (i.type == t) return i.size;
    return 1;
}

bool dtype_from_name(const std::string& name, DType& out) {
    for (const auto& i : kTypes)
        if (name == i.name) {
            out = i.type;
            return true;
        }
    return false;
}

std::size_t NdArray::element_count(const std::vector<std::int64_t>& shape) {
    std::size_t n = 1;
    for (auto d : shape) {
        if (d < 0) throw ValueError("negative dimensions are not allowed");
        auto ud = static_cast<std::size_t>(d);
        if (ud != 0 && n > std::numeric_limits<std::size_t>::max() / ud)
            throw ValueError("array is too big");
        n *= ud;
    }
    return n;
}

NdArray::NdArray(DType dtype, std::vector<std::int64_t> shape) : dtype_(dtype), shape_(std::move(shape)) {
    std::size_t n = element_count(shape_);
    if (n > std::numeric_limits<std::size_t>::max() / dtype_size(dtype)) throw ValueError("array is too big");
    bytes_.assign(n * dtype_size(dtype), 0);
}

NdArray::NdArray(DType dtype, std::vector<std::int64_t> shape, std::vector<std::uint8_t> bytes)
    : dtype_(dtype), shape_(std::move(shape)), bytes_(std::move(bytes)) {
    std::size_t n = element_count(shape_);
    if (n > std::numeric_limits<std::size_t>::max() / dtype_size(dtype) || n * dtype_size(dtype) != bytes_.size())
        throw ValueError("cannot reshape array of size " + std::to_string(bytes_.size() / dtype_size(dtype)) +
                         " into the given shape");
}

void NdArray::reshape(std::vector<std::int64_t> shape) {
    if (element_count(shape) != size())
        throw ValueError("cannot reshape array of size " + std::to_string(size()) + " into the given shape");
    shape_ = std::move(shape);
}

double NdArray::at_flat(std::size_t i) const {
    const std::uint8_t* p = bytes_.data() + i * itemsize();
    switch (dtype_) {
    case DType::Bool:
    case DType::UInt8: return *p;
    case DType::Int8: return load<std::int8_t>(p);
    case DType::UInt16: return load<std::uint16_t>(p);
    case DType::Int16: return load<std::int16_t>(p);
    case DType::UInt32: return load<std::uint32_t>(p);
    case DType::Int32: return load<std::int32_t>(p);
    case DType::UInt64: return load<std::uint64_t>(p);
    case DType::Int64: return load<std::int64_t>(p);
    case DType::Float32: return load<float>(p);
    case DType::Float64: return load<double>(p);
    }
    return 0.0;
}

namespace {
template <typename T>
void minmax_of(const NdArray& a, double& lo, double& hi) {
    const T* p = a.as<T>();
    std::size_t n = a.size();
    T mn = p[0], mx = p[0];
    for (std::size_t i = 1; i < n; ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            // numpy propagates NaN through min and max.
            if (p[i] != p[i]) {
                lo = hi = static_cast<double>(p[i]);
                return;
            }
        }
        if (p[i] < mn) mn = p[i];
        if (p[i] > mx) mx = p[i];
    }
    if constexpr (std::is_floating_point_v<T>) {
        if (p[0] != p[0]) {
            lo = hi = static_cast<double>(p[0]);
            return;
        }
    }
    lo = static_cast<double>(mn);
    hi = static_cast<double>(mx);
}

void minmax(const NdArray& a, double& lo, double& hi) {
    if (a.size() == 0) throw ValueError("zero-size array to reduction operation which has no identity");
    switch (a.dtype()) {
    case DType::Bool:
    case DType::UInt8: minmax_of<std::uint8_t>(a, lo, hi); break;
    case DType::Int8: minmax_of<std::int8_t>(a, lo, hi); break;
    case DType::UInt16: minmax_of<std::uint16_t>(a, lo, hi); break;
    case DType::Int16: minmax_of<std::int16_t>(a, lo, hi); break;
    case DType::UInt32: minmax_of<std::uint32_t>(a, lo, hi); break;
    case DType::Int32: minmax_of<std::int32_t>(a, lo, hi); break;
    case DType::UInt64: minmax_of<std::uint64_t>(a, lo, hi); break;
    case DType::Int64: minmax_of<std::int64_t>(a, lo, hi); break;
    case DType::Float32: minmax_of<float>(a, lo, hi); break;
    case DType::Float64: minmax_of<double>(a, lo, hi); break;
    }
}
}  // namespace

double NdArray::min() const {
    double lo, hi;
    minmax(*this, lo, hi);
    return lo;
}

double NdArray::max() const {
    double lo, hi;
    minmax(*this, lo, hi);
    return hi;
}

namespace {

// numpy's text of a float32 scalar: the float's own shortest digits, laid out as Python
// lays out a float, with the choice of exponent form made on the float's exact value
// (float32(1e-4) lies below 1e-4 and prints "1e-04").
std::string float32_text(float v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0.0f) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string sci(buf, r.ptr);
    const bool negative = sci[0] == '-';
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < epos; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exp10 = std::atoi(sci.c_str() + epos + 1);
    const double mag = std::fabs(static_cast<double>(v));

    std::string out = negative ? "-" : "";
    if (mag < 1e-4 || mag >= 1e16) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += exp10 < 0 ? "e-" : "e+";
        const int a = std::abs(exp10);
        if (a < 10) out += '0';
        return out + py::repr(static_cast<std::int64_t>(a));
    }
    if (exp10 < 0) return out + "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
    const std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
    if (digits.size() <= int_len) return out + digits + std::string(int_len - digits.size(), '0') + ".0";
    return out + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

template <typename T>
std::string element_text(T v) {
    if constexpr (std::is_same_v<T, float>) {
        return float32_text(v);
    } else if constexpr (std::is_same_v<T, double>) {
        return py::repr(v);
    } else {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, r.ptr);
    }
}

template <typename T>
std::pair<std::string, std::string> minmax_text_of(const NdArray& a) {
    const std::size_t n = a.size();
    const std::uint8_t* p = a.data();
    auto at = [p](std::size_t i) {
        T v;
        std::memcpy(&v, p + i * sizeof(T), sizeof v);
        return v;
    };
    T mn = at(0), mx = mn;
    for (std::size_t i = 0; i < n; ++i) {
        const T v = at(i);
        if constexpr (std::is_floating_point_v<T>) {
            // numpy propagates NaN through min and max.
            if (std::isnan(v)) return {element_text(v), element_text(v)};
        }
        if (v < mn) mn = v;
        if (mx < v) mx = v;
    }
    return {element_text(mn), element_text(mx)};
}

}  // namespace

std::pair<std::string, std::string> NdArray::minmax_text() const {
    if (size() == 0) throw ValueError("zero-size array to reduction operation minimum which has no identity");
    switch (dtype_) {
    case DType::Bool: {
        bool any_true = false, any_false = false;
        for (std::uint8_t b : bytes_) (b != 0 ? any_true : any_false) = true;
        return {py::bool_text(!any_false), py::bool_text(any_true)};
    }
    case DType::UInt8: return minmax_text_of<std::uint8_t>(*this);
    case DType::Int8: return minmax_text_of<std::int8_t>(*this);
    case DType::UInt16: return minmax_text_of<std::uint16_t>(*this);
    case DType::Int16: return minmax_text_of<std::int16_t>(*this);
    case DType::UInt32: return minmax_text_of<std::uint32_t>(*this);
    case DType::Int32: return minmax_text_of<std::int32_t>(*this);
    case DType::UInt64: return minmax_text_of<std::uint64_t>(*this);
    case DType::Int64: return minmax_text_of<std::int64_t>(*this);
    case DType::Float32: return minmax_text_of<float>(*this);
    case DType::Float64: return minmax_text_of<double>(*this);
    }
    throw ValueError("unknown element type");
}

}  // namespace orvan
