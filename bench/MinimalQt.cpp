// The start-up floor for plovex auto: a Qt Widgets program that creates a
// widget, never shows it, and quits at the first turn of the event loop.

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  QTimer::singleShot(0, &app, &QApplication::quit);
  return app.exec();
}
