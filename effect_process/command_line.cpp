#include "effect_process/command_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// atoi's reading of a decimal, without its undefined behaviour for out-of-range text: such a
// value saturates at the long limits.
long decimal_value(const char* text) {
    return std::strtol(text, nullptr, 10);
}

}  // namespace

int requested_height(const char* argument) {
    if (!argument) return 480;
    long value = decimal_value(argument);
    if (value <= 100) return 480;
    if (value > INT_MAX) value = INT_MAX;
    const long long height = static_cast<long long>(value) + value % 4;
    return height > INT_MAX ? INT_MAX : static_cast<int>(height);
}

int split_parameter_values(const char* argument, uint8_t (&values)[kMaxParameterValues]) {
    if (!argument) return 0;
    int count = 0;
    const char* piece = argument;
    for (;;) {
        const char* comma = std::strchr(piece, ',');
        const bool last = comma == nullptr;
        if (last && *piece == '\0') break;  // nothing after the final comma
        const std::string text = last ? std::string(piece) : std::string(piece, comma);
        if (count < kMaxParameterValues) {
            values[count] = static_cast<uint8_t>(
                static_cast<unsigned long>(decimal_value(text.c_str())) & 0xFF);
        }
        if (count < INT_MAX) ++count;
        if (last) break;
        piece = comma + 1;
    }
    return count;
}
