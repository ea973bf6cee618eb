#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <vector>

namespace test_support {

// Answers every error box shown while it lives with OK, keeping the texts in order. It looks
// for a box every few milliseconds, also from inside the box's own event loop.
class ErrorBoxes {
  public:
    ErrorBoxes() {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                box->accept();
            }
        });
        poll_.start(5);
    }

    std::vector<QString> texts;

  private:
    QTimer poll_;
};

}  // namespace test_support
