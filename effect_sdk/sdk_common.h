// The readers of the effect library's model and material files.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "effect_sdk/sdk_interface.h"

namespace tessan::effect {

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
