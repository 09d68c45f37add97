// A PageSource with fixed contents for the HTTP tests.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/http/page_source.h"

namespace flowkeeper {

// History entries are given newest first, as HistoryEntry numbers them.
// RenderTable records its last window and answers "table(window,breaks)";
// with Throws set, RenderTable and RenderHosts throw "Cannot render table".
// Thread-safe once filled: the tests fill it before a server reads it.
class FakePageSource : public PageSource {
 public:
  std::vector<std::shared_ptr<const std::string>> History;
  bool HostNames = false;
  bool Api = false;
  bool Throws = false;
  std::string Hosts = "192.168.20.1=gateway\r";
  mutable std::atomic<int> LastWindow{-12345};

  void AddSnapshot(std::string text) {
    History.push_back(std::make_shared<const std::string>(std::move(text)));
  }

  int HistoryCount() const override { return static_cast<int>(History.size()); }
  std::shared_ptr<const std::string> HistoryEntry(int index) const override {
    if (index < 0 || index >= HistoryCount()) return std::make_shared<const std::string>();
    return History[static_cast<std::size_t>(index)];
  }
  std::string RenderTable(int window, bool html_breaks) const override {
    if (Throws) throw std::runtime_error("Cannot render table");
    LastWindow = window;
    return "table(" + std::to_string(window) + "," + (html_breaks ? "breaks" : "plain") + ")";
  }
  bool HasHostNames() const override { return HostNames; }
  std::string RenderHosts() const override {
    if (Throws) throw std::runtime_error("Cannot render table");
    return Hosts;
  }
  bool ApiMode() const override { return Api; }
};

}  // namespace flowkeeper
