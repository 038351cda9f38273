#pragma once
// The error kinds the program raises, with Python-like names so that messages and
// reports read the same wherever an operation fails.

#include <stdexcept>
#include <string>

namespace orvan {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message = {}) : std::runtime_error(message) {}
    // Name of the error kind, e.g. "ValueError".
    virtual const char* kind() const noexcept = 0;
};

#define ORVAN_DECLARE_ERROR(Name)                                                \
    class Name : public Exception {                                              \
    public:                                                                      \
        using Exception::Exception;                                              \
        const char* kind() const noexcept override { return #Name; }             \
    };

ORVAN_DECLARE_ERROR(ValueError)
ORVAN_DECLARE_ERROR(KeyError)
ORVAN_DECLARE_ERROR(IndexError)
ORVAN_DECLARE_ERROR(TypeError)
ORVAN_DECLARE_ERROR(RuntimeError)
ORVAN_DECLARE_ERROR(NotImplementedError)
ORVAN_DECLARE_ERROR(AssertionError)
ORVAN_DECLARE_ERROR(OSError)
ORVAN_DECLARE_ERROR(AttributeError)

#undef ORVAN_DECLARE_ERROR

// Kind name of any exception: ours by kind(), others by their C++ family.
const char* error_kind(const std::exception& e) noexcept;

}  // namespace orvan
