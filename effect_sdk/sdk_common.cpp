/*
 * Parses the line-based parameter files and answers lookups on them. read_param_file checks the
 * header's kind and version, collects each key's trimmed value and checks the required keys.
 * ParamFile's number and numbers then convert the stored text when asked.
 */
#include "effect_sdk/sdk_common.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace tessan::effect {

double ParamFile::number(const std::string& key, double fallback) const {
    auto it = values.find(key);
    if (it == values.end()) return fallback;
    char* end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    // Only the start of the value must parse: "1.5px" reads as 1.5, and a value with no leading
    // number gives fallback.
    return end != it->second.c_str() ? v : fallback;
}

std::vector<double> ParamFile::numbers(const std::string& key) const {
    std::vector<double> out;
    auto it = values.find(key);
    if (it == values.end()) return out;
    std::istringstream in(it->second);
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

int read_param_file(const std::string& path, const char* kind,
                    const std::vector<std::string>& required, ParamFile* out) {
    std::ifstream in(path);
    if (!in) return BEF_RESULT_FILE_NOT_FIND;
    std::string line;
    if (!std::getline(in, line)) return BEF_RESULT_INVALID_MODEL;
    const std::string expected = std::string("TESSAN-") + kind;
    std::istringstream head(line);
    std::string magic;
    int version = 0;
    // The header must be the expected magic followed by a version of 1 or more; for kind "K", the
    // line "TESSAN-K 2" passes.
    if (!(head >> magic >> version) || magic != expected || version < 1) {
        return BEF_RESULT_INVALID_MODEL;
    }
    ParamFile file;
    file.kind = kind;
    file.version = version;
    int lines = 0;
    while (std::getline(in, line)) {
        // More than 4096 lines after the header rejects the whole file.
        if (++lines > 4096) return BEF_RESULT_INVALID_MODEL;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string key;
        if (!(fields >> key)) continue;
        std::string rest;
        std::getline(fields, rest);
        const size_t first = rest.find_first_not_of(" \t");
        rest = first == std::string::npos ? std::string() : rest.substr(first);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
        // A key with no value rejects the file; a repeated key keeps its last value.
        if (rest.empty()) return BEF_RESULT_INVALID_MODEL;
        file.values[key] = rest;
    }
    for (const auto& key : required) {
        if (!file.has(key)) return BEF_RESULT_INVALID_MODEL;
    }
    *out = std::move(file);
    return BEF_RESULT_SUC;
}

bool is_directory(const std::string& path) {
    return !path.empty() && tessan::platform::is_directory(path);
}

}  // namespace tessan::effect
