/*
 * Turns device data into JSON text, parses frame sizes and /dev node names, and converts camera
 * frames and audio samples, all without touching a device. Every string placed in the JSON texts
 * passes through json_quote and its UTF-8 check; the other helpers are independent pure functions
 * with no shared state.
 */
#include "format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lookout {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t utf8_sequence(std::string_view text, size_t i) {
    // Bytes are read as unsigned so the shifts below see 0x80..0xFF rather than negative values.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    // The lead byte picks the length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; a continuation byte (10xxxxxx) or 0xF8 and above gives 0.
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // A sequence cut off by the end of the text is invalid, so nothing past the end is read.
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Keeps the payload bits of the lead byte: for length 2, 0x7F >> 2 = 0x1F, so 0xC3 gives 0x03,
    // and with continuation 0xA9 (payload 0x29) the code point becomes 0x03 << 6 | 0x29 = 0xE9.
    uint32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (0xC0 0x80 decodes to 0, below the two-byte minimum 0x80), values
    // past U+10FFFF and UTF-16 surrogate halves.
    if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t length = utf8_sequence(text, i);
            // Each bad byte is replaced on its own and the scan resumes at the next byte, so three
            // stray bytes give three replacement characters.
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string device_list_json(const std::vector<Device>& devices) {
    std::string out = "[";
    for (size_t i = 0; i < devices.size(); ++i) {
        if (i) out += ',';
        out += "{\"id\":" + json_quote(devices[i].id) + ",\"name\":" + json_quote(devices[i].name) +
               "}";
    }
    return out + "]";
}

std::string resolutions_json(const Device& camera, std::vector<Resolution> sizes) {
    sizes.erase(std::remove_if(sizes.begin(), sizes.end(),
                               [](const Resolution& r) { return r.width == 0 || r.height == 0; }),
                sizes.end());
    // Larger area first, wider first on equal area: 1600x900 and 1200x1200 both cover 1440000, so
    // 1600x900 comes first. Areas are computed in 64 bits so the product cannot overflow.
    std::sort(sizes.begin(), sizes.end(), [](const Resolution& a, const Resolution& b) {
        uint64_t area_a = uint64_t{a.width} * a.height, area_b = uint64_t{b.width} * b.height;
        if (area_a != area_b) return area_a > area_b;
        return a.width > b.width;
    });
    // Equal sizes share area and width, so the sort made them adjacent and unique removes every
    // repeat, such as one size reported for several pixel formats.
    sizes.erase(std::unique(sizes.begin(), sizes.end(),
                            [](const Resolution& a, const Resolution& b) {
                                return a.width == b.width && a.height == b.height;
                            }),
                sizes.end());
    std::string out = "{\"id\":" + json_quote(camera.id) + ",\"name\":" + json_quote(camera.name) +
                      ",\"resolutions\":[";
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (i) out += ',';
        out += "{\"width\":" + std::to_string(sizes[i].width) +
               ",\"height\":" + std::to_string(sizes[i].height) + "}";
    }
    return out + "]}";
}

std::string device_event_json(std::string_view event, std::string_view type, const Device& device) {
    std::string out = "{\"event\":" + json_quote(event);
    if (!type.empty()) out += ",\"type\":" + json_quote(type);
    return out + ",\"id\":" + json_quote(device.id) + ",\"name\":" + json_quote(device.name) + "}";
}

bool parse_frame_size(const char* text, uint32_t* width, uint32_t* height) {
    if (!text) return false;
    uint32_t sides[2] = {0, 0};
    const char* p = text;
    // Each side allows at most five digits, which keeps it below 100000 before the 16384 bound is
    // checked; "640x480" gives 640 and 480, while "0x480", "640x", "640X480" and "640x480 " are
    // refused.
    for (int side = 0; side < 2; ++side) {
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (++digits > 5) return false;
            sides[side] = sides[side] * 10 + static_cast<uint32_t>(*p - '0');
            ++p;
        }
        if (digits == 0 || sides[side] == 0 || sides[side] > 16384) return false;
        if (side == 0 && *p++ != 'x') return false;
    }
    // The outputs are written only on success; on any failure they keep their previous values.
    if (*p != '\0') return false;
    *width = sides[0];
    *height = sides[1];
    return true;
}

namespace {

// Decimal number at the front of `text`, advancing past it; -1 when there is none.
int take_number(std::string_view* text) {
    int value = 0, digits = 0;
    // Stops after six digits, so any further digits remain and the callers' end checks fail:
    // "video1234567" is not a video node.
    while (!text->empty() && text->front() >= '0' && text->front() <= '9' && digits < 6) {
        value = value * 10 + (text->front() - '0');
        text->remove_prefix(1);
        ++digits;
    }
    return digits ? value : -1;
}

}  // namespace

