/*
 * Loads the face effect's material folders into the records the renderer reads: beauty and reshape
 * parameters, the filter's colour table and a composer node's effect name. Each loader first
 * checks the path and that it is a folder, then reads one fixed file inside it. The result is
 * built in a local and copied to `*out` only after every check passes, so a failed load leaves the
 * caller's record as it was. Nonzero statuses from the helpers are returned unchanged.
 */
#include "effect_sdk/face_materials.h"

#include <cstring>
#include <fstream>

namespace tessan::effect {

namespace {

// A material is a folder holding one file of ours of the given name and kind.
int read_material(const char* path, const char* file, const char* kind, ParamFile* out) {
    if (path == nullptr) return BEF_RESULT_INVALID_PARAM;
    if (!is_directory(path)) return BEF_RESULT_FILE_NOT_FIND;
    return read_param_file(std::string(path) + "/" + file, kind, {}, out);
}

// filter.lut: 8 bytes "TSNLUT01", a little-endian uint32 size N (2..64), then N^3 RGB triplets,
// red fastest, then green, then blue.
int read_lut(const std::string& path, Lut* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return BEF_RESULT_FILE_NOT_FIND;
    char magic[8];
    uint8_t size_bytes[4];
    if (!in.read(magic, 8) || std::memcmp(magic, "TSNLUT01", 8) != 0 ||
        !in.read(reinterpret_cast<char*>(size_bytes), 4)) {
        return BEF_RESULT_INVALID_MODEL;
    }
    // The size is assembled little-endian byte by byte, so it does not depend on the host's byte
    // order: bytes 21 00 00 00 give N = 33.
    const uint32_t n = size_bytes[0] | (size_bytes[1] << 8) | (size_bytes[2] << 16) |
                       (static_cast<uint32_t>(size_bytes[3]) << 24);
    // The bound caps the allocation below at 64^3 * 3 = 786432 bytes.
    if (n < 2 || n > 64) return BEF_RESULT_INVALID_MODEL;
    Lut lut;
    lut.size = static_cast<int>(n);
    // For example, N = 33 needs 33^3 * 3 = 107811 bytes.
    lut.rgb.resize(static_cast<size_t>(n) * n * n * 3);
    if (!in.read(reinterpret_cast<char*>(lut.rgb.data()),
                 static_cast<std::streamsize>(lut.rgb.size()))) {
        return BEF_RESULT_INVALID_MODEL;
    }
    // Trailing bytes are rejected, so the file must be exactly 12 + 3 N^3 bytes long.
    if (in.peek() != std::char_traits<char>::eof()) return BEF_RESULT_INVALID_MODEL;
    *out = std::move(lut);
    return BEF_RESULT_SUC;
}

}  // namespace

int load_beauty_material(const char* path, BeautyMaterial* out) {
    ParamFile file;
    const int status = read_material(path, "beauty.cfg", "BEAUTY", &file);
    if (status != 0) return status;
    BeautyMaterial m;
    if (!m.skin.load(file)) return BEF_RESULT_INVALID_MODEL;
    // Each key is read with the field's default as the fallback argument.
    m.edgeLow = static_cast<float>(file.number("edge_low", m.edgeLow));
    m.edgeHigh = static_cast<float>(file.number("edge_high", m.edgeHigh));
    m.whitenCurve = static_cast<float>(file.number("whiten_curve", m.whitenCurve));
    m.sharpGain = static_cast<float>(file.number("sharp_gain", m.sharpGain));
    // The test is written as a negation so that a NaN value also fails. The final shader's
    // smoothstep needs edge_low below edge_high.
    if (!(m.edgeLow >= 0 && m.edgeLow < m.edgeHigh && m.whitenCurve > 0.f && m.whitenCurve <= 1.f &&
          m.sharpGain >= 0 && m.sharpGain <= 4.f)) {
        return BEF_RESULT_INVALID_MODEL;
    }
    *out = m;
    return BEF_RESULT_SUC;
}

int load_reshape_material(const char* path, ReshapeMaterial* out) {
    ParamFile file;
    const int status = read_material(path, "reshape.cfg", "RESHAPE", &file);
    if (status != 0) return status;
    ReshapeMaterial m;
    m.eyeMax = static_cast<float>(file.number("eye_max", m.eyeMax));
    m.eyeRadius = static_cast<float>(file.number("eye_radius", m.eyeRadius));
    m.eyeX = static_cast<float>(file.number("eye_x", m.eyeX));
    m.eyeY = static_cast<float>(file.number("eye_y", m.eyeY));
    m.slimMax = static_cast<float>(file.number("slim_max", m.slimMax));
    // As with beauty, the test is a negation so NaN values are rejected; each value must lie in
    // its stated range.
    if (!(m.eyeMax >= 0 && m.eyeMax <= 0.6f && m.eyeRadius > 0 && m.eyeRadius <= 0.5f &&
          m.eyeX >= 0 && m.eyeX <= 0.5f && m.eyeY >= 0 && m.eyeY <= 1 && m.slimMax >= 0 &&
          m.slimMax <= 0.3f)) {
        return BEF_RESULT_INVALID_MODEL;
    }
    *out = m;
    return BEF_RESULT_SUC;
}

int load_colour_table(const char* path, Lut* out) {
    if (path == nullptr) return BEF_RESULT_INVALID_PARAM;
    if (!is_directory(path)) return BEF_RESULT_FILE_NOT_FIND;
    return read_lut(std::string(path) + "/filter.lut", out);
}

int load_composer_node(const char* path, std::string* effect) {
    ParamFile node;
    const int status = read_material(path, "node.cfg", "COMPOSER-NODE", &node);
    if (status != 0) return status;
    auto it = node.values.find("effect");
    // A node file without an `effect` key counts as malformed.
    if (it == node.values.end()) return BEF_RESULT_INVALID_MODEL;
    *effect = it->second;
    return BEF_RESULT_SUC;
}

}  // namespace tessan::effect
