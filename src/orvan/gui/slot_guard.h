#pragma once
// Qt cannot unwind through its event loop: every receiver a panel connects itself runs
// through guarded(), which reports a failure with qWarning instead of letting it escape.

#include <QtGlobal>
#include <exception>
#include <utility>

namespace orvan::gui {

template <typename F>
void guarded(const char* where, F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        qWarning("%s failed: %s", where, e.what());
    } catch (...) {
        qWarning("%s failed", where);
    }
}

}  // namespace orvan::gui
