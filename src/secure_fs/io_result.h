// Results of the no-follow primitives: success or an error that keeps the operating system's error
// number, so a caller can tell EEXIST or EXDEV apart while the text stays in the system's form.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

#include "base/result.h"

namespace secure_fs {

// The text is the display form (a code such as "path-without-parent", or the OS text
// "<description> (os error N)"); `code` is the error number, 0 for this unit's own codes.
// Derived from base::Error so that TRY forwards it from functions answering base::Result.
struct IoError : base::Error {
    int code = 0;

    static IoError os(int err = errno);
    static IoError own(std::string code_text) { return IoError{{std::move(code_text)}, 0}; }
};

template <class T>
class [[nodiscard]] IoResult {
public:
    IoResult(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    IoResult(IoError e) : m_v(std::in_place_index<1>, std::move(e)) {}
    IoResult(base::Error e) : m_v(std::in_place_index<1>, IoError{std::move(e), 0}) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T& operator*() & { return value(); }
    T* operator->() { return &value(); }

    const IoError& error() const { return std::get<1>(m_v); }
    IoError take_error() && { return std::get<1>(std::move(m_v)); }

private:
    std::variant<T, IoError> m_v;
};

template <>
class [[nodiscard]] IoResult<void> {
public:
    IoResult() = default;
    IoResult(IoError e) : m_error(std::move(e)), m_failed(true) {}
    IoResult(base::Error e) : m_error{std::move(e), 0}, m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }

    const IoError& error() const { return m_error; }
    IoError take_error() && { return std::move(m_error); }

private:
    IoError m_error;
    bool m_failed = false;
};

using IoStatus = IoResult<void>;

}  // namespace secure_fs
