/*
 * Gives each test case its own temporary folder, namespace and port through environment variables,
 * and supplies the inputs and expected outputs the tests compare against. SetUp exports the
 * variables and TearDown removes the shared section and the folder. host_test_picture builds a
 * known RGBA input and publish_section writes it into the section. reference_host_sample and
 * reference_conversion compute expected pictures with libswscale, and count_records scans the
 * error log line by line.
 */
#include "test_support.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/host_contract.h"
#include "platform/shared_memory.h"
#include "platform/socket.h"

namespace tessan::vcam::test {

void VCamTest::SetUp() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array; on
    // failure ASSERT_NE returns from SetUp.
    char pattern[] = "/tmp/tessan-vcam-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id together with the test name keeps names apart between concurrent test
    // processes and between cases; any '/' in the name is then replaced by '_'.
    namespace_ = "vc" + std::to_string(getpid()) + "-" + info->name();
    for (char& c : namespace_)
        if (c == '/') c = '_';
    // free_port returns 0 when no socket can be opened, and that 0 is exported as the port as it
    // stands.
    port_ = free_port();
    // The overwrite flag 1 replaces values left behind by an earlier test in the same process.
    setenv("TESSAN_NAMESPACE", namespace_.c_str(), 1);
    setenv("TESSAN_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("TESSAN_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    setenv("TESSAN_LOG_DIR", (dir_ + "/log").c_str(), 1);
    setenv("TESSAN_HOST_PORT", std::to_string(port_).c_str(), 1);
}

void VCamTest::TearDown() {
    // The section is removed by name whether or not this test created it; remove_all reports
    // through ec, so TearDown never throws.
    platform::shm_remove(contract::kInvisibleSection);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string VCamTest::error_log() const {
    return read_file(dir_ + "/log/vr_camera_error_log.log");
}

int VCamTest::count_records(unsigned line, const std::string& function) const {
    std::istringstream in(error_log());
    std::string text;
    const std::string prefix = std::to_string(line) + "\t" + function + "\t";
    int count = 0;
    while (std::getline(in, text))
        if (text.rfind(prefix, 0) == 0) ++count;
    return count;
}

// The port is found by binding port 0 and closing at once, so another process can still take it
// before the test uses it.
uint16_t free_port() {
    int error = 0;
    platform::SocketHandle s = platform::tcp_listen(0, &error);
    if (s == platform::kInvalidSocket) return 0;
    const uint16_t port = platform::tcp_local_port(s);
    platform::tcp_close(s);
    return port;
}

int open_fd_count() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

std::string read_file(const std::string& path) {
    // A missing file leaves the stream failed, and inserting its rdbuf then yields an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<uint8_t> host_test_picture() {
    const int w = contract::kInvisibleWidth, h = contract::kInvisibleHeight;
    std::vector<uint8_t> rgba(contract::kInvisibleSize);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            // Red ramps across the width: at 1280 wide, x = 639 gives 639 * 255 / 1279 = 127.
            p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
            // Blue alternates in 40-pixel checks: pixel (45, 10) is in check (1, 0), the sum is
            // odd, so it gets 220.
            p[2] = static_cast<uint8_t>(((x / 40) + (y / 40)) % 2 ? 220 : 40);
            p[3] = 255;
        }
    }
    // The top row is overwritten after the pattern, and (0,0) is set after the row, so this order
    // decides the final corner value.
    for (int x = 0; x < w; ++x) {
        uint8_t* p = &rgba[static_cast<size_t>(x) * 4];
        p[0] = 255, p[1] = 0, p[2] = 0;
    }
    rgba[0] = 10, rgba[1] = 20, rgba[2] = 30;
    return rgba;
}

std::vector<uint8_t> reference_host_sample(const uint8_t* rgba, int width, int height) {
    const int w = contract::kInvisibleWidth, h = contract::kInvisibleHeight;
    const size_t stride = static_cast<size_t>(w) * 4;
    std::vector<uint8_t> copy(rgba, rgba + contract::kInvisibleSize);
    std::vector<uint8_t> turned(contract::kInvisibleSize);
    for (int i = 0; i < h; ++i)
        std::memcpy(&turned[(h - 1 - i) * stride], &copy[i * stride], stride);
    // Output is packed RGB24 with no row padding, matching the destination stride of width * 3.
    const size_t n = static_cast<size_t>(width) * height * 3;
    std::vector<uint8_t> out(n), sample(n);
    SwsContext* scaler = sws_getContext(w, h, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_RGB24,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
    // An empty vector signals that no scaler could be made for these sizes.
    if (!scaler) return {};
    const uint8_t* src[4] = {turned.data(), nullptr, nullptr, nullptr};
    const int src_stride[4] = {static_cast<int>(stride), 0, 0, 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {width * 3, 0, 0, 0};
    sws_scale(scaler, src, src_stride, 0, h, dst, dst_stride);
    sws_freeContext(scaler);
    // This swaps bytes 0 and 2 of each pixel: R,G,B = 10,20,30 becomes 30,20,10.
    for (size_t k = 0; k + 2 < n; k += 3) {
        sample[k] = out[k + 2];
        sample[k + 1] = out[k + 1];
        sample[k + 2] = out[k];
    }
    return sample;
}

std::vector<uint8_t> reference_conversion(const uint8_t* const planes[4], const int strides[4],
                                          int width, int height, int format, int out_width,
                                          int out_height, int out_format, int row, bool bottom_up) {
    // Only plane 0 is written, so out_format must be packed and `row` at least its bytes per row
    // at out_width.
    std::vector<uint8_t> out(static_cast<size_t>(row) * out_height);
    SwsContext* scaler = sws_getContext(
        width, height, static_cast<AVPixelFormat>(format), out_width, out_height,
        static_cast<AVPixelFormat>(out_format), SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) return {};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {row, 0, 0, 0};
    sws_scale(scaler, planes, strides, 0, height, dst, dst_stride);
    sws_freeContext(scaler);
    // bottom_up reverses the row order: output row 0 goes to row out_height-1.
    if (!bottom_up) return out;
    std::vector<uint8_t> turned(out.size());
    for (int y = 0; y < out_height; ++y)
        std::memcpy(&turned[static_cast<size_t>(out_height - 1 - y) * row],
                    &out[static_cast<size_t>(y) * row], row);
    return turned;
}

bool publish_section(const std::vector<uint8_t>& picture, size_t size) {
    int error = 0;
    platform::ShmHandle section = platform::shm_create(contract::kInvisibleSection, size, &error);
    if (!section.valid()) return false;
    void* view = platform::shm_map(section, platform::ShmAccess::Write, 0, size, &error);
    if (!view) {
        platform::shm_close(section);
        return false;
    }
    // Copies at most `size` bytes; when the picture is shorter, the rest of the section is not
    // written.
    std::memcpy(view, picture.data(), std::min(size, picture.size()));
    platform::shm_unmap(view, size);
    platform::shm_close(section);
    return true;
}

}  // namespace tessan::vcam::test
