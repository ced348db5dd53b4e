/*
 * Scans an INI-style file once, top to bottom, and returns the value of the first line whose key
 * matches inside a section whose header matches. The helpers trim whitespace, compare names with
 * ASCII-only case folding, and turn the value text into a saturated int. Which section the scan is
 * in is a single flag that each header resets, so a section repeated later in the file is searched
 * again, and keys above the first header are never matched.
 */
#include "platform/profile.h"

#include <climits>
#include <fstream>

namespace tessan::platform {

namespace {

std::string trim(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Only A to Z are folded; any other byte, including each byte of a UTF-8 letter, must match
// exactly.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Leading optional sign and decimal digits, as atoi reads them, but saturating instead of
// overflowing on absurd values.
int parse_int(const std::string& value) {
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    long long number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10 + (value[i] - '0');
        // Capping at INT_MAX + 1 keeps the long long from overflowing on long digit runs and still
        // lets "-2147483648" negate to exactly INT_MIN with a 32-bit int; "+2147483648" then
        // clamps to INT_MAX, "12abc" stops at 12, and "abc" gives 0.
        if (number > static_cast<long long>(INT_MAX) + 1)
            number = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) number = -number;
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    return static_cast<int>(number);
}

}  // namespace

int profile_get_int(const std::string& file, const std::string& section, const std::string& key,
                    int fallback) {
    if (file.empty()) return fallback;
    std::ifstream in(file, std::ios::binary);
    if (!in) return fallback;
    const std::string wanted_section = trim(section);
    const std::string wanted_key = trim(key);
    bool in_section = false;
    bool first_line = true;
    std::string line;
    while (std::getline(in, line)) {
        if (first_line) {
            first_line = false;
            // Only the first line can carry the mark; left in place, it would stop that line's
            // header or key from matching.
            if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // UTF-8 mark
        }
        std::string text = trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text[0] == '[') {
            size_t close = text.find(']');
            std::string name =
                trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            in_section = same_name(name, wanted_section);
            continue;
        }
        if (!in_section) continue;
        size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        if (!same_name(trim(text.substr(0, equals)), wanted_key)) continue;
        std::string value = trim(text.substr(equals + 1));
        // Matching quotes around the value are dropped, so '"42"' gives 42; a lone quote stays,
        // and the value then parses as 0.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = trim(value.substr(1, value.size() - 2));
        }
        // The first matching key wins even when its value is not a number: that returns 0 rather
        // than the fallback.
        return parse_int(value);
    }
    return fallback;
}

}  // namespace tessan::platform
