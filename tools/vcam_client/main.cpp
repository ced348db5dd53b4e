// vcam-client: opens the virtual camera the way a capture application does and reports what it
// delivers. See --help.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/png_writer.h"
#include "platform/paths.h"
#include "tools/vcam_client/vcam_client.h"

namespace client = tessan::vcam_client;

namespace {

// Printed by --help, which exits with 0; option errors exit with 2, and capture or file errors
// exit with 1.
const char* const kUsage =
    "usage: vcam-client [options]\n"
    "\n"
    "Finds the video input device \"Tessan VCamera\" through the system device enumerator,\n"
    "creates its filter from the device's moniker, optionally chooses a format, connects it to\n"
    "a sink in a filter graph and runs the graph. Samples are taken at the pace of their time\n"
    "stamps, as a renderer takes them. At the end it prints the format, the number of frames\n"
    "and the frame rate it saw, then releases the camera.\n"
    "\n"
    "  --device NAME        friendly name of the device (default \"Tessan VCamera\")\n"
    "  --list               list the video input devices and exit\n"
    "  --size WxH           choose 1280x720 or 720x405 through IAMStreamConfig::SetFormat\n"
    "                       (default: the pin's current format, 1280x720)\n"
    "  --frames N           stop after N frames\n"
    "  --seconds S          stop after S seconds (default 3 when --frames is not given)\n"
    "  --png-every N        write every Nth frame (the first included) as a PNG file\n"
    "  --raw                with --png-every, also write the sample's bytes as they came\n"
    "                       (a bottom-up 24-bit DIB) to frame-NNNNN.dib\n"
    "  --out DIR            folder for the files (default: current folder)\n"
    "  --unpaced            take samples as fast as the camera delivers them\n"
    "  --sink-allocator     let the sink offer its own allocator\n"
    "  --open-after FILE    load the device's module, then open the camera only once FILE\n"
    "                       exists (waits at most 60 s): whoever plays the host creates FILE\n"
    "                       when it has heard the module, so the host is met before the camera\n"
    "                       opens\n"
    "  --help               this text\n"
    "\n"
    "TESSAN_REGISTRY_DIR chooses the registry; TESSAN_NAMESPACE and TESSAN_HOST_PORT reach the\n"
    "filter module loaded into this process.\n";

// Accepts WIDTHxHEIGHT with both parts positive: "720x405" yields 720 and 405, while "0x405" or
// "720" is rejected.
bool parse_size(const char* text, int* w, int* h) {
    return text && std::sscanf(text, "%dx%d", w, h) == 2 && *w > 0 && *h > 0;
}

// The whole text must be one number within [low, high], both ends included: "2.5" passes for
// --seconds, but "2.5s" fails because strtod stops at the 's'. An empty or missing value fails
// before parsing.
bool parse_number(const char* text, double low, double high, double* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

// Success needs every byte written and a successful close; the file is closed even after a short
// write.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each report line appear as soon as it is printed, even when stdout is a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    client::ClientOptions options;
    int png_every = 0;
    bool raw = false;
    bool list = false;
    std::string out_dir = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        double number = 0;
        // Consumes the value word whether or not it was valid, and names the option when it was
        // not; the callers then exit with 2.
        auto need = [&](bool ok) {
            if (!ok)
                std::fprintf(stderr, "vcam-client: bad or missing value for %s\n", arg.c_str());
            ++i;
            return ok;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--device") {
            if (!need(value != nullptr)) return 2;
            options.device = value;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--size") {
            if (!need(parse_size(value, &options.width, &options.height))) return 2;
        } else if (arg == "--frames") {
            if (!need(parse_number(value, 1, 1e9, &number))) return 2;
            // The range check keeps the cast from overflowing; a fraction is dropped, so 2.9
            // becomes 2.
            options.frames = static_cast<int>(number);
        } else if (arg == "--seconds") {
            if (!need(parse_number(value, 0.001, 86400, &options.seconds))) return 2;
        } else if (arg == "--png-every") {
            if (!need(parse_number(value, 1, 1e9, &number))) return 2;
            png_every = static_cast<int>(number);
        } else if (arg == "--raw") {
            raw = true;
        } else if (arg == "--out") {
            if (!need(value != nullptr)) return 2;
            out_dir = value;
        } else if (arg == "--unpaced") {
            options.paced = false;
        } else if (arg == "--sink-allocator") {
            options.sink_allocator = true;
        } else if (arg == "--open-after") {
            if (!need(value != nullptr)) return 2;
            options.open_after = value;
        } else {
            std::fprintf(stderr, "vcam-client: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    std::string error;
    // Enumerates and exits without opening any camera; names found before an enumeration failure
    // are printed, but the exit code is 1.
    if (list) {
        for (const std::string& name : client::list_devices(&error))
            std::printf("%s\n", name.c_str());
        if (!error.empty()) std::fprintf(stderr, "vcam-client: %s\n", error.c_str());
        return error.empty() ? 0 : 1;
    }
    // The 3-second default applies only when neither limit was given; with --frames alone, seconds
    // stays 0 and the run has no time limit.
    if (options.frames == 0 && options.seconds == 0) options.seconds = 3;
    // The folder is only needed, and only created, when PNG files will be written; --raw without
    // --png-every writes nothing.
    if (png_every > 0 && !tessan::platform::is_directory(out_dir) &&
        !tessan::platform::make_dir(out_dir)) {
        std::fprintf(stderr, "vcam-client: cannot create %s\n", out_dir.c_str());
        return 2;
    }

    client::ClientResult result;
    int width = 0, height = 0;
    bool files_ok = true;
    // Returns true for every sample, so a failed write never stops the capture; it only turns the
    // exit code to 1.
    auto on_sample = [&](const client::Sample& sample) {
        // Index 0 always passes, so --png-every 10 writes frames 0, 10, 20 and so on.
        if (png_every <= 0 || sample.index % png_every != 0) return true;
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05d", sample.index);
        const std::string base = out_dir + "/" + name;
        // The raw dump does not need the format; the trailing && keeps an earlier failure
        // recorded.
        if (raw) files_ok = write_file(base + ".dib", sample.data) && files_ok;
        // The size of the connection is known once the first sample arrives.
        const size_t n = static_cast<size_t>(width) * height * 3;
        // The PNG is skipped without error when the size is unknown or not positive, or when the
        // sample is too short for a whole frame.
        if (width > 0 && height > 0 && sample.data.size() >= n) {
            const std::vector<uint8_t> rgba =
                client::dib_to_rgba(sample.data.data(), width, height);
            std::string png_error;
            if (!tessan::write_png(base + ".png", rgba.data(), width, height,
                                   tessan::PngLayout::Rgba, &png_error)) {
                std::fprintf(stderr, "vcam-client: %s\n", png_error.c_str());
                files_ok = false;
            }
        }
        return true;
    };
    // The format is read from the connection before the first sample.
    client::ClientOptions run_options = options;
    const bool ok = client::run_client(
        run_options,
        [&](const client::Sample& sample) {
            // run_client fills result's size from the connection before running the graph, so
            // copying it on the first sample suffices; it stays 0 if the connection had no
            // VIDEOINFOHEADER.
            if (width == 0) {
                width = result.width;
                height = result.height;
            }
            return on_sample(sample);
        },
        &result, &error);
    if (!ok) {
        std::fprintf(stderr, "vcam-client: %s\n", error.c_str());
        return 1;
    }
    std::printf("vcam-client: format %dx%d RGB24, frame interval %lld (100 ns)\n", result.width,
                result.height, static_cast<long long>(result.frame_interval));
    std::printf("vcam-client: %d frames in %.3f s, %.2f frames per second\n", result.frames,
                result.seconds, result.frames_per_second);
    // Capture succeeded; exit 1 still signals that some PNG or raw file could not be written.
    return files_ok ? 0 : 1;
}
