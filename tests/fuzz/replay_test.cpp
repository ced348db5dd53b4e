// Every seed and every reproducer of a fault found so far, fed through its fuzz harness in the
// ordinary builds: corpus/<name>/ and regressions/<name>/ for each harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#define TESSAN_FUZZ_HARNESS(name) \
    extern "C" int fuzz_##name##_one_input(const uint8_t* data, size_t size);
#include "fuzz_harnesses.inc"
#undef TESSAN_FUZZ_HARNESS

namespace {

namespace fs = std::filesystem;

struct Harness {
    const char* name;
    int (*one_input)(const uint8_t*, size_t);
};

void PrintTo(const Harness& harness, std::ostream* out) {
    *out << harness.name;
}

const Harness kHarnesses[] = {
#define TESSAN_FUZZ_HARNESS(name) {#name, &fuzz_##name##_one_input},
#include "fuzz_harnesses.inc"
#undef TESSAN_FUZZ_HARNESS
};

const fs::path kFuzzDir = TESSAN_FUZZ_DIR;

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class FuzzReplay : public testing::TestWithParam<Harness> {};

TEST_P(FuzzReplay, SeedsAndRegressions) {
    const Harness& harness = GetParam();
    const std::vector<fs::path> seeds = files_in(kFuzzDir / "corpus" / harness.name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << harness.name;
    std::vector<fs::path> inputs = seeds;
    const std::vector<fs::path> found = files_in(kFuzzDir / "regressions" / harness.name);
    inputs.insert(inputs.end(), found.begin(), found.end());
    for (const fs::path& file : inputs) {
        SCOPED_TRACE(file.string());
        // A buffer of exactly the input's size, so that reading past it is caught.
        const std::vector<uint8_t> bytes = read_bytes(file);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        EXPECT_EQ(harness.one_input(exact.get(), bytes.size()), 0);
    }
    // The empty input is an input too.
    std::unique_ptr<uint8_t[]> none(new uint8_t[0]);
    EXPECT_EQ(harness.one_input(none.get(), 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, testing::ValuesIn(kHarnesses),
                         [](const testing::TestParamInfo<Harness>& info) {
                             return std::string(info.param.name);
                         });

// A folder of seeds or reproducers whose harness does not exist would never be replayed.
TEST(FuzzReplayLayout, EveryFolderHasAHarness) {
    std::set<std::string> names;
    for (const Harness& h : kHarnesses) names.insert(h.name);
    for (const char* kind : {"corpus", "regressions"}) {
        std::error_code ec;
        for (fs::directory_iterator it(kFuzzDir / kind, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_directory()) continue;
            EXPECT_TRUE(names.count(it->path().filename().string()))
                << kind << "/" << it->path().filename().string() << " has no harness";
        }
    }
}

}  // namespace
