// Names the cases of a parameterized test after their name field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// For INSTANTIATE_TEST_SUITE_P: each case prints as its `Name` (or `name`),
// which must be a valid test name (letters, digits, underscores).
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    if constexpr (requires { param.param.Name; }) {
      return std::string(param.param.Name);
    } else {
      return std::string(param.param.name);
    }
  }
};

}  // namespace testsupport
