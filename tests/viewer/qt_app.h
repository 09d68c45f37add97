// The one QApplication of a viewer test process, on the offscreen platform.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>

#include <functional>

namespace flowlens::viewer_test {

// The application made by qt_test_main.cpp, with English/US number texts.
inline QApplication& App() {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Runs the event loop until `done` holds or `timeout_ms` passes; true when it held.
inline bool WaitFor(const std::function<bool()>& done, int timeout_ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace flowlens::viewer_test
