// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace rows {

// A row of a parameterised test's table. GoogleTest names the test and
// shows the row in failure messages by its name, the same in every build,
// never by the row's bytes. Each table's row derives from this, so
// `{"Name", ...}` starts every row.
struct NamedRow {
    NamedRow() = default;
    NamedRow(const char *rowName) : name(rowName) {}            // NOLINT(google-explicit-constructor)
    NamedRow(std::string rowName) : name(std::move(rowName)) {} // NOLINT(google-explicit-constructor)
    std::string name;
};

inline std::ostream &operator<<(std::ostream &out, const NamedRow &row)
{
    return out << row.name;
}

} // namespace rows

using rows::NamedRow;

template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row> &row)
{
    return row.param.name;
}
