// Names table-driven test cases after their `name` field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace korbalind::test {

struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

}  // namespace korbalind::test
