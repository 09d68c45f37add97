// flowlens: the desktop viewer's entry: command line, main window, optional screenshot.
#include "common/clock.h"
#include "viewer/home_folder.h"
#include "viewer/main_form.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QHostAddress>
#include <QSize>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <variant>

namespace {

// The arguments read before any window exists: --help, --version and errors
// are answered without a display.
struct Arguments {
  QString Home;
  QString Screenshot;
  int Ticks = 1;
  QSize Size;  // invalid: maximised
  QString OpenHost;  // a host whose panel opens at once
};

// The parsed arguments, or the exit code of an answered or refused command line.
std::variant<Arguments, int> ReadArguments(int argc, char* argv[]) {
  const QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("flowlens"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0.3"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Shows the traffic of each machine of the network, live."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption home_option(QStringLiteral("home"), QStringLiteral("Folder of Zarudez.ini (default: the program's folder when it holds one, else ~/.config/flowlens)."),
                                       QStringLiteral("DIR"));
  const QCommandLineOption screenshot_option(QStringLiteral("screenshot"),
                                             QStringLiteral("Run the poll ticks, save the window as a PNG picture and exit."),
                                             QStringLiteral("FILE"));
  const QCommandLineOption ticks_option(QStringLiteral("ticks"), QStringLiteral("Poll ticks before the screenshot (default 1)."),
                                        QStringLiteral("N"), QStringLiteral("1"));
  const QCommandLineOption size_option(QStringLiteral("size"), QStringLiteral("Window size, such as 1024x768 (default: maximised)."),
                                      QStringLiteral("WxH"));
  const QCommandLineOption open_host_option(QStringLiteral("open-host"),
                                           QStringLiteral("Open the panel of the host at ADDRESS (before the screenshot)."),
                                           QStringLiteral("ADDRESS"));
  parser.addOptions({home_option, screenshot_option, ticks_option, size_option, open_host_option});
  if (!parser.parse(QCoreApplication::arguments())) {
    std::fprintf(stderr, "flowlens: %s\n", qPrintable(parser.errorText()));
    return 2;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    std::printf("flowlens %s\n", qPrintable(QCoreApplication::applicationVersion()));
    return 0;
  }

  Arguments arguments;
  if (parser.isSet(home_option)) {
    arguments.Home = parser.value(home_option);
  } else {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path home = flowlens::DefaultHome(QCoreApplication::applicationDirPath().toStdString(),
                                                             config != nullptr ? config : "", QDir::homePath().toStdString());
    if (const std::string error = flowlens::MakeHome(home); !error.empty()) {
      std::fprintf(stderr, "flowlens: %s.\n", error.c_str());
      return 2;
    }
    arguments.Home = QString::fromStdString(home.string());
  }
  if (!QDir(arguments.Home).exists()) {
    std::fprintf(stderr, "flowlens: the home folder %s does not exist.\n", qPrintable(arguments.Home));
    return 2;
  }
  bool ticks_ok = false;
  arguments.Ticks = parser.value(ticks_option).toInt(&ticks_ok);
  if (!ticks_ok || arguments.Ticks < 1) {
    std::fprintf(stderr, "flowlens: --ticks needs a whole number of at least 1.\n");
    return 2;
  }
  arguments.Screenshot = parser.value(screenshot_option);
  arguments.OpenHost = parser.value(open_host_option);
  if (parser.isSet(open_host_option) && QHostAddress(arguments.OpenHost).protocol() != QAbstractSocket::IPv4Protocol) {
    std::fprintf(stderr, "flowlens: --open-host needs a host's IPv4 address, such as 192.168.20.15.\n");
    return 2;
  }
  if (parser.isSet(size_option)) {
    const QStringList sides = parser.value(size_option).split(u'x');
    const int width = sides.value(0).toInt();
    const int height = sides.size() == 2 ? sides[1].toInt() : 0;
    if (width < 1 || height < 1) {
      std::fprintf(stderr, "flowlens: --size needs a width and a height in pixels, such as 1024x768.\n");
      return 2;
    }
    arguments.Size = QSize(width, height);
  }
  return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::variant<Arguments, int> read = ReadArguments(argc, argv);
  if (const int* code = std::get_if<int>(&read)) return *code;
  const Arguments& arguments = std::get<Arguments>(read);

  QApplication app(argc, argv);
  flowlens::TZarudezMainForm form(std::filesystem::path(arguments.Home.toStdString()), {}, common::SystemClock());
  if (!arguments.Screenshot.isEmpty()) {
    const QString file = arguments.Screenshot;
    const int ticks = arguments.Ticks;
    int ticks_done = 0;
    QObject::connect(&form, &flowlens::TZarudezMainForm::TickFinished, &form, [&] {
      if (++ticks_done < ticks) return;
      // The picture waits for the open panel's first answers, a tick at a time.
      if (!arguments.OpenHost.isEmpty() && !form.HostDetails().HasAnswered()) return;
      form.Button2Click();
      if (!form.grab().save(file, "PNG")) {
        std::fprintf(stderr, "flowlens: cannot write the screenshot to %s.\n", qPrintable(file));
        QCoreApplication::exit(1);
        return;
      }
      QCoreApplication::exit(0);
    });
  }
  if (arguments.Size.isValid()) {
    form.resize(arguments.Size);
    form.show();
  } else {
    form.showMaximized();
  }
  form.OpenHost(arguments.OpenHost);
  return QApplication::exec();
}
