// A JSON answer made outside the pages (by the usage record): its status code and body.
#pragma once

#include <string>

namespace flowkeeper {

struct JsonAnswer {
  int Status = 200;
  std::string Body;
};

}  // namespace flowkeeper
