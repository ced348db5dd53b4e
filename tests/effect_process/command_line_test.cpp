/*
 * Tests the two command-line parsers: requested_height, which turns an optional height argument
 * into the height the process asks for, and split_parameter_values, which turns a comma list into
 * bytes while counting every piece.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect_process/command_line.h"

namespace {

// No argument, text that does not start with a positive number, and values up to 100 all give 480.
// Digits before trailing text still count, as in "1080px". Heights above 100 that are not one of
// the exact values follow the listed rounding, for example 481 to 482 and 483 to 486.
TEST(RequestedHeight, FollowsTheRoundingRule) {
    struct Case {
        const char* argument;
        int height;
    } cases[] = {
        {nullptr, 480},
        {"1080", 1080},
        {"720", 720},
        {"480", 480},
        {"50", 480},
        {"100", 480},
        {"101", 102},
        {"483", 486},
        {"482", 484},
        {"481", 482},
        {"0", 480},
        {"-720", 480},
        {"abc", 480},
        {"", 480},
        {"1080px", 1080},
        // Out-of-range text saturates instead of overflowing.
        {"99999999999999999999", 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(requested_height(c.argument), c.height) << (c.argument ? c.argument : "(none)");
    }
}

std::vector<int> split(const char* argument, int* count) {
    // The 0xAA fill makes any slot written beyond the returned count visible. Only slots below the
    // count are copied out.
    uint8_t values[kMaxParameterValues];
    for (uint8_t& v : values) v = 0xAA;
    *count = split_parameter_values(argument, values);
    // The count can exceed the array, so at most kMaxParameterValues entries are read back.
    const int stored = *count < kMaxParameterValues ? *count : kMaxParameterValues;
    return std::vector<int>(values, values + stored);
}

// `count` copies of `value`, joined by commas.
std::string list_of(int count, const char* value) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ",";
        text += value;
    }
    return text;
}

// Each value is kept modulo 256: -1 becomes 255, 256 becomes 0 and 511 becomes 255. A piece that
// does not start with digits is 0, and digits followed by text keep the digits.
TEST(ParameterValues, SplitsOnCommasAndKeepsTheLowByte) {
    struct Case {
        std::string argument;
        int count;
        std::vector<int> values;
    } cases[] = {
        {"", 0, {}},
        {"5", 1, {5}},
        {"1,2,3", 3, {1, 2, 3}},
        {"1,2,", 2, {1, 2}},     // a trailing comma adds nothing
        {",7", 2, {0, 7}},       // a leading comma gives a leading 0
        {"1,,3", 3, {1, 0, 3}},  // an empty piece is 0
        {",", 1, {0}},
        {"-1,256,200,511", 4, {255, 0, 200, 255}},
        {"x,12abc", 2, {0, 12}},
        {"84,69,83,83,65,78,1", 7, {84, 69, 83, 83, 65, 78, 1}},
    };
    for (const Case& c : cases) {
        int count = 0;
        EXPECT_EQ(split(c.argument.c_str(), &count), c.values) << c.argument;
        EXPECT_EQ(count, c.count) << c.argument;
    }
}

// The returned count includes pieces past the array's capacity, while only the first
// kMaxParameterValues are stored. Every stored value must still be 9.
TEST(ParameterValues, CountsEveryPieceButStoresAtMost128) {
    struct Case {
        int pieces;
    } cases[] = {{31}, {32}, {33}, {128}, {129}, {300}};
    for (const Case& c : cases) {
        int count = 0;
        const std::vector<int> values = split(list_of(c.pieces, "9").c_str(), &count);
        EXPECT_EQ(count, c.pieces);
        EXPECT_EQ(values.size(), static_cast<size_t>(std::min(c.pieces, kMaxParameterValues)));
        for (int v : values) EXPECT_EQ(v, 9);
    }
}

TEST(ParameterValues, NoArgumentHasNoValues) {
    uint8_t values[kMaxParameterValues] = {0};
    // A null argument yields a count of 0.
    EXPECT_EQ(split_parameter_values(nullptr, values), 0);
}

}  // namespace
