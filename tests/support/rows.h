// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <string>

// The name of a table's row as its test's name: the same in every build,
// unlike the printed bytes of the row.
template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row> &row)
{
    return row.param.name;
}
