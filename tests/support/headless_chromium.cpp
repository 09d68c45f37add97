// Headless Chromium driven over its DevTools protocol: load pages, run script, take screenshots.
#include "tests/support/headless_chromium.h"

#include <png.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using namespace std::chrono_literals;

// The websocket address of the browser's first tab, read from its /json/list page.
std::string PageSocketUrl(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string list = RunAndRead("/usr/bin/curl", {"-s", "--max-time", "2",
                                                          "http://127.0.0.1:" + std::to_string(port) + "/json/list"});
    boost::system::error_code error;
    const json::value targets = json::parse(list, error);
    if (!error && targets.is_array()) {
      for (const json::value& target : targets.as_array()) {
        const json::object& fields = target.as_object();
        if (fields.contains("type") && fields.at("type") == "page") {
          return json::value_to<std::string>(fields.at("webSocketDebuggerUrl"));
        }
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("Chromium did not open its DevTools port " + std::to_string(port));
}

}  // namespace

struct HeadlessChromium::Session {
  asio::io_context Context;
  beast::websocket::stream<beast::tcp_stream> Socket{Context};
  beast::flat_buffer Buffer;

  // One message from the browser, or nothing when `limit` passes first.
  std::optional<json::value> Read(std::chrono::milliseconds limit) {
    bool done = false;
    beast::error_code failure;
    Socket.async_read(Buffer, [&](beast::error_code error, std::size_t) {
      failure = error;
      done = true;
    });
    Context.restart();
    Context.run_for(limit);
    if (!done) return std::nullopt;
    if (failure) throw std::runtime_error("DevTools connection failed: " + failure.message());
    json::value message = json::parse(beast::buffers_to_string(Buffer.data()));
    Buffer.consume(Buffer.size());
    return message;
  }
};

HeadlessChromium::HeadlessChromium(const std::filesystem::path& profile_dir) {
  std::filesystem::create_directories(profile_dir);
  const int port = FreePort();
  Browser = std::make_unique<ChildProcess>(
      kProgram,
      std::vector<std::string>{"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update", "--disable-sync",
                               "--hide-scrollbars", "--user-data-dir=" + profile_dir.string(),
                               "--remote-debugging-address=127.0.0.1",
                               "--remote-debugging-port=" + std::to_string(port), "about:blank"},
      profile_dir / "chromium.log");
  const std::string url = PageSocketUrl(port);
  const std::string prefix = "ws://127.0.0.1:" + std::to_string(port);
  if (!url.starts_with(prefix)) throw std::runtime_error("Unexpected DevTools address " + url);
  Socket = std::make_unique<Session>();
  asio::ip::tcp::resolver resolver(Socket->Context);
  beast::get_lowest_layer(Socket->Socket).connect(resolver.resolve("127.0.0.1", std::to_string(port)));
  Socket->Socket.handshake("127.0.0.1:" + std::to_string(port), url.substr(prefix.size()));
  Call("Runtime.enable");
  Call("Log.enable");
  Call("Page.enable");
}

HeadlessChromium::~HeadlessChromium() {
  if (Socket) {
    boost::system::error_code ignored;
    Socket->Socket.next_layer().socket().close(ignored);
  }
}

json::value HeadlessChromium::Call(const std::string& method, const json::object& params,
                                   std::chrono::milliseconds limit) {
  const long long id = NextId++;
  Socket->Socket.write(asio::buffer(json::serialize(json::object{{"id", id}, {"method", method}, {"params", params}})));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<json::value> message = Socket->Read(std::max(left, 1ms));
    if (!message) throw std::runtime_error(method + " got no answer within " + std::to_string(limit.count()) + " ms");
    const json::object& fields = message->as_object();
    if (!fields.contains("id")) {
      Note(*message);
      continue;
    }
    if (fields.at("id").to_number<long long>() != id) continue;
    if (fields.contains("error")) throw std::runtime_error(method + " failed: " + json::serialize(fields.at("error")));
    return fields.at("result");
  }
}

void HeadlessChromium::Note(const json::value& event) {
  const json::object& fields = event.as_object();
  const std::string method = json::value_to<std::string>(fields.at("method"));
  const json::value& params = fields.at("params");
  if (method == "Runtime.exceptionThrown") {
    ProblemList.push_back("exception: " + json::serialize(params.at("exceptionDetails")));
  } else if (method == "Runtime.consoleAPICalled" && params.at("type") == "error") {
    ProblemList.push_back("console error: " + json::serialize(params.at("args")));
  } else if (method == "Log.entryAdded" && params.at("entry").at("level") == "error") {
    ProblemList.push_back("log: " + json::serialize(params.at("entry").at("text")));
  }
}

json::value HeadlessChromium::Evaluate(const std::string& expression) {
  const json::value result = Call("Runtime.evaluate", {{"expression", expression},
                                                       {"awaitPromise", true},
                                                       {"returnByValue", true}});
  if (result.as_object().contains("exceptionDetails")) {
    throw std::runtime_error("Script failed: " + json::serialize(result.at("exceptionDetails")));
  }
  const json::object& value = result.at("result").as_object();
  return value.contains("value") ? value.at("value") : json::value();
}

bool HeadlessChromium::WaitFor(const std::string& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Evaluate("Boolean(" + condition + ")") == true) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void HeadlessChromium::SetViewport(int width, int height) {
  Call("Emulation.setDeviceMetricsOverride",
       {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", width < 600}});
}

void HeadlessChromium::Load(const std::string& url) {
  Call("Page.navigate", {{"url", url}});
  const std::string loaded = "location.href === " + json::serialize(json::value(url)) +
                             " && document.readyState === 'complete'";
  if (!WaitFor(loaded, 30s)) throw std::runtime_error("The page " + url + " did not load within 30 s");
}

std::string HeadlessChromium::Screenshot(const std::string& selector) {
  json::object params{{"format", "png"}};
  if (!selector.empty()) {
    const json::value box = Evaluate("(() => { const r = document.querySelector(" +
                                     json::serialize(json::value(selector)) +
                                     ").getBoundingClientRect(); return {x: r.x + scrollX, y: r.y + scrollY, "
                                     "width: r.width, height: r.height, scale: 1}; })()");
    params["clip"] = box;
    params["captureBeyondViewport"] = true;
  }
  const std::string encoded = json::value_to<std::string>(Call("Page.captureScreenshot", params).at("data"));
  std::string png(beast::detail::base64::decoded_size(encoded.size()), '\0');
  png.resize(beast::detail::base64::decode(png.data(), encoded.data(), encoded.size()).first);
  return png;
}

RgbaImage DecodePng(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    throw std::runtime_error(std::string("Not a PNG image: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage result{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  result.Pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.Pixels.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("Broken PNG image: ") + image.message);
  }
  return result;
}

double ColouredShare(const RgbaImage& image) {
  std::size_t coloured = 0;
  for (std::size_t at = 0; at + 3 < image.Pixels.size(); at += 4) {
    const auto [low, high] = std::minmax({image.Pixels[at], image.Pixels[at + 1], image.Pixels[at + 2]});
    if (high - low > 40) ++coloured;
  }
  const std::size_t pixels = image.Pixels.size() / 4;
  return pixels == 0 ? 0.0 : static_cast<double>(coloured) / static_cast<double>(pixels);
}

}  // namespace testsupport
