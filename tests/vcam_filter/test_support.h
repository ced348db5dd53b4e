// Shared pieces of the virtual camera tests: a private set of named objects per test, a host test
// picture, and the sample a straightforward reference implementation of the host path makes of
// it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessan::vcam::test {

// Gives each test its own namespace, runtime, registry and log folders and host port, set in the
// environment before anything of the filter runs, and removes them afterwards.
class VCamTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& leaf) const { return dir_ + "/" + leaf; }
    // Text of the filter's error log ("" when it does not exist).
    std::string error_log() const;
    // Number of records in the error log with this line field and function field.
    int count_records(unsigned line, const std::string& function) const;

    std::string dir_;
    std::string namespace_;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on at the moment.
uint16_t free_port();

int open_fd_count();
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// A 1280 x 720 RGBA host picture: pixel (x, y) of a smooth, structured pattern, with the pixel
// (0,0) set to R,G,B = 10,20,30 and the whole top row (apart from it) pure red.
std::vector<uint8_t> host_test_picture();

// The sample a straightforward reference implementation of the host path makes of the host
// picture `rgba` at width x height: a copy with its rows turned over, a bicubic scale to RGB24
// with a scaler made for this sample, then each pixel's bytes swapped to B,G,R.
std::vector<uint8_t> reference_host_sample(const uint8_t* rgba, int width, int height);

// FFmpeg's own bicubic conversion of a picture (planes, strides, size and AVPixelFormat) to a
// packed out_width x out_height picture of out_format with `row` bytes a row, made with a scaler
// of its own; rows bottom-up when `bottom_up`.
std::vector<uint8_t> reference_conversion(const uint8_t* const planes[4], const int strides[4],
                                          int width, int height, int format, int out_width,
                                          int out_height, int out_format, int row, bool bottom_up);

// Creates "tessan-invisible" of `size` bytes holding `picture` (as much as fits).
bool publish_section(const std::vector<uint8_t>& picture, size_t size);

}  // namespace tessan::vcam::test
