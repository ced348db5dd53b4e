// The frame source as the filter uses it: the host picture from "tessan-invisible" and the
// placeholder picture, written as 24-bit DIBs into sample buffers the way a streaming pin hands
// them over, with the filter's console lines and log records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/host_contract.h"
#include "common/png_writer.h"
#include "platform/shared_memory.h"
#include "test_support.h"
#include "vcam_filter/vcam_operation.h"

namespace tessan::vcam::test {
namespace {

constexpr uint8_t kUntouched = 0xAB;

class FrameSourceTest : public VCamTest {
  protected:
    // A sample buffer of `capacity` bytes with a guard byte pattern around nothing: ASan catches
    // any write past its end.
    static std::vector<uint8_t> sample(size_t capacity) {
        return std::vector<uint8_t>(capacity, kUntouched);
    }
    static bool untouched(const std::vector<uint8_t>& buffer) {
        return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kUntouched; });
    }
    void host_present(VCamOperation& op) {
        op.hostLink().hostVisible.store(1);
        op.hostLink().cameraActive.store(1);
    }
};

TEST_F(FrameSourceTest, HostPictureAtFullSizeArrivesUprightWithBytesSwapped) {
    const std::vector<uint8_t> picture = host_test_picture();
    ASSERT_TRUE(publish_section(picture, contract::kInvisibleSize));
    VCamOperation op;
    host_present(op);
    std::vector<uint8_t> buffer = sample(1280 * 720 * 3);
    op.fillFrame(1280, 720, buffer.data(), buffer.size());

    // Host pixel (0,0) is R,G,B = 10,20,30; the host's top row is the DIB's last row.
    const size_t last_row = static_cast<size_t>(719) * 1280 * 3;
    EXPECT_EQ(buffer[last_row + 0], 30);
    EXPECT_EQ(buffer[last_row + 1], 20);
    EXPECT_EQ(buffer[last_row + 2], 10);
    EXPECT_EQ(buffer[last_row + 3], 0);  // the rest of the top row is pure red
    EXPECT_EQ(buffer[last_row + 5], 255);
    // Unscaled: every DIB pixel is exactly its host pixel with B,G,R order.
    for (int y = 0; y < 720; y += 37) {
        for (int x = 0; x < 1280; x += 53) {
            const uint8_t* host = &picture[(static_cast<size_t>(y) * 1280 + x) * 4];
            const uint8_t* dib = &buffer[(static_cast<size_t>(719 - y) * 1280 + x) * 3];
            ASSERT_EQ(dib[0], host[2]) << x << "," << y;
            ASSERT_EQ(dib[1], host[1]) << x << "," << y;
            ASSERT_EQ(dib[2], host[0]) << x << "," << y;
        }
    }
    EXPECT_EQ(buffer, reference_host_sample(picture.data(), 1280, 720));
}

TEST_F(FrameSourceTest, HostPictureIsScaledBicubicallyToSmallerSamples) {
    const std::vector<uint8_t> picture = host_test_picture();
    ASSERT_TRUE(publish_section(picture, contract::kInvisibleSize));
    VCamOperation op;
    host_present(op);
    // Sizes change back and forth, as a client reconnecting with another format makes them.
    const int sizes[][2] = {{720, 405}, {1280, 720}, {720, 405}, {320, 180}};
    testing::internal::CaptureStdout();
    for (const auto& size : sizes) {
        std::vector<uint8_t> buffer = sample(static_cast<size_t>(size[0]) * size[1] * 3);
        op.fillFrame(size[0], size[1], buffer.data(), buffer.size());
        EXPECT_EQ(buffer, reference_host_sample(picture.data(), size[0], size[1]))
            << size[0] << "x" << size[1];
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // Each change of size is announced once; every sample reports its size.
    size_t announcements = 0, reports = 0;
    for (size_t at = out.find("_outVideoBits size : "); at != std::string::npos;
         at = out.find("_outVideoBits size : ", at + 1))
        ++announcements;
    for (size_t at = out.find("video size : "); at != std::string::npos;
         at = out.find("video size : ", at + 1))
        ++reports;
    EXPECT_EQ(announcements, 4u);
    EXPECT_EQ(reports, 4u);
    EXPECT_NE(out.find("_outVideoBits size : 720 405"), std::string::npos);
    EXPECT_NE(out.find("video size : 320 180 \n"), std::string::npos);
}

TEST_F(FrameSourceTest, HostSectionThatCannotBeMappedLeavesTheSampleAsItWas) {
    struct Case {
        const char* name;
        size_t section_size;  // 0: no section at all
    };
    const Case cases[] = {
        {"missing", 0}, {"one byte short", contract::kInvisibleSize - 1}, {"empty", 1}};
    const std::vector<uint8_t> picture = host_test_picture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.section_size) {
            ASSERT_TRUE(publish_section(picture, c.section_size));
        }
        VCamOperation op;
        host_present(op);
        const int fds = open_fd_count();
        std::vector<uint8_t> buffer = sample(1280 * 720 * 3);
        for (int i = 0; i < 3; ++i) op.fillFrame(1280, 720, buffer.data(), buffer.size());
        EXPECT_TRUE(untouched(buffer));
        EXPECT_EQ(open_fd_count(), fds);
        platform::shm_remove(contract::kInvisibleSection);
    }
    EXPECT_EQ(error_log(), "");
}

