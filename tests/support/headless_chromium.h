// Headless Chromium driven over its DevTools protocol: load pages, run script, take screenshots.
#pragma once

#include <boost/json/value.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

// One headless Chromium (/usr/bin/chromium) with a new empty profile in
// `profile_dir`, its first tab driven over a DevTools websocket on a free
// loopback port. Script exceptions, console errors and browser log errors
// (a refused Content-Security-Policy among them) are collected as Problems.
// The constructor throws std::runtime_error when Chromium cannot be started
// or reached. Not thread-safe.
class HeadlessChromium {
 public:
  static constexpr const char* kProgram = "/usr/bin/chromium";

  explicit HeadlessChromium(const std::filesystem::path& profile_dir);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // Sends one DevTools command and returns its result; throws
  // std::runtime_error with the browser's message when it fails or takes
  // longer than `limit`.
  boost::json::value Call(const std::string& method, const boost::json::object& params = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The value of a script expression in the page (promises awaited); throws
  // std::runtime_error with the script's error when it throws.
  boost::json::value Evaluate(const std::string& expression);
  // Polls `condition` (a script expression) every 100 ms until it is true;
  // false when `limit` passes first.
  bool WaitFor(const std::string& condition, std::chrono::milliseconds limit);

  // Sets the page's viewport to width × height CSS pixels and loads `url`,
  // waiting for its load event.
  void SetViewport(int width, int height);
  void Load(const std::string& url);
  // A PNG of the viewport, or of the page's element matching `selector`.
  std::string Screenshot(const std::string& selector = "");

  // The browser's process (its renderers are its descendants).
  pid_t Pid() const { return Browser->Pid(); }

  // Errors the page reported since the start.
  const std::vector<std::string>& Problems() const { return ProblemList; }

 private:
  struct Session;
  void Note(const boost::json::value& event);

  std::unique_ptr<ChildProcess> Browser;
  std::unique_ptr<Session> Socket;
  std::vector<std::string> ProblemList;
  long long NextId = 1;
};

// The pixels of a PNG image as RGBA bytes. Throws std::runtime_error for a
// text that is not a PNG.
struct RgbaImage {
  int Width = 0;
  int Height = 0;
  std::vector<unsigned char> Pixels;  // 4 bytes a pixel, rows from the top
};
RgbaImage DecodePng(const std::string& png);

// The share (0 to 1) of pixels whose colour is clearly not a grey: drawn
// areas of a colour rather than background, text or axis lines.
double ColouredShare(const RgbaImage& image);

}  // namespace testsupport
