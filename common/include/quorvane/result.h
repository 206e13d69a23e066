// Errors as values: a result is either a value or the user-facing error text,
// exactly as the caller will show it. Throw only for bugs; catch at job and
// thread boundaries.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace qv {

template <typename T>
using Result = std::expected<T, std::string>;

// A failed result carrying `text` unchanged.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace qv

// QV_TRY(expr): evaluates a Result; on failure returns its error text from the
// enclosing function (which must return a Result of any type).
#define QV_TRY(expr)                                                      \
  do {                                                                    \
    auto&& qv_try_result_ = (expr);                                       \
    if (!qv_try_result_) return ::qv::fail(std::move(qv_try_result_).error()); \
  } while (0)

// QV_TRY_ASSIGN(lhs, expr): like QV_TRY, then moves the value into lhs.
#define QV_TRY_CONCAT_INNER_(a, b) a##b
#define QV_TRY_CONCAT_(a, b) QV_TRY_CONCAT_INNER_(a, b)
#define QV_TRY_ASSIGN(lhs, expr) QV_TRY_ASSIGN_IMPL_(QV_TRY_CONCAT_(qv_try_tmp_, __LINE__), lhs, expr)
#define QV_TRY_ASSIGN_IMPL_(tmp, lhs, expr)                  \
  auto tmp = (expr);                                         \
  if (!tmp) return ::qv::fail(std::move(tmp).error());       \
  lhs = std::move(*tmp)
