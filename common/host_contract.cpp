/*
 * Builds and parses the fixed-size messages of the contract. Every encoded message starts
 * zero-filled with the six magic bytes and carries its kind or flags at byte 6. Its 16-bit fields
 * go most significant byte first through put_be16 and get_be16. Each decoder checks the size and
 * the leading bytes before it writes any output, and leaves the output untouched when it returns
 * false. Status and gesture messages both put 1 at byte 6; a gesture also puts 1 at byte 7.
 */
#include "common/host_contract.h"

#include <cstring>

namespace tessan::contract {

namespace {

PipeMessage framed() {
    PipeMessage m{};
    std::memcpy(m.data(), kMagic, sizeof kMagic);
    return m;
}

bool has_magic(const uint8_t* data) {
    return std::memcmp(data, kMagic, sizeof kMagic) == 0;
}

}  // namespace

// High byte first: 1280 (0x0500) becomes 0x05, 0x00, and 70000 (0x11170) keeps only its low 16
// bits, giving 0x11, 0x70.
void put_be16(uint8_t* at, int value) {
    at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

int get_be16(const uint8_t* at) {
    // Reads unsigned, 0 to 65535, so a negative value written with put_be16 comes back positive:
    // -1 reads as 65535.
    return (at[0] << 8) | at[1];
}

PipeMessage encode_camera_open(int width, int height) {
    // A camera-open message is a matting message with a 0 × 0 matte, byte for byte.
    return encode_matting_status(width, height, 0, 0);
}

PipeMessage encode_matting_status(int width, int height, int alpha_width, int alpha_height) {
    PipeMessage m = framed();
    m[6] = 1;
    put_be16(&m[7], width);
    put_be16(&m[9], height);
    put_be16(&m[11], alpha_width);
    put_be16(&m[13], alpha_height);
    return m;
}

bool decode_status(const uint8_t* data, size_t size, StatusMessage* out) {
    if (!data || size != kPipeMessageSize || !has_magic(data) || data[6] != 1) return false;
    out->width = get_be16(data + 7);
    out->height = get_be16(data + 9);
    out->alpha_width = get_be16(data + 11);
    out->alpha_height = get_be16(data + 13);
    return true;
}

PipeMessage encode_gesture(const GestureMessage& g) {
    PipeMessage m = framed();
    m[6] = 1;
    m[7] = 1;
    m[8] = g.category;
    m[9] = g.value;
    m[10] = g.action;
    // The box goes out as value 2, value 1, value 3, value 4.
    put_be16(&m[11], g.box[1]);
    put_be16(&m[13], g.box[0]);
    put_be16(&m[15], g.box[2]);
    put_be16(&m[17], g.box[3]);
    return m;
}

bool decode_gesture(const uint8_t* data, size_t size, GestureMessage* out) {
    if (!data || size != kPipeMessageSize || !has_magic(data) || data[6] != 1 || data[7] != 1)
        return false;
    out->category = data[8];
    out->value = data[9];
    out->action = data[10];
    // Reads the box in the same swapped order as encode_gesture, so decoding an encoded message
    // restores box[0] to box[3] in place.
    out->box[1] = get_be16(data + 11);
    out->box[0] = get_be16(data + 13);
    out->box[2] = get_be16(data + 15);
    out->box[3] = get_be16(data + 17);
    return true;
}

PipeMessage encode_parameters(const ParameterMessage& p) {
    PipeMessage m = framed();
    m[6] = p.flags;
    const int8_t values[9] = {p.eye,     p.overall, p.smooth,       p.whiten,          p.sharp,
                              p.makeup1, p.makeup2, p.filter_index, p.filter_intensity};
    // Each signed value goes out as its two's-complement byte: -20 becomes 236, and
    // decode_parameters casts it back to -20.
    for (int i = 0; i < 9; ++i) m[7 + i] = static_cast<uint8_t>(values[i]);
    m[16] = p.hand;
    m[17] = p.categories;
    return m;
}

bool decode_parameters(const uint8_t* data, size_t size, ParameterMessage* out) {
    if (!data || size != kPipeMessageSize || data[0] != 'T' || data[3] != 'S') return false;
    out->flags = data[6];
    int8_t* values[9] = {&out->eye,     &out->overall,      &out->smooth,
                         &out->whiten,  &out->sharp,        &out->makeup1,
                         &out->makeup2, &out->filter_index, &out->filter_intensity};
    for (int i = 0; i < 9; ++i) *values[i] = static_cast<int8_t>(data[7 + i]);
    out->hand = data[16];
    out->categories = data[17];
    return true;
}

StateMessage encode_state(bool in_use) {
    // All 128 bytes start at zero, so everything past byte 6 stays 0.
    StateMessage m{};
    std::memcpy(m.data(), kMagic, sizeof kMagic);
    m[6] = in_use ? 1 : 0;
    return m;
}

bool decode_state(const uint8_t* data, size_t size, bool* in_use) {
    // Only 0 and 1 are valid at byte 6; a message with 2 there is rejected rather than read as in
    // use.
    if (!data || size != kStateMessageSize || !has_magic(data) || data[6] > 1) return false;
    *in_use = data[6] == 1;
    return true;
}

}  // namespace tessan::contract
