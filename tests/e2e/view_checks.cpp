// Checks shared by the browser view's end-to-end tests.
#include "tests/e2e/view_checks.h"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace testsupport {
namespace {

std::string ArtefactDir() {
  const std::filesystem::path dir = std::filesystem::current_path() / "artefacts" / "view";
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace

std::string Fixed2(double value) {
  const long long cents = std::llround(std::fabs(value) * 100);
  const std::string digits = std::to_string(cents / 100);
  std::string whole;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) whole += ',';
    whole += digits[at];
  }
  const long long fraction = cents % 100;
  return (value < 0 && cents != 0 ? "-" : "") + whole + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
}

std::string BytesText(double value, const char* suffix) {
  if (value == 0) return "";
  if (value >= 1073741824.0) return Fixed2(value / 1073741824.0) + " GB" + suffix;
  if (value >= 1048576.0) return Fixed2(value / 1048576.0) + " MB" + suffix;
  return Fixed2(value / 1024.0) + " kB" + suffix;
}

std::string BitsText(double bytes_per_second) {
  const double bits = bytes_per_second * 8;
  if (bits == 0) return "";
  if (bits >= 1e9) return Fixed2(bits / 1e9) + " Gb/s";
  if (bits >= 1e6) return Fixed2(bits / 1e6) + " Mb/s";
  return Fixed2(bits / 1e3) + " kb/s";
}

double Number(const boost::json::value& value) { return value.to_number<double>(); }

void SaveArtefact(const std::string& name, const std::string& png) {
  std::ofstream(ArtefactDir() + "/" + name, std::ios::binary) << png;
}

}  // namespace testsupport
