// The one QApplication of a test program, made on first use.
#pragma once

#include <QApplication>

namespace quillon::testing {

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "quillon-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);  // lives until the process ends
  return *application;
}

}  // namespace quillon::testing
