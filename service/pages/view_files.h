// The files of the live view in the browser (page, scripts, style, chart library), built into the program.
#pragma once

#include <span>
#include <string_view>

namespace flowkeeper {

struct ViewFile {
  std::string_view Name;  // the file's name after "/view/"
  std::string_view Body;
};

// Every file of the view; they live as long as the program.
std::span<const ViewFile> ViewFiles();

}  // namespace flowkeeper
