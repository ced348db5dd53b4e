/*
 * Converts between UTF-8 and UTF-16 by decoding one code point at a time and encoding it again.
 * Each direction has two forms: the bool form clears *out and stops with false at the first
 * ill-formed sequence, keeping what was converted before it, while the string form puts U+FFFD in
 * place of each ill-formed part and always finishes. The decoders flag ill-formed input with
 * kInvalid and always return how many units to step over, at least one.
 */
#include "platform/text.h"

namespace tessan::platform {

namespace {

// Lies above U+10FFFF, so it cannot collide with a decoded code point.
constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr char16_t kReplacement = 0xFFFD;

// Decodes one well-formed UTF-8 sequence at in[i]. Returns the bytes it spans; for an ill-formed
// one *code is kInvalid and the result is the length of its longest valid prefix (at least 1),
// so that each such prefix becomes one replacement character.
size_t decode_utf8(std::string_view in, size_t i, char32_t* code) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    const unsigned char lead = byte(i);
    *code = kInvalid;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    size_t length;
    // The bounds for the second byte carry the overlong, surrogate and range checks, so later
    // bytes only need the 80 to BF continuation range.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    char32_t value;
    // C0 and C1 are left out as leads, since they could only start overlong forms; they, F5 to FF
    // and stray continuation bytes fall to the final branch and span one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 1;
    }
    for (size_t k = 1; k < length; ++k) {
        // A sequence cut off by the end of the input spans the bytes present, so a trailing "E2
        // 82" gives one replacement.
        if (i + k >= in.size()) return k;
        const unsigned char next = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        // Example: E0 80 80 fails at k=1 (80 is below A0) and spans 1; each 80 then spans 1 as a
        // stray byte, giving three replacements.
        if (next < lo || next > hi) return k;
        value = (value << 6) | (next & 0x3F);
    }
    *code = value;
    return length;
}

void append_utf16(char32_t code, std::u16string* out) {
    if (code < 0x10000) {
        out->push_back(static_cast<char16_t>(code));
    } else {
        code -= 0x10000;
        // Example: U+1F600 less 0x10000 is 0xF600; the high unit is D800 + 0x3D = D83D and the low
        // one DC00 + 0x200 = DE00.
        out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

void append_utf8(char32_t code, std::string* out) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        // Reached only for code points up to U+10FFFF, which the decoders and the replacement
        // guarantee, so four bytes suffice.
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Decodes one code point at in[i]: a BMP unit or a surrogate pair. kInvalid for an unpaired
// surrogate, which then spans one unit.
size_t decode_utf16(std::u16string_view in, size_t i, char32_t* code) {
    const char16_t unit = in[i];
    if (unit < 0xD800 || unit > 0xDFFF) {
        *code = unit;
        return 1;
    }
    // Only a high surrogate (D800 to DBFF) followed by a low one forms a pair; a lone low
    // surrogate, or a high one at the end, spans one unit and is invalid.
    if (unit <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        *code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        return 2;
    }
    *code = kInvalid;
    return 1;
}

}  // namespace

bool utf8_to_utf16(std::string_view in, std::u16string* out) {
    if (!out) return false;
    out->clear();
    // A UTF-16 result never has more units than the UTF-8 input has bytes, so this reserve is
    // enough.
    out->reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t code;
        size_t length = decode_utf8(in, i, &code);
        // On failure *out keeps the units converted so far.
        if (code == kInvalid) return false;
        append_utf16(code, out);
        i += length;
    }
    return true;
}

std::u16string utf8_to_utf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t code;
        size_t length = decode_utf8(in, i, &code);
        if (code == kInvalid) {
            out.push_back(kReplacement);
        } else {
            append_utf16(code, &out);
        }
        i += length;
    }
    return out;
}

bool utf16_to_utf8(std::u16string_view in, std::string* out) {
    if (!out) return false;
    out->clear();
    // Only a lower bound here, since one unit can become up to three bytes.
    out->reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t code;
        size_t length = decode_utf16(in, i, &code);
        if (code == kInvalid) return false;
        append_utf8(code, out);
        i += length;
    }
    return true;
}

std::string utf16_to_utf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t code;
        size_t length = decode_utf16(in, i, &code);
        // A lone surrogate becomes U+FFFD, written as the bytes EF BF BD.
        append_utf8(code == kInvalid ? kReplacement : code, &out);
        i += length;
    }
    return out;
}

}  // namespace tessan::platform
