// What the HTTP pages read from the running service.
#pragma once

#include <memory>
#include <string>

namespace flowkeeper {

// The data behind the pages. The service module implements it over the
// traffic monitor and the host-name table; tests use fakes. Every method may
// be called from several HTTP threads at once and must be thread-safe.
class PageSource {
 public:
  virtual ~PageSource() = default;

  // Number of stored snapshots, 0 to 100.
  virtual int HistoryCount() const = 0;
  // Stored snapshot `index` (0 = newest); never null, an empty text out of range.
  virtual std::shared_ptr<const std::string> HistoryEntry(int index) const = 0;
  // The host table rendered now, speeds averaged over `window` polls.
  virtual std::string RenderTable(int window, bool html_breaks) const = 0;
  // False when no host-name table exists (no router login configured).
  virtual bool HasHostNames() const = 0;
  // The host-name listing; REQUIRES: HasHostNames().
  virtual std::string RenderHosts() const = 0;
  // Appliance API mode ("/ip" then answers with an empty body).
  virtual bool ApiMode() const = 0;
};

}  // namespace flowkeeper
