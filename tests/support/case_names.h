// SPDX-License-Identifier: MIT
// Naming and printing the rows of parameterised test tables.
//
// A test file brings these into its own (anonymous) namespace with
// using-declarations, so that GoogleTest finds PrintTo for its row types
// there by argument-dependent lookup:
//
//     using vorn_test::caseName;
//     using vorn_test::rows_by_name::PrintTo;   // rows with a `name`
//     using vorn_test::rows_by_title::PrintTo;  // rows with a `title`
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vorn_test {

// Names each instantiated case after its table row. ctest shows that name
// (tests/CMakeLists.txt asks gtest_discover_tests for no printed values), so
// a row's name is what a reader sees on each line: keep it short.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& row) {
    return row.param.name;
}

namespace rows_by_name {

// Shows a row by its name in test output, in place of its bytes.
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

}  // namespace rows_by_name

namespace rows_by_title {

// Shows a row by its title in test output, in place of its bytes.
template <class Case>
requires requires(const Case& c) { c.title; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.title; }

}  // namespace rows_by_title

}  // namespace vorn_test
