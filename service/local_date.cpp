// Today's local calendar date.
#include "service/local_date.h"

#include <ctime>

namespace flowkeeper {

LocalDate TodayLocal() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday + 1};
}

}  // namespace flowkeeper
