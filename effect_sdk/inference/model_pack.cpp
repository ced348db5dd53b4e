/*
 * Reads a model pack: an eight-byte magic, a little-endian 32-bit entry count, then for each entry
 * a 32-bit name length, the name bytes, and the 64-bit offset and size of its payload in the file.
 * parse_pack checks that table against the buffer and lists the entries; read_pack_entry reads the
 * whole file, parses it and copies out the payload of one named entry. Failures come back as a
 * Status, with text in `why` when it is given.
 */
#include "effect_sdk/inference/model_pack.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

namespace tessan::inference {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'N', 'N', 'E', 'T', '0', '1'};
constexpr uint32_t kMaxEntries = 64;
constexpr uint32_t kMaxName = 256;

// Reads little-endian integers with bounds checks; `ok` turns false on the first overrun.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool ok = true;

    uint64_t read(size_t bytes) {
        // Comparing size - at avoids the overflow that at + bytes could hit. After a failure,
        // every later read returns 0, so several reads can be checked at once.
        if (!ok || size - at < bytes) {
            ok = false;
            return 0;
        }
        uint64_t value = 0;
        // Byte i fills bits 8i upward: bytes 02 01 00 00 give 258.
        for (size_t i = 0; i < bytes; ++i) value |= uint64_t{data[at + i]} << (8 * i);
        at += bytes;
        return value;
    }
};

Status malformed(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return Status::kMalformed;
}

}  // namespace

Status parse_pack(const uint8_t* data, size_t size, std::vector<PackEntry>* entries,
                  std::string* why) {
    // On a malformed pack, entries keep those accepted before the error.
    entries->clear();
    if (data == nullptr || size < sizeof(kMagic) || std::memcmp(data, kMagic, sizeof(kMagic)) != 0)
        return malformed(why, "not a model pack");
    Reader in{data, size, sizeof(kMagic)};
    const uint64_t count = in.read(4);
    if (!in.ok || count == 0 || count > kMaxEntries) return malformed(why, "bad entry count");
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t length = in.read(4);
        // The name is not read through Reader, so the bytes left are checked here before assign
        // and `at` is moved by hand.
        if (!in.ok || length == 0 || length > kMaxName || size - in.at < length)
            return malformed(why, "bad entry name");
        PackEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(data + in.at), length);
        in.at += length;
        const uint64_t offset = in.read(8);
        const uint64_t bytes = in.read(8);
        // Checking bytes against size - offset avoids overflowing offset + bytes: with size 1000,
        // offset 900 and bytes 200, 200 > 100 is rejected.
        if (!in.ok || offset > size || bytes > size - offset || bytes == 0)
            return malformed(why, "entry \"" + entry.name + "\" lies outside the file");
        for (const PackEntry& seen : *entries) {
            if (seen.name == entry.name)
                return malformed(why, "entry \"" + entry.name + "\" twice");
        }
        // Both values are at most size, so they fit in size_t.
        entry.offset = static_cast<size_t>(offset);
        entry.size = static_cast<size_t>(bytes);
        entries->push_back(entry);
    }
    return Status::kOk;
}

Status read_pack_entry(const std::string& path, const std::string& entry,
                       std::vector<uint8_t>* payload, std::string* why) {
    // Cleared first, so the payload is empty on any failure.
    payload->clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (why != nullptr) *why = "cannot open " + path;
        return Status::kNotFound;
    }
    std::vector<uint8_t> data;
    try {
        // A folder opens like a file and fails on the first read.
        data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        // A read that throws is turned into a bad stream, so the check below reports it as
        // kNotFound.
        file.setstate(std::ios::badbit);
    }
    if (file.bad()) {
        if (why != nullptr) *why = "cannot read " + path;
        return Status::kNotFound;
    }
    std::vector<PackEntry> entries;
    const Status status = parse_pack(data.data(), data.size(), &entries, why);
    if (status != Status::kOk) return status;
    for (const PackEntry& e : entries) {
        if (e.name == entry) {
            payload->assign(data.begin() + static_cast<std::ptrdiff_t>(e.offset),
                            data.begin() + static_cast<std::ptrdiff_t>(e.offset + e.size));
            return Status::kOk;
        }
    }
    // Names must match exactly; a missing entry is kMalformed, not kNotFound.
    return malformed(why, path + " has no network \"" + entry + "\"");
}

}  // namespace tessan::inference
