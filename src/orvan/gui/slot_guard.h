#pragma once
// Qt cannot unwind through its event loop: every receiver a panel connects itself runs
// through guarded(), which reports a failure with qWarning instead of letting it escape.
// Both forms return whether f ran to its end, so a caller can undo what a failure leaves.

#include <QtGlobal>
#include <exception>
#include <utility>

#include "orvan/core/errors.h"

namespace orvan::gui {

namespace slot_guard_detail {

template <bool with_kind, typename F>
bool run(const char* where, F&& f) noexcept {
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception& e) {
        if constexpr (with_kind) {
            qWarning("%s: %s: %s", where, error_kind(e), e.what());
        } else {
            qWarning("%s failed: %s", where, e.what());
        }
    } catch (...) {
        if constexpr (with_kind) {
            qWarning("%s: unknown error", where);
        } else {
            qWarning("%s failed", where);
        }
    }
    return false;
}

}  // namespace slot_guard_detail

// Reports "<where> failed: <message>".
template <typename F>
bool guarded(const char* where, F&& f) noexcept {
    return slot_guard_detail::run<false>(where, std::forward<F>(f));
}

// Reports "<where>: <kind>: <message>", the kind as error_kind() names it.
template <typename F>
bool guarded_with_kind(const char* where, F&& f) noexcept {
    return slot_guard_detail::run<true>(where, std::forward<F>(f));
}

}  // namespace orvan::gui
