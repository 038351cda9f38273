#include "orvan/core/number.h"

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace orvan {

std::int64_t Number::as_int() const {
    if (!is_int()) throw TypeError("expected an integer, got " + repr());
    return std::get<std::int64_t>(v_);
}

std::string Number::repr() const {
    return is_int() ? py::repr(std::get<std::int64_t>(v_)) : py::repr(std::get<double>(v_));
}

Value Number::to_value() const {
    if (is_int()) return Value(std::get<std::int64_t>(v_));
    return Value(std::get<double>(v_));
}

Number Number::from_value(const Value& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) throw ValueError("integer out of range");
            return Number(static_cast<std::int64_t>(u));
        }
        return Number(v.get<std::int64_t>());
    }
    if (v.is_number_float()) return Number(v.get<double>());
    throw TypeError("expected a number, got " + std::string(v.type_name()));
}

void to_json(Value& j, const Number& n) { j = n.to_value(); }

}  // namespace orvan
