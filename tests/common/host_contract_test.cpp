/*
 * Pins down the byte layout of the pipe messages that the tessan::contract encoders build and the
 * decoders read back. Every message starts with the six magic letters. Status, gesture and
 * parameter messages are 32 bytes, and the state message is 128. Each test encodes known values,
 * compares the leading bytes exactly and checks that the rest is zero. It then decodes the message
 * and tries lengths or magic bytes that must be refused.
 */
#include "common/host_contract.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tessan::contract;

namespace {

// Widens each byte to int so that a failure prints numbers rather than characters, and so the
// result compares against the int lists below.
std::vector<int> bytes(const uint8_t* p, size_t n) {
    return std::vector<int>(p, p + n);
}

TEST(HostContract, StatusMessagesByteForByte) {
    struct Case {
        PipeMessage message;
        std::vector<int> head;  // bytes 0..14; everything after is zero
    } cases[] = {
        {encode_camera_open(854, 480),
         {'T', 'E', 'S', 'S', 'A', 'N', 1, 0x03, 0x56, 0x01, 0xE0, 0, 0, 0, 0}},
        {encode_matting_status(1280, 720, 256, 144),
         {'T', 'E', 'S', 'S', 'A', 'N', 1, 0x05, 0x00, 0x02, 0xD0, 0x01, 0x00, 0x00, 0x90}},
        {encode_camera_open(0x12345, 1),  // wider than 16 bits keeps its low 16 bits
         {'T', 'E', 'S', 'S', 'A', 'N', 1, 0x23, 0x45, 0x00, 0x01, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Width and height sit big-endian from byte 7: 854 is 0x0356 and 480 is 0x01E0. The
        // matting case adds 256 (0x0100) and 144 (0x0090) at bytes 11 to 14.
        EXPECT_EQ(bytes(c.message.data(), 15), c.head);
        for (size_t i = 15; i < 32; ++i) EXPECT_EQ(c.message[i], 0) << i;
    }
    StatusMessage s;
    ASSERT_TRUE(decode_status(cases[1].message.data(), 32, &s));
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.alpha_height, 144);
    // A length one byte short of 32 is refused.
    EXPECT_FALSE(decode_status(cases[1].message.data(), 31, &s));
}

TEST(HostContract, GestureMessagePutsBoxValueTwoFirst) {
    GestureMessage g;
    g.category = 2;
    g.value = 7;
    g.action = 255;
    g.box[0] = 0x0102;
    g.box[1] = 0x0304;
    g.box[2] = 0x0506;
    g.box[3] = 0x10708;
    // Category, value and action fill bytes 8 to 10. Bytes 11 to 18 then hold box[1], box[0],
    // box[2] and box[3] in that order, each as two big-endian bytes.
    PipeMessage m = encode_gesture(g);
    EXPECT_EQ(bytes(m.data(), 19), (std::vector<int>{'T', 'E', 'S', 'S', 'A', 'N', 1, 1, 2, 7, 255,
                                                     3, 4, 1, 2, 5, 6, 7, 8}));
    for (size_t i = 19; i < 32; ++i) EXPECT_EQ(m[i], 0);
    GestureMessage back;
    ASSERT_TRUE(decode_gesture(m.data(), m.size(), &back));
    EXPECT_EQ(back.box[0], 0x0102);
    // Only 16 bits are kept, so 0x10708 comes back as 0x0708.
    EXPECT_EQ(back.box[3], 0x0708);
}

TEST(HostContract, ParameterMessagesRoundTripWithSignedValues) {
    ParameterMessage p;
    p.flags = kFlagRun | kFlagBeauty | kFlagFilter;
    p.smooth = -56;
    p.filter_index = 5;
    p.filter_intensity = 80;
    p.hand = 1;
    p.categories = 3;
    PipeMessage m = encode_parameters(p);
    // Byte 6 carries the three flag bits together. Byte 9 holds the smoothing value as a
    // two's-complement byte: -56 becomes 256 - 56 = 200. Byte 14 holds the filter index.
    EXPECT_EQ(m[6], 0x29);
    EXPECT_EQ(m[9], 200);
    EXPECT_EQ(m[14], 5);
    ParameterMessage back;
    ASSERT_TRUE(decode_parameters(m.data(), m.size(), &back));
    EXPECT_EQ(back.smooth, -56);
    EXPECT_EQ(back.categories, 3);

    // Only the first and fourth letters of the magic are tested.
    m[1] = 'x';
    m[5] = 'y';
    EXPECT_TRUE(decode_parameters(m.data(), m.size(), &back));
    m[3] = 'x';
    EXPECT_FALSE(decode_parameters(m.data(), m.size(), &back));
    // A length of 64 is refused as well, so decoding wants the exact size, not just a minimum.
    EXPECT_FALSE(decode_parameters(m.data(), 64, &back));
}

TEST(HostContract, StateMessageIs128BytesWithStateInByteSix) {
    // Byte 6 is 1 when in use and 0 otherwise, and every later byte up to 128 stays zero.
    for (bool in_use : {true, false}) {
        StateMessage m = encode_state(in_use);
        EXPECT_EQ(bytes(m.data(), 7),
                  (std::vector<int>{'T', 'E', 'S', 'S', 'A', 'N', in_use ? 1 : 0}));
        for (size_t i = 7; i < m.size(); ++i) EXPECT_EQ(m[i], 0);
        // Starts opposite to the expected value, so the decode must overwrite it to pass.
        bool back = !in_use;
        ASSERT_TRUE(decode_state(m.data(), m.size(), &back));
        EXPECT_EQ(back, in_use);
    }
    bool ignored;
    EXPECT_FALSE(decode_state(encode_state(true).data(), 127, &ignored));
}

}  // namespace
