// Where every call of the library begins. The installed library does nothing here; its test
// build (effect_sdk/testing/) records each call with its arguments and can make chosen calls
// fail, so that tests reach the engine's failure paths on the real library.
#pragma once
#include <cstdio>
#include <string>

namespace tessan::effect {

// Called first by every entry point that returns a status: true when the call is to fail with
// BEF_RESULT_FAIL without doing anything. `args` describes the arguments for the record.
bool enter(const char* call, const std::string& args = std::string());
// The same for calls without a status (the destroy calls): recorded, never failed.
void record(const char* call);

// Argument texts for the record: a float as printf's %g, a path in double quotes.
inline std::string fmt_float(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}
inline std::string quoted(const char* text) {
    return std::string("\"") + (text ? text : "") + "\"";
}

}  // namespace tessan::effect
