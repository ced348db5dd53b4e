// What the test build of the effect library (libeffect_testing.so) adds to the installed one:
// a record of the calls made and calls made to fail. Tests link the test build instead of
// libeffect.so; the installed library has none of this.
#pragma once
#include <cstddef>

extern "C" {

// With recording on, every call appends one line "name arg arg ..." (paths quoted, numbers as
// given) to the record.
void tessan_effect_record_enable(int on);
// Clears the record and the call counts.
void tessan_effect_record_reset();
// Copies the record (lines separated by '\n') into `buffer` (terminated, truncated to `size`);
// returns the full length.
size_t tessan_effect_record_read(char* buffer, size_t size);

// "name,name#N,...": each named call fails with BEF_RESULT_FAIL without doing anything; "name#N"
// fails only the N-th call of that name counted from the last tessan_effect_record_reset(). Null
// or "" fails nothing.
void tessan_effect_fail_calls(const char* list);

}  // extern "C"
