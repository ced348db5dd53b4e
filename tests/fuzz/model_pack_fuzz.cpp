// Model packs, the files of the resource tree that carry the networks: any bytes. Reading the
// table must neither crash nor accept an entry that lies outside the data or an empty name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "effect_sdk/inference/model_pack.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<tessan::inference::PackEntry> entries;
    std::string why;
    const auto status = tessan::inference::parse_pack(data, size, &entries, &why);
    if (status != tessan::inference::Status::kOk) return 0;
    for (const auto& e : entries) {
        if (e.name.empty() || e.size == 0 || e.offset > size || e.size > size - e.offset)
            tessan::fuzz::fail("model_pack", "accepted entry \"" + e.name + "\" outside the data");
    }
    return 0;
}
