// A value or an error string in the system's own format. Units return these instead of throwing;
// the dispatcher turns the error into the command's failure text in one place.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace base {

// A type of its own, so that even a Result<std::string> can tell a failure from a value when
// either is returned.
struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain T or an Error directly.
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : m_v(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Check ok() first: std::get throws std::bad_variant_access when the result holds an error.
    T& value() & { return std::get<0>(m_v); }
    const T& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Throws in the same way when the result holds a value.
    const std::string& error() const { return std::get<1>(m_v).text; }
    Error take_error() && { return std::get<1>(std::move(m_v)); }

private:
    std::variant<T, Error> m_v;
};

// A variant cannot hold void, so a flag marks failure; here error() on a success gives an empty
// string and does not throw.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : m_error(std::move(e.text)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error; }
    Error take_error() && { return Error{std::move(m_error)}; }

private:
    std::string m_error;
    bool m_failed = false;
};

using Status = Result<void>;

}  // namespace base

// Propagate an error: `TRY(auto x, f());` or `TRY_VOID(g());`.
#define KIVO_CAT_(a, b) a##b
#define KIVO_CAT(a, b) KIVO_CAT_(a, b)
// Left without a block so that decl stays visible to the caller; it therefore cannot be the body
// of an unbraced if. Returning the Error lets the enclosing function's Result hold another type.
#define TRY_IMPL_(tmp, decl, expr)          \
    auto tmp = (expr);                      \
    if (!tmp.ok()) return std::move(tmp).take_error(); \
    decl = std::move(tmp).value()
#define TRY(decl, expr) TRY_IMPL_(KIVO_CAT(try_tmp_, __LINE__), decl, expr)
#define TRY_VOID(expr)                                              \
    do {                                                            \
        auto try_tmp_ = (expr);                                     \
        if (!try_tmp_.ok()) return std::move(try_tmp_).take_error(); \
    } while (0)
