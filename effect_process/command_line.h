// The rules TessanProcess applies to its command line.
#pragma once
#include <cstddef>
#include <cstdint>

// Most values the parameter argument can carry; later values are dropped.
constexpr int kMaxParameterValues = 128;

// Requested picture height from argv[3]: a value above 100 is rounded up by its remainder
// modulo 4 (482 -> 484); anything else (or no argument) gives 480.
int requested_height(const char* argument);

// Splits argv[4] on ',' and stores the low 8 bits of each piece's decimal value, in order, at
// most kMaxParameterValues of them. Returns the number of pieces found (which may exceed the
// number stored). An empty argument has no pieces, a trailing ',' adds none, an empty piece
// counts as 0.
int split_parameter_values(const char* argument, uint8_t (&values)[kMaxParameterValues]);
