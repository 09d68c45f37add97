// flowlens: the desktop viewer's entry: command line, main window, optional screenshot.
#include "viewer/main_form.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <filesystem>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("flowlens"));
  QApplication::setApplicationVersion(QStringLiteral("1.0.3"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Shows the traffic of each machine of the network, live."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption home_option(QStringLiteral("home"), QStringLiteral("Folder of Zarudez.ini (default: the program's folder)."),
                                       QStringLiteral("DIR"));
  const QCommandLineOption screenshot_option(QStringLiteral("screenshot"),
                                             QStringLiteral("Run the poll ticks, save the window as a PNG picture and exit."),
                                             QStringLiteral("FILE"));
  const QCommandLineOption ticks_option(QStringLiteral("ticks"), QStringLiteral("Poll ticks before the screenshot (default 1)."),
                                        QStringLiteral("N"), QStringLiteral("1"));
  parser.addOptions({home_option, screenshot_option, ticks_option});
  parser.process(app);

  const QString home = parser.isSet(home_option) ? parser.value(home_option) : QCoreApplication::applicationDirPath();
  if (!QDir(home).exists()) {
    std::fprintf(stderr, "flowlens: the home folder %s does not exist.\n", qPrintable(home));
    return 2;
  }
  bool ticks_ok = false;
  const int ticks = parser.value(ticks_option).toInt(&ticks_ok);
  if (!ticks_ok || ticks < 1) {
    std::fprintf(stderr, "flowlens: --ticks needs a whole number of at least 1.\n");
    return 2;
  }

  flowlens::TZarudezMainForm form(std::filesystem::path(home.toStdString()));
  if (parser.isSet(screenshot_option)) {
    const QString file = parser.value(screenshot_option);
    int ticks_done = 0;
    QObject::connect(&form, &flowlens::TZarudezMainForm::TickFinished, &form, [&] {
      if (++ticks_done < ticks) return;
      form.Button2Click();
      if (!form.grab().save(file, "PNG")) {
        std::fprintf(stderr, "flowlens: cannot write the screenshot to %s.\n", qPrintable(file));
        QCoreApplication::exit(1);
        return;
      }
      QCoreApplication::exit(0);
    });
  }
  form.showMaximized();
  return QApplication::exec();
}
