#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

// A test name from a case's description (its field What), for the test
// tables that name their rows.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char c : info.param.What) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}