TEST_F(FrameSourceTest, PlaceholderKeepsItsByteOrderAndIsUpsideDownInTheDib) {
    // A 1280 x 720 placeholder: converting it to RGB24 at that size changes no value.
    std::vector<uint8_t> rgb(1280 * 720 * 3);
    for (size_t k = 0; k < rgb.size(); k += 3) rgb[k] = 10, rgb[k + 1] = 20, rgb[k + 2] = 30;
    // The top eight rows red, so that the band survives a scale as well.
    for (size_t k = 0; k < static_cast<size_t>(8) * 1280 * 3; k += 3)
        rgb[k] = 200, rgb[k + 1] = 0, rgb[k + 2] = 0;
    std::string error;
    ASSERT_TRUE(write_png(path("noconnection.png"), rgb.data(), 1280, 720, PngLayout::Rgb, &error))
        << error;

    VCamOperation op;
    op.setPlaceholderPath(path("noconnection.png"));
    op.getTessanPngInFrame();
    ASSERT_TRUE(op.frameSource().hasPlaceholderPicture());
    std::vector<uint8_t> buffer = sample(1280 * 720 * 3);
    op.fillFrame(1280, 720, buffer.data(), buffer.size());
    const uint8_t first[3] = {10, 20, 30};
    EXPECT_EQ(std::memcmp(buffer.data(), first, 3), 0);
    const size_t last_row = static_cast<size_t>(719) * 1280 * 3;
    EXPECT_EQ(buffer[last_row + 0], 200);  // the picture's top row, still R,G,B
    EXPECT_EQ(buffer[last_row + 2], 0);
    // The host path is not taken while the host is absent, whatever the camera state.
    op.hostLink().cameraActive.store(1);
    std::vector<uint8_t> again = sample(1280 * 720 * 3);
    op.fillFrame(1280, 720, again.data(), again.size());
    EXPECT_EQ(again, buffer);

    // Another size: converted anew, the uniform part stays (close to) the same colour.
    std::vector<uint8_t> small = sample(720 * 405 * 3);
    op.fillFrame(720, 405, small.data(), small.size());
    const uint8_t* middle = &small[(static_cast<size_t>(200) * 720 + 360) * 3];
    EXPECT_NEAR(middle[0], 10, 2);
    EXPECT_NEAR(middle[1], 20, 2);
    EXPECT_NEAR(middle[2], 30, 2);
    EXPECT_GT(small[static_cast<size_t>(404) * 720 * 3], 150);
    EXPECT_EQ(error_log(), "");
}

TEST_F(FrameSourceTest, PlaceholderThatCannotBeDecodedGivesUniformGrey) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        unsigned line;        // the record expected at load
    };
    const Case cases[] = {{"missing", nullptr, 321}, {"not a picture", "plain text\n", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".png");
        if (c.content) write_file(file, c.content);
        VCamOperation op;
        op.setPlaceholderPath(file);
        op.getTessanPngInFrame();
        EXPECT_FALSE(op.frameSource().hasPlaceholderPicture());
        if (c.line)
            EXPECT_EQ(count_records(c.line, "VCamOperation::getTessanPngInFrame"), 1);
        else
            EXPECT_NE(error_log().find("VCamOperation::getTessanPngInFrame"), std::string::npos);
        for (const auto& size : {std::pair{1280, 720}, std::pair{720, 405}}) {
            std::vector<uint8_t> buffer = sample(static_cast<size_t>(size.first) * size.second * 3);
            op.fillFrame(size.first, size.second, buffer.data(), buffer.size());
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(),
                                    [](uint8_t b) { return b == FrameSource::kNoPictureGrey; }));
        }
    }
}

TEST_F(FrameSourceTest, SizesThatDoNotFitTheSampleLeaveItAlone) {
    const std::vector<uint8_t> picture = host_test_picture();
    ASSERT_TRUE(publish_section(picture, contract::kInvisibleSize));
    struct Case {
        int width, height;
        size_t capacity;
    };
    const Case cases[] = {
        {1280, 720, 1280 * 720 * 3 - 1},  // one byte short
        {1280, 0, 1280 * 720 * 3},          {1280, -720, 1280 * 720 * 3},
        {0, 720, 1280 * 720 * 3},           {-1, -1, 1280 * 720 * 3},
        {1 << 20, 1 << 20, 1280 * 720 * 3},  // width x height x 3 overflows 32 bits
        {65536, 65536, 1280 * 720 * 3},
    };
    for (bool host : {true, false}) {
        VCamOperation op;
        if (host) host_present(op);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (host ? "host " : "placeholder ") << c.width << "x"
                                            << c.height << " in " << c.capacity);
            std::vector<uint8_t> buffer = sample(c.capacity);
            op.fillFrame(c.width, c.height, buffer.data(), buffer.size());
            EXPECT_TRUE(untouched(buffer));
        }
        op.fillFrame(1280, 720, nullptr, 1280 * 720 * 3);
    }
}

}  // namespace
}  // namespace tessan::vcam::test
