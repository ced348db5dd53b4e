// Model packs: one model file of the resource tree holding one or more networks under short
// entry names (a face file carries the detector and the landmark network, for example).
//
// Layout, little-endian: the 8 bytes "TSNNET01", uint32 entry count, then per entry uint32 name
// length, the name's bytes, uint64 offset of the payload from the file start, uint64 payload size;
// then the payloads. effect_sdk/tools/tflite2onnx/build_models.py writes them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "effect_sdk/inference/status.h"

namespace tessan::inference {

struct PackEntry {
    std::string name;
    size_t offset = 0;
    size_t size = 0;
};

// Reads the table of a pack held in memory. kMalformed (why says what) for a foreign or
// truncated file, an entry outside the data, or a repeated name.
Status parse_pack(const uint8_t* data, size_t size, std::vector<PackEntry>* entries,
                  std::string* why);

// The payload of entry `entry` of the pack file at `path`: kNotFound when the file cannot be
// read, kMalformed when it is no pack or lacks the entry.
Status read_pack_entry(const std::string& path, const std::string& entry,
                       std::vector<uint8_t>* payload, std::string* why);

}  // namespace tessan::inference
