/*
 * Checks that fmt_f keeps the minus sign on a negative value that rounds to zero.
 */
#include <gtest/gtest.h>

#include "common/format.hpp"

TEST(Format, Placeholder) { EXPECT_EQ(flcommon::fmt_f(-0.00001, 7, 4), "-0.0000"); }
