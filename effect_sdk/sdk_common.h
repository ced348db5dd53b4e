// Shared pieces of the effect library: the test seam that makes named calls fail, the call record,
// and the readers of our model and material files.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "effect_sdk/sdk_interface.h"

namespace tessan::effect {

// True when TESSAN_EFFECT_FAIL names this call (or this numbered call of it) right now. Every call
// counts itself here, so the seam check is also where "name#N" numbering happens.
bool forced_failure(const char* call);

// Appends one line to the call record when recording is on.
void record(const char* call, const std::string& args = std::string());
std::string fmt_float(float value);
std::string quoted(const char* text);

// Both in one: records the call with its arguments and tells whether the seam fails it.
inline bool enter(const char* call, const std::string& args = std::string()) {
    record(call, args);
    return forced_failure(call);
}

// A parameter file of ours: a first line "TESSAN-<KIND> <version>", then "key value" lines
// ('#' starts a comment). Values are numbers or words.
struct ParamFile {
    std::string kind;
    int version = 0;
    std::map<std::string, std::string> values;

    bool has(const std::string& key) const { return values.count(key) != 0; }
    double number(const std::string& key, double fallback) const;
    std::vector<double> numbers(const std::string& key) const;
};

// Reads `path` and checks its kind. BEF_RESULT_FILE_NOT_FIND when it cannot be read,
// BEF_RESULT_INVALID_MODEL when it is not a file of that kind or lacks a key in `required`.
int read_param_file(const std::string& path, const char* kind,
                    const std::vector<std::string>& required, ParamFile* out);

bool is_directory(const std::string& path);

}  // namespace tessan::effect
