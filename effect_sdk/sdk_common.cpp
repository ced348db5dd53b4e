#include "effect_sdk/sdk_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/paths.h"

namespace tessan::effect {

namespace {

std::mutex g_mutex;
bool g_recording = false;
std::string g_record;
std::map<std::string, int> g_counts;

// Whether `list` (comma separated) names `call` outright or as "call#n".
bool listed(const char* list, const char* call, int n) {
    const std::string items(list);
    size_t start = 0;
    while (start <= items.size()) {
        size_t end = items.find(',', start);
        if (end == std::string::npos) end = items.size();
        std::string item = items.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        const size_t hash = item.find('#');
        if (hash == std::string::npos) {
            if (item == call) return true;
        } else if (item.compare(0, hash, call) == 0 && hash == std::strlen(call)) {
            if (std::atoi(item.c_str() + hash + 1) == n) return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool forced_failure(const char* call) {
    int n;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        n = ++g_counts[call];
    }
    const char* list = std::getenv("TESSAN_EFFECT_FAIL");
    return list != nullptr && list[0] != '\0' && listed(list, call, n);
}

void record(const char* call, const std::string& args) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_recording) return;
    g_record += call;
    if (!args.empty()) {
        g_record += ' ';
        g_record += args;
    }
    g_record += '\n';
}

std::string fmt_float(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

std::string quoted(const char* text) {
    return std::string("\"") + (text ? text : "") + "\"";
}

double ParamFile::number(const std::string& key, double fallback) const {
    auto it = values.find(key);
    if (it == values.end()) return fallback;
    char* end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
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
    if (!(head >> magic >> version) || magic != expected || version < 1) {
        return BEF_RESULT_INVALID_MODEL;
    }
    ParamFile file;
    file.kind = kind;
    file.version = version;
    int lines = 0;
    while (std::getline(in, line)) {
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

extern "C" {

void tessan_effect_record_enable(int on) {
    std::lock_guard<std::mutex> lock(tessan::effect::g_mutex);
    tessan::effect::g_recording = on != 0;
}

void tessan_effect_record_reset() {
    std::lock_guard<std::mutex> lock(tessan::effect::g_mutex);
    tessan::effect::g_record.clear();
    tessan::effect::g_counts.clear();
}

size_t tessan_effect_record_read(char* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(tessan::effect::g_mutex);
    const std::string& r = tessan::effect::g_record;
    if (buffer != nullptr && size > 0) {
        const size_t n = r.size() < size - 1 ? r.size() : size - 1;
        std::memcpy(buffer, r.data(), n);
        buffer[n] = '\0';
    }
    return r.size();
}

}  // extern "C"
