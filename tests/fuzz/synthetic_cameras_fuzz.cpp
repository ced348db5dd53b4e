// TESSAN_SYNTHETIC_CAMERAS, the declaration of synthetic cameras that tools and tests outside the
// project hand to the device enumerator and TessanProcess: any text. What the parser keeps must
// be usable as it promises: named cameras, each with at least one size, every size two positive
// integers of at most 16384, no size twice, a failure count that is -1 or not negative, and a
// file camera's path without the camera separator; and what it keeps, written out again, reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dshow/synthetic_cameras.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* kName = "synthetic_cameras";

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The declaration of `cameras` as a tool would write it.
std::string declaration(const std::vector<tessan::dshow::SyntheticCamera>& cameras) {
    std::string text;
    for (const auto& camera : cameras) {
        if (!text.empty()) text += ';';
        text += camera.name + ':';
        for (size_t i = 0; i < camera.sizes.size(); ++i) {
            if (i) text += ',';
            text += std::to_string(camera.sizes[i].width) + 'x' +
                    std::to_string(camera.sizes[i].height);
        }
        if (camera.fail_after_frames >= 0) text += '/' + std::to_string(camera.fail_after_frames);
        if (camera.file) text += '=' + *camera.file;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cameras = tessan::dshow::parse_synthetic_cameras(text);
    for (const auto& camera : cameras) {
        FUZZ_CHECK(kName, !camera.name.empty(), "a camera without a name");
        FUZZ_CHECK(kName, !blank(camera.name.front()) && !blank(camera.name.back()),
                   "blanks around the name \"" + camera.name + "\"");
        FUZZ_CHECK(kName, camera.name.find(';') == std::string::npos,
                   "a name holds the camera separator");
        FUZZ_CHECK(kName, camera.name.find('=') == std::string::npos,
                   "a name holds the start of a path");
        FUZZ_CHECK(kName, !camera.file || camera.file->find(';') == std::string::npos,
                   "a path holds the camera separator");
        FUZZ_CHECK(kName, !camera.sizes.empty(), "camera \"" + camera.name + "\" has no size");
        for (size_t i = 0; i < camera.sizes.size(); ++i) {
            const auto& s = camera.sizes[i];
            FUZZ_CHECK(
                kName, s.width > 0 && s.width <= 16384 && s.height > 0 && s.height <= 16384,
                "size out of range: " + std::to_string(s.width) + "x" + std::to_string(s.height));
            for (size_t j = 0; j < i; ++j)
                FUZZ_CHECK(kName, !(camera.sizes[j] == s), "a size listed twice");
        }
        FUZZ_CHECK(kName, camera.fail_after_frames >= -1, "negative failure count");
    }
    const auto again = tessan::dshow::parse_synthetic_cameras(declaration(cameras));
    FUZZ_CHECK(kName, again.size() == cameras.size(), "the declaration does not read back");
    for (size_t i = 0; i < cameras.size(); ++i) {
        FUZZ_CHECK(kName,
                   again[i].name == cameras[i].name && again[i].sizes == cameras[i].sizes &&
                       again[i].fail_after_frames == cameras[i].fail_after_frames &&
                       again[i].file == cameras[i].file,
                   "camera \"" + cameras[i].name + "\" does not read back");
    }
    return 0;
}
