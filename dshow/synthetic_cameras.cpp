/*
 * Turns a declaration text into SyntheticCamera records and reads that text from
 * TESSAN_SYNTHETIC_CAMERAS. The text is split at ';'. In each entry the part after the first '='
 * is cut off as the file path. The rest is split at its last ':' into a name and a size part. A
 * trailing "/N" failure count is then removed from the size part, and the comma list that remains
 * becomes sizes without duplicates. Entries that end with no valid size are dropped. trim and
 * parse_number do the token checks for every step.
 */
#include "dshow/synthetic_cameras.h"

#include <algorithm>

#include "platform/names.h"

namespace tessan::dshow {

namespace {

// Strips spaces, tabs, CR and LF from both ends. An empty or all-blank view gives an empty view,
// so " 640 " becomes "640" and " \t" becomes "".
std::string_view trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// A decimal number of at most `max` (no sign, no blanks inside). False for anything else.
bool parse_number(std::string_view s, int64_t max, int64_t* out) {
    s = trim(s);
    // The 18-digit cap keeps v below 10^18, so the loop cannot overflow int64_t before the
    // comparison with max.
    if (s.empty() || s.size() > 18) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

constexpr int64_t kMaxDimension = 16384;

}  // namespace

std::vector<SyntheticCamera> parse_synthetic_cameras(std::string_view text) {
    std::vector<SyntheticCamera> cameras;
    size_t start = 0;
    // The `<=` visits the empty entry after a trailing ';', and visits an empty text once. Such
    // entries have no ':' and are skipped. After the last entry, end is text.size(), so start
    // becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view entry = text.substr(start, end - start);
        start = end + 1;

        std::optional<std::string> file;
        const size_t equals = entry.find('=');
        if (equals != std::string_view::npos) {
            file = std::string(entry.substr(equals + 1));
            entry = entry.substr(0, equals);
        }

        // The last ':' is used, so "Cam:A:640x480" gives the name "Cam:A" and the sizes "640x480".
        size_t colon = entry.rfind(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim(entry.substr(0, colon));
        std::string_view rest = entry.substr(colon + 1);
        if (name.empty()) continue;

        SyntheticCamera camera;
        camera.name = std::string(name);
        camera.file = std::move(file);
        size_t slash = rest.find('/');
        if (slash != std::string_view::npos) {
            int64_t n = 0;
            // The count must be at most 2^40. A count that is not a number or is larger leaves
            // fail_after_frames at -1, yet the "/..." part is still cut from the size list.
            if (parse_number(rest.substr(slash + 1), INT64_C(1) << 40, &n))
                camera.fail_after_frames = n;
            rest = rest.substr(0, slash);
        }
        size_t pos = 0;
        while (pos <= rest.size()) {
            size_t comma = rest.find(',', pos);
            if (comma == std::string_view::npos) comma = rest.size();
            std::string_view size = trim(rest.substr(pos, comma - pos));
            pos = comma + 1;
            // Either 'x' or 'X' splits a size, and parse_number trims blanks on each side, so "640
            // X 480" is accepted.
            size_t x = size.find_first_of("xX");
            int64_t w = 0, h = 0;
            if (x == std::string_view::npos ||
                !parse_number(size.substr(0, x), kMaxDimension, &w) ||
                !parse_number(size.substr(x + 1), kMaxDimension, &h) || w <= 0 || h <= 0)
                continue;
            FrameSize fs{int(w), int(h)};
            // A linear search keeps the first occurrence in declared order, so
            // "640x480,1280x720,640x480" yields two sizes.
            if (std::find(camera.sizes.begin(), camera.sizes.end(), fs) == camera.sizes.end())
                camera.sizes.push_back(fs);
        }
        if (!camera.sizes.empty()) cameras.push_back(std::move(camera));
    }
    return cameras;
}

std::vector<SyntheticCamera> synthetic_cameras_from_env() {
    return parse_synthetic_cameras(platform::get_env("TESSAN_SYNTHETIC_CAMERAS"));
}

}  // namespace tessan::dshow
