#pragma once
// A minimal top-level message window that comes to the front, takes the focus and turns
// modal each time it is shown; show_popup raises one without running an event loop.

#include <QDialog>
#include <QString>

class QShowEvent;

namespace orvan::widgets {

class OPopupDialog : public QDialog {
    Q_OBJECT

public:
    explicit OPopupDialog(const QString& message);

protected:
    void showEvent(QShowEvent* event) override;
};

// Shows a new popup and returns it still open; the caller owns and closes it. Uses the
// running QApplication when there is one; otherwise creates one (from the process's
// command line) that lives until the process ends, since Qt allows only one.
OPopupDialog* show_popup(const QString& message);

}  // namespace orvan::widgets
