#pragma once
// Collects the Qt warnings issued while it lives, for checks that a failure was reported
// rather than thrown. Other messages go on to the handler it replaced, which comes back
// when it ends. One at a time: Qt has a single message handler.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvan::test {

class CapturedWarnings {
public:
    CapturedWarnings() : previous_(qInstallMessageHandler(&CapturedWarnings::handle)) { current() = this; }
    ~CapturedWarnings() {
        current() = nullptr;
        qInstallMessageHandler(previous_);
    }
    CapturedWarnings(const CapturedWarnings&) = delete;
    CapturedWarnings& operator=(const CapturedWarnings&) = delete;

    const QStringList& texts() const { return texts_; }
    void clear() { texts_.clear(); }

private:
    static CapturedWarnings*& current() {
        static CapturedWarnings* live = nullptr;
        return live;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        CapturedWarnings* self = current();
        if (!self) return;
        if (type == QtWarningMsg) {
            self->texts_ << text;
        } else if (self->previous_) {
            self->previous_(type, context, text);
        }
    }

    QtMessageHandler previous_;
    QStringList texts_;
};

}  // namespace orvan::test
