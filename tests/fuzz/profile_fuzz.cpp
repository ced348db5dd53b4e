// "./gesture.ini", the profile file the host may leave in TessanProcess's working directory: any
// bytes, read for the gesture score and for a section and key named by the input's first line.
// Reading must neither crash nor depend on anything but the file; and a file that ends with a
// fresh section holding the key answers with that key's number.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/profile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* kName = "profile";

void write_file(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) tessan::fuzz::fail(kName, "cannot write " + path);
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = tessan::fuzz::private_dir() + "/gesture.ini";
    const std::string text(reinterpret_cast<const char*>(data), size);
    write_file(path, text);
    (void)tessan::platform::profile_get_int(path, "Gesture", "gestureScore", 0);

    // A section and key named by the first line ("section/key").
    const std::string first = text.substr(0, text.find('\n'));
    const size_t slash = first.find('/');
    const std::string section = first.substr(0, slash);
    const std::string key = slash == std::string::npos ? "" : first.substr(slash + 1);
    (void)tessan::platform::profile_get_int(path, section, key, -7);

    // Whatever came before, a last section of its own with the key alone is found, unless an
    // earlier section of the same name already had the key.
    write_file(path, text + "\n[TessanFuzz]\ngestureScore = 4217\n");
    const int score = tessan::platform::profile_get_int(path, "tessanfuzz", "GESTURESCORE", 0);
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("tessanfuzz") == std::string::npos)
        FUZZ_CHECK(kName, score == 4217, "the last section's key read as " + std::to_string(score));
    return 0;
}