bool is_video_node(std::string_view name) {
    if (name.substr(0, 5) != "video") return false;
    name.remove_prefix(5);
    return take_number(&name) >= 0 && name.empty();
}

// E.g. "pcmC1D0c" gives card 1, device 0, capture; a name without the final c or p, or with
// anything after it, is refused.
bool parse_pcm_node(std::string_view name, int* card, int* device, bool* capture) {
    if (name.substr(0, 4) != "pcmC") return false;
    name.remove_prefix(4);
    int c = take_number(&name);
    if (c < 0 || name.empty() || name.front() != 'D') return false;
    name.remove_prefix(1);
    int d = take_number(&name);
    if (d < 0 || name.size() != 1 || (name[0] != 'c' && name[0] != 'p')) return false;
    *card = c;
    *device = d;
    *capture = name[0] == 'c';
    return true;
}

std::string pcm_id(int card, int device) {
    return "hw:" + std::to_string(card) + "," + std::to_string(device);
}

namespace {

uint8_t clamp8(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// BT.601 limited range, integer arithmetic.
void yuv_to_rgba(int y, int u, int v, uint8_t* out) {
    // Limited-range luma 16..235 maps to 0..255: y=235 with neutral chroma gives (298*219+128)>>8
    // = 255 and y=16 gives 0; the +128 rounds before the shift and clamp8 catches overshoot.
    int c = y - 16, d = u - 128, e = v - 128;
    out[0] = clamp8((298 * c + 409 * e + 128) >> 8);
    out[1] = clamp8((298 * c - 100 * d - 208 * e + 128) >> 8);
    out[2] = clamp8((298 * c + 516 * d + 128) >> 8);
    out[3] = 255;
}

}  // namespace

bool convert_to_rgba(PixelFormat format, const uint8_t* src, size_t src_bytes, uint32_t src_width,
                     uint32_t src_height, size_t src_stride, uint8_t* dst, uint32_t dst_width,
                     uint32_t dst_height) {
    if (!src || !dst || src_width == 0 || src_height == 0 || dst_width == 0 || dst_height == 0)
        return false;
    size_t row_bytes = size_t{src_width} * (format == PixelFormat::kYUYV ? 2 : 3);
    // YUYV pixels come in pairs that share chroma, so an odd width has no valid layout.
    if (format == PixelFormat::kYUYV && (src_width & 1)) return false;
    if (src_stride < row_bytes) return false;
    // The last row needs only its pixel bytes, not a full stride: 640x480 YUYV with stride 1280
    // needs 1280*479+1280 = 614400 bytes.
    if (src_bytes < src_stride * (src_height - 1) + row_bytes) return false;
    // Writes exactly dst_width*dst_height*4 bytes with rows packed, so dst must be at least that
    // large.
    for (uint32_t y = 0; y < dst_height; ++y) {
        // Nearest neighbour: output row y reads source row floor(y*src_height/dst_height), so
        // halving 480 rows to 240 reads every second row.
        uint32_t sy = static_cast<uint32_t>(uint64_t{y} * src_height / dst_height);
        const uint8_t* row = src + size_t{sy} * src_stride;
        uint8_t* out = dst + size_t{y} * dst_width * 4;
        for (uint32_t x = 0; x < dst_width; ++x, out += 4) {
            uint32_t sx = static_cast<uint32_t>(uint64_t{x} * src_width / dst_width);
            switch (format) {
                case PixelFormat::kYUYV: {
                    // Each four-byte group is Y0 U Y1 V; an even sx takes Y0 and an odd one Y1,
                    // both sharing U and V, so sx=3 reads group 1 at byte offset 4 and its Y at
                    // pair[2].
                    const uint8_t* pair = row + size_t{sx / 2} * 4;
                    yuv_to_rgba(pair[(sx & 1) ? 2 : 0], pair[1], pair[3], out);
                    break;
                }
                case PixelFormat::kRGB24: {
                    const uint8_t* p = row + size_t{sx} * 3;
                    out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255;
                    break;
                }
                case PixelFormat::kBGR24: {
                    const uint8_t* p = row + size_t{sx} * 3;
                    out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
                    break;
                }
            }
        }
    }
    return true;
}

double rms_level(const int16_t* samples, size_t count) {
    // Null or empty input gives silence, which also avoids dividing by zero.
    if (!samples || count == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        double sample = samples[i];
        sum += sample * sample;
    }
    // Constant samples of 16384 give 0.5; only the extreme -32768 reaches 1.
    return std::min(1.0, std::sqrt(sum / static_cast<double>(count)) / 32768.0);
}

}  // namespace lookout
