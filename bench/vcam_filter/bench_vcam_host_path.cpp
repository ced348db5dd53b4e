// Host path of the frame source, one sample per iteration, at both offered sizes, against a
// straightforward reference implementation of it: map the section, copy the 3686400 bytes out,
// turn the rows over into a second buffer, scale bicubically with a scaler made and freed for the
// sample, swap each pixel's bytes into the sample. Both must give the same bytes; the run ends
// with the ratio of the two times.
//
//   bench_vcam_host_path [--benchmark_min_time=2] ...
//
// The frame source prints a line per sample on standard output; the results go to standard
// error, so `bench_vcam_host_path >/dev/null` shows only them.
extern "C" {
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "platform/shared_memory.h"
#include "vcam_filter/vcam_operation.h"

namespace {

using tessan::vcam::VCamOperation;
namespace contract = tessan::contract;
namespace platform = tessan::platform;

constexpr int kW = contract::kInvisibleWidth;
constexpr int kH = contract::kInvisibleHeight;
constexpr size_t kStride = static_cast<size_t>(kW) * 4;

// The reference's own buffers, process-wide.
std::vector<uint8_t> g_frame_copy(contract::kInvisibleSize);
std::vector<uint8_t> g_host(contract::kInvisibleSize);
std::vector<uint8_t> g_output;

void reference_fill(int width, int height, uint8_t* buffer) {
    int error = 0;
    platform::ShmHandle section =
        platform::shm_open_existing(contract::kInvisibleSection, platform::ShmAccess::Read, &error);
    if (!section.valid()) return;
    void* view =
        platform::shm_map(section, platform::ShmAccess::Read, 0, contract::kInvisibleSize, &error);
    if (!view) {
        platform::shm_close(section);
        return;
    }
    std::memcpy(g_frame_copy.data(), view, contract::kInvisibleSize);
    for (int i = 0; i < kH; ++i)
        std::memcpy(&g_host[(kH - 1 - i) * kStride], &g_frame_copy[i * kStride], kStride);
    const size_t n = static_cast<size_t>(width) * height * 3;
    if (g_output.size() != n) g_output.assign(n, 0);
    SwsContext* scaler = sws_getContext(kW, kH, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_RGB24,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler) {
        const uint8_t* src[4] = {g_host.data(), nullptr, nullptr, nullptr};
        const int src_stride[4] = {static_cast<int>(kStride), 0, 0, 0};
        uint8_t* dst[4] = {g_output.data(), nullptr, nullptr, nullptr};
        const int dst_stride[4] = {width * 3, 0, 0, 0};
        sws_scale(scaler, src, src_stride, 0, kH, dst, dst_stride);
        sws_freeContext(scaler);
    }
    for (size_t k = 0; k + 2 < n; k += 3) {
        buffer[k] = g_output[k + 2];
        buffer[k + 1] = g_output[k + 1];
        buffer[k + 2] = g_output[k];
    }
    platform::shm_unmap(view, contract::kInvisibleSize);
    platform::shm_close(section);
}

VCamOperation& operation() {
    static VCamOperation* op = [] {
        auto* o = new VCamOperation();
        o->hostLink().hostVisible.store(1);
        o->hostLink().cameraActive.store(1);
        return o;
    }();
    return *op;
}

void BM_Reference(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> sample(static_cast<size_t>(w) * h * 3);
    for (auto _ : state) reference_fill(w, h, sample.data());
    benchmark::DoNotOptimize(sample.data());
}

void BM_Ours(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> sample(static_cast<size_t>(w) * h * 3);
    for (auto _ : state) operation().fillFrame(w, h, sample.data(), sample.size());
    benchmark::DoNotOptimize(sample.data());
}

// The scaler runs on worker threads, so wall time is what a client sees.
BENCHMARK(BM_Reference)
    ->Args({1280, 720})
    ->Args({720, 405})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours)
    ->Args({1280, 720})
    ->Args({720, 405})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Keeps each run's time so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        for (const char* size : {"1280/720", "720/405"}) {
            auto ours = times_.find(std::string("BM_Ours/") + size + "/real_time");
            auto reference = times_.find(std::string("BM_Reference/") + size + "/real_time");
            if (ours == times_.end() || reference == times_.end()) continue;
            std::fprintf(stderr, "ours / reference at %s: %.3f (%.3f ms against %.3f ms)\n", size,
                         ours->second / reference->second, ours->second, reference->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

bool same_bytes(int width, int height) {
    const size_t n = static_cast<size_t>(width) * height * 3;
    std::vector<uint8_t> ours(n, 1), reference(n, 2);
    operation().fillFrame(width, height, ours.data(), ours.size());
    reference_fill(width, height, reference.data());
    return ours == reference;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string ns = "bench-vcam-" + std::to_string(getpid());
    setenv("TESSAN_NAMESPACE", ns.c_str(), 1);

    // A picture with detail everywhere, so that the scaler's work is representative.
    std::vector<uint8_t> picture(contract::kInvisibleSize);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &picture[(static_cast<size_t>(y) * kW + x) * 4];
            seed = seed * 1103515245u + 12345u;
            p[0] = static_cast<uint8_t>(x * 255 / (kW - 1) + (seed >> 28));
            p[1] = static_cast<uint8_t>(y * 255 / (kH - 1) + (seed >> 24 & 7));
            p[2] = static_cast<uint8_t>(((x / 16) ^ (y / 16)) * 37);
            p[3] = 255;
        }
    }
    int error = 0;
    platform::ShmHandle section =
        platform::shm_create(contract::kInvisibleSection, contract::kInvisibleSize, &error);
    void* view = section.valid() ? platform::shm_map(section, platform::ShmAccess::Write, 0,
                                                     contract::kInvisibleSize, &error)
                                 : nullptr;
    if (!view) {
        std::fprintf(stderr, "cannot create the section\n");
        return 1;
    }
    std::memcpy(view, picture.data(), picture.size());

    int status = 0;
    for (const auto& size : {std::pair{1280, 720}, std::pair{720, 405}}) {
        if (!same_bytes(size.first, size.second)) {
            std::fprintf(stderr, "different bytes at %dx%d\n", size.first, size.second);
            status = 1;
        }
    }
    if (status == 0) {
        benchmark::Initialize(&argc, argv);
        RatioReporter reporter;
        reporter.SetOutputStream(&std::cerr);
        reporter.SetErrorStream(&std::cerr);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatios();
        benchmark::Shutdown();
    }
    platform::shm_unmap(view, contract::kInvisibleSize);
    platform::shm_close(section);
    platform::shm_remove(contract::kInvisibleSection);
    return status;
}
