// Readable, stable names for the cases of a parameterised test, as ctest lists them: its index,
// then a few words of what the case is, in the letters, digits and underscores a name may hold.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ntsys::testing {

// The index, then the text's letters and digits, every other run of characters one '_' and a sign
// before a number "minus"; at most about 40 characters: case_name(3, "-15 twips") is "3_minus15_twips".
std::string case_name(std::size_t index, std::string_view text);

// Names a case by what its PrintTo says of it.
struct PrintedName {
    template <typename T> std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return case_name(info.index, ::testing::PrintToString(info.param));
    }
};

// Names a case by one of its text members, e.g. CaseName<&SplitCase::line>.
template <auto member> struct CaseName {
    template <typename T> std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return case_name(info.index, info.param.*member);
    }
};

} // namespace ntsys::testing
