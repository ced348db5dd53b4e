// tessan-host: the replacement host. Creates the pipes and sections the effect process needs,
// starts TessanProcess, prints every status and gesture message, steers it with parameter
// messages, saves its picture and matte as PNG files, and stops it after a while. For the virtual
// camera it keeps a picture in "tessan-invisible", shows its two windows, listens for the camera
// state messages of every process that loads the filter, and registers the filter modules.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "tools/host/host_filter_side.h"
#include "tools/host/host_process.h"
#include "tools/host/host_session.h"

namespace contract = tessan::contract;
namespace host = tessan::host;
namespace platform = tessan::platform;

namespace {

// Printed to stdout by --help or -h.
const char* const kUsage =
    "usage: tessan-host [options]\n"
    "\n"
    "Creates the pipes \"tessan-status\" and \"tessan-gesture\" and the sections "
    "\"tessan-camera\"\n"
    "(1920x1080x4 bytes) and \"tessan-alpha\" (1920x1080 bytes), starts TessanProcess, prints the\n"
    "status and gesture messages it sends, and stops it after --seconds. Exits with the\n"
    "process's exit code. TESSAN_NAMESPACE, TESSAN_RUNTIME_DIR and TESSAN_SYNTHETIC_CAMERAS apply\n"
    "to the host and the process alike.\n"
    "\n"
    "Process:\n"
    "  --program PATH         TessanProcess to start (default: the one beside tessan-host)\n"
    "  --device SPEC          camera, \"video=\" + friendly name (default: the process picks the\n"
    "                         first camera; needed when any later argument is given)\n"
    "  --app-path PATH        application path argument\n"
    "  --height N             requested picture height (default 480)\n"
    "  --log FILE             send the process's console output to FILE\n"
    "\n"
    "Effect parameters (one parameter message; sent on the status pipe once the camera is open):\n"
    "  --matting              portrait matting on\n"
    "  --beauty N             beauty on; smoothing, whitening and sharpening at N percent\n"
    "  --reshape N            reshape on; eye and overall deformation at N percent\n"
    "  --filter N             colour filter number N\n"
    "  --filter-intensity N   filter intensity in percent (default 80)\n"
    "  --hands                hand detection on (with both gesture categories unless --gestures)\n"
    "  --gestures 1|2|3       gesture categories reported: 1, 2 or both (implies --hands)\n"
    "  --params-at-start      pass the message on the command line instead of the pipe\n"
    "\n"
    "Run:\n"
    "  --seconds N            run time before stopping the process (default 5)\n"
    "  --stop-by-close        stop by closing the status pipe instead of a stop message\n"
    "  --out DIR              folder for PNG snapshots (default: current folder)\n"
    "  --snapshot-every MS    also write numbered snapshots every MS milliseconds\n"
    "  --no-snapshot          write no PNG files\n"
    "  --help                 this text\n"
    "\n"
    "Virtual camera:\n"
    "  --register-filters     register both filter modules beside tessan-host before the run\n"
    "  --unregister-filters   unregister both filter modules and exit\n"
    "  --filter-only          run only the virtual camera's side for --seconds (no process);\n"
    "                         \"tessan-invisible\" shows a test card\n"
    "  --no-filter-side       no \"tessan-invisible\", no windows, no state-message port\n"
    "The host keeps the latest picture of the process, scaled to fit 1280x720, in\n"
    "\"tessan-invisible\" (a test card until the first picture), shows the windows\n"
    "\"Tessan\xE8\xA7\x86\xE9\xA2\x91-\xE5\x86\x85\xE5\xAE\xB9\" and \"invisible-for-captrue\", "
    "and prints every camera state\nmessage received on TESSAN_HOST_PORT (default 61500).\n"
    "\n"
    "At the end the latest picture and matte are written to DIR/camera.png and DIR/alpha.png.\n";

// Filled by parse_options. command holds the positional process arguments, and parameters collects
// the effect settings flag by flag. have_parameters records that any effect option was given,
// which decides whether a parameter message goes out at all.
struct Options {
    host::ProcessCommand command;
    std::string program;
    std::string log_file;
    contract::ParameterMessage parameters;
    bool have_parameters = false;
    bool params_at_start = false;
    int seconds = 5;
    bool stop_by_close = false;
    std::string out_dir = ".";
    int snapshot_every_ms = 0;
    bool snapshots = true;
    bool register_filters = false;
    bool unregister_filters = false;
    bool filter_only = false;
    bool filter_side = true;
};

// Accepts only a whole base-10 number within low..high inclusive; 12x, an empty string or an
// out-of-range value fails. An overflowing value comes back from strtol as a long limit, which
// every range used here rejects.
bool parse_int(const char* text, int low, int high, int* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (*end != '\0' || parsed < low || parsed > high) return false;
    *value = static_cast<int>(parsed);
    return true;
}

// 0: run; 1: help shown; 2: bad usage.
int parse_options(int argc, char** argv, Options* options) {
    // The message starts with the run flag. Each effect option ORs in its own flag, so options
    // combine in any order.
    contract::ParameterMessage& p = options->parameters;
    p.flags = contract::kFlagRun;
    // Kept apart and applied after the loop only when --filter was given. So --filter-intensity
    // may come before or after --filter, and alone it has no effect.
    int filter_intensity = 80;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing i, so a value is never read again as an option.
        // At the end of argv it prints an error instead.
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tessan-host: %s needs a value\n", arg.c_str());
                return false;
            }
            *out = argv[++i];
            return true;
        };
        auto number = [&](int low, int high, int* out) {
            const char* text = nullptr;
            if (!value(&text)) return false;
            if (!parse_int(text, low, high, out)) {
                std::fprintf(stderr, "tessan-host: %s wants a number from %d to %d\n", arg.c_str(),
                             low, high);
                return false;
            }
            return true;
        };
        const char* text = nullptr;
        int n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 1;
        } else if (arg == "--program") {
            if (!value(&text)) return 2;
            options->program = text;
        } else if (arg == "--device") {
            if (!value(&text)) return 2;
            options->command.device = text;
        } else if (arg == "--app-path") {
            if (!value(&text)) return 2;
            options->command.app_path = text;
        } else if (arg == "--height") {
            if (!number(1, 100000, &n)) return 2;
            options->command.height = n;
        } else if (arg == "--log") {
            if (!value(&text)) return 2;
            options->log_file = text;
        } else if (arg == "--matting") {
            p.flags |= contract::kFlagMatting;
            options->have_parameters = true;
        } else if (arg == "--beauty") {
            if (!number(0, 127, &n)) return 2;
            p.flags |= contract::kFlagBeauty;
            // One percentage fills all three fields; the 0 to 127 range keeps it inside int8_t.
            p.smooth = p.whiten = p.sharp = static_cast<int8_t>(n);
            options->have_parameters = true;
        } else if (arg == "--reshape") {
            if (!number(0, 127, &n)) return 2;
            p.flags |= contract::kFlagReshape;
            p.eye = p.overall = static_cast<int8_t>(n);
            options->have_parameters = true;
        } else if (arg == "--filter") {
            if (!number(0, 127, &n)) return 2;
            p.flags |= contract::kFlagFilter;
            p.filter_index = static_cast<int8_t>(n);
            options->have_parameters = true;
        } else if (arg == "--filter-intensity") {
            if (!number(0, 127, &filter_intensity)) return 2;
        } else if (arg == "--hands") {
            p.hand |= 1;
            // Keeps categories set by an earlier --gestures: --gestures 1 --hands still reports
            // category 1, while --hands --gestures 1 overrides the 3 set here.
            if (p.categories == 0) p.categories = 3;
            options->have_parameters = true;
        } else if (arg == "--gestures") {
            if (!number(1, 3, &n)) return 2;
            p.hand |= 1;
            p.categories = static_cast<uint8_t>(n);
            options->have_parameters = true;
        } else if (arg == "--params-at-start") {
            options->params_at_start = true;
        } else if (arg == "--seconds") {
            if (!number(0, 86400, &options->seconds)) return 2;
        } else if (arg == "--stop-by-close") {
            options->stop_by_close = true;
        } else if (arg == "--out") {
            if (!value(&text)) return 2;
            options->out_dir = text;
        } else if (arg == "--snapshot-every") {
            if (!number(1, 3600000, &options->snapshot_every_ms)) return 2;
        } else if (arg == "--no-snapshot") {
            options->snapshots = false;
        } else if (arg == "--register-filters") {
            options->register_filters = true;
        } else if (arg == "--unregister-filters") {
            options->unregister_filters = true;
        } else if (arg == "--filter-only") {
            options->filter_only = true;
        } else if (arg == "--no-filter-side") {
            options->filter_side = false;
        } else {
            std::fprintf(stderr, "tessan-host: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    if (p.flags & contract::kFlagFilter) p.filter_intensity = static_cast<int8_t>(filter_intensity);
    // Encoded once after the loop, so it carries every effect option regardless of order.
    // --params-at-start without any effect option puts nothing on the command line.
    if (options->have_parameters && options->params_at_start) {
        options->command.parameters = contract::encode_parameters(p);
    }
    // process_arguments would send a missing device as an empty argument; this case is refused
    // here instead. For example, --height 720 alone exits with 2.
    const bool later =
        options->command.app_path || options->command.height || options->command.parameters;
    if (later && !options->command.device) {
        std::fprintf(stderr,
                     "tessan-host: --device is needed with --app-path, --height or "
                     "--params-at-start (the arguments are positional)\n");
        return 2;
    }
    return 0;
}

// An empty suffix writes DIR/camera.png and DIR/alpha.png, and suffix -0003 writes
// camera-0003.png. A failure is printed but never ends the run.
void snapshot(const host::HostSession& session, const Options& options, const std::string& suffix) {
    if (!options.snapshots) return;
    std::string error;
    const std::string camera = options.out_dir + "/camera" + suffix + ".png";
    const std::string alpha = options.out_dir + "/alpha" + suffix + ".png";
    if (!session.write_pictures(camera, alpha, &error)) {
        std::fprintf(stderr, "tessan-host: no snapshot: %s\n", error.c_str());
    }
}

// Registers (or unregisters) both filter modules, each in a tessan-regsvr process of its own.
bool register_filters(bool unregister) {
    // Each module is tried even after a failure; the result is false if any one failed.
    bool ok = true;
    for (const std::string& module : host::default_filter_modules()) {
        std::string error;
        if (host::register_module(host::default_regsvr_path(), module, unregister, &error)) {
            std::printf("tessan-host: %s %s\n", unregister ? "unregistered" : "registered",
                        module.c_str());
        } else {
            std::fprintf(stderr, "tessan-host: %s\n", error.c_str());
            ok = false;
        }
    }
    return ok;
}

bool start_filter_side(host::FilterSide* side) {
    // The handler is set before start(). Records marked invalid are printed as malformed rather
    // than dropped.
    side->on_state([](const host::StateRecord& state) {
        if (state.valid) {
            std::printf("tessan-host: camera state %d (%s) from filter connection %d\n",
                        state.in_use ? 1 : 0, state.in_use ? "in use" : "released",
                        state.connection);
        } else {
            std::printf("tessan-host: malformed camera state message from filter connection %d\n",
                        state.connection);
        }
    });
    std::string error;
    if (!side->start(host::FilterSideOptions{}, &error)) {
        std::fprintf(stderr, "tessan-host: %s\n", error.c_str());
        return false;
    }
    std::printf("tessan-host: virtual camera side ready, state messages on port %u\n",
                static_cast<unsigned>(side->port()));
    return true;
}

// Puts the process's latest picture, scaled to fit, into "tessan-invisible".
void publish_picture(const host::HostSession& session, host::FilterSide* side) {
    int width = 0, height = 0;
    // Nothing is published until the first status message gives the size; the copy is then handed
    // to publish_scaled.
    if (!session.picture_size(&width, &height)) return;
    const std::vector<uint8_t> picture = session.camera_picture();
    if (!picture.empty()) side->publish_scaled(picture.data(), width, height);
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each line appear as soon as it is printed when stdout is a pipe or
    // file, including lines from the pipes' reader threads.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    // --help ends with 0, bad usage with 2.
    switch (parse_options(argc, argv, &options)) {
        case 1:
            return 0;
        case 2:
            return 2;
        default:
            break;
    }
    // Unregistering exits before anything else runs, with 1 when any module failed.
    if (options.unregister_filters) return register_filters(true) ? 0 : 1;
    if (options.register_filters && !register_filters(false)) return 1;
    host::FilterSide filter_side;
    // --filter-only starts the virtual camera side even together with --no-filter-side.
    if ((options.filter_side || options.filter_only) && !start_filter_side(&filter_side)) return 2;
    if (options.filter_only) {
        // No process is started. The sleep is at most 86,400,000 ms, which fits in int.
        platform::sleep_ms(options.seconds * 1000);
        return 0;
    }

    // The folder is needed only when snapshots are written.
    if (options.snapshots && !platform::is_directory(options.out_dir) &&
        !platform::make_dir(options.out_dir)) {
        std::fprintf(stderr, "tessan-host: cannot create %s\n", options.out_dir.c_str());
        return 2;
    }

    host::HostSession session;
    // Installed before start(); they print from the reader threads.
    session.on_status([](const contract::PipeMessage& message) {
        std::printf("%s\n", host::describe_status(message).c_str());
    });
    session.on_gesture([](const contract::PipeMessage& message) {
        std::printf("%s\n", host::describe_gesture(message).c_str());
    });

    // Left at its defaults, the session creates both pipes and both full-size sections.
    host::SessionOptions session_options;
    session_options.program = options.program;
    session_options.arguments = host::process_arguments(options.command);
    session_options.output_file = options.log_file;
    std::string error;
    if (!session.start(session_options, &error)) {
        std::fprintf(stderr, "tessan-host: %s\n", error.c_str());
        return 2;
    }
    std::printf("tessan-host: started %s\n",
                (options.program.empty() ? host::default_process_path() : options.program).c_str());

    // The run time counts from after the start, so time spent connecting is part of it.
    const int64_t start = platform::now_ms();
    const int64_t stop_at = start + static_cast<int64_t>(options.seconds) * 1000;
    int exit_code = 0;
    // A zero-timeout poll; once the process has ended it keeps returning true with the cached exit
    // code.
    auto ended = [&] { return session.wait_exit(0, &exit_code); };

    // The connect wait exceeds the run time by 30 s, e.g. 35,000 ms for the default 5 seconds.
    // connect() also returns early if the process exits.
    if (!session.connect(static_cast<int>(options.seconds) * 1000 + 30000)) {
        // After a failed connect the process gets 5 s to exit by itself before it is killed, and
        // its exit code becomes the host's.
        session.wait_exit(5000, &exit_code);
        if (!ended()) {
            std::fprintf(stderr, "tessan-host: the process did not connect; stopping it\n");
            session.kill();
            session.wait_exit(-1, &exit_code);
        }
        std::printf("tessan-host: process exit code %d\n", exit_code);
        return exit_code;
    }

    // Already true when there is nothing to send or the message went on the command line.
    bool parameters_sent = !options.have_parameters || options.params_at_start;
    // -1 turns numbered snapshots off.
    int64_t next_snapshot = options.snapshot_every_ms > 0 ? start + options.snapshot_every_ms : -1;
    int snapshot_number = 0;
    // Publishing is due at once, on the first pass of the loop.
    int64_t next_publish = start;
    // Once a second: how many new pictures and mattes the process wrote (sampled every 10 ms,
    // which sees every picture of a camera up to about 50 frames per second).
    uint64_t last_camera = 0, last_alpha = 0;
    int camera_updates = 0, alpha_updates = 0;
    int64_t next_rate = start + 1000;
    while (!ended() && platform::now_ms() < stop_at) {
        const uint64_t camera = session.camera_fingerprint();
        const uint64_t alpha = session.alpha_fingerprint();
        // A changed fingerprint counts as one new picture. The first non-zero fingerprint also
        // counts, since the last values start at 0.
        camera_updates += camera != last_camera;
        alpha_updates += alpha != last_alpha;
        last_camera = camera;
        last_alpha = alpha;
        if (platform::now_ms() >= next_rate) {
            std::printf("tessan-host: %d new camera pictures/s, %d new mattes/s\n", camera_updates,
                        alpha_updates);
            camera_updates = alpha_updates = 0;
            // Advancing by 1000 rather than from the current time keeps the reports on a fixed
            // one-second grid.
            next_rate += 1000;
        }
        if (options.filter_side && platform::now_ms() >= next_publish) {
            publish_picture(session, &filter_side);
            // 33 ms gives about 30 published pictures per second.
            next_publish += 33;
        }
        // The first status message is taken as the sign that the camera is open. A zero timeout
        // only checks, so the loop never blocks here, and the message is sent once.
        if (!parameters_sent && session.wait_status_messages(1, 0)) {
            session.send_parameters(options.parameters);
            parameters_sent = true;
        }
        if (next_snapshot >= 0 && platform::now_ms() >= next_snapshot) {
            char suffix[16];
            // Suffixes run -0000, -0001 and onward, so the files sort in order.
            std::snprintf(suffix, sizeof suffix, "-%04d", snapshot_number++);
            snapshot(session, options, suffix);
            next_snapshot += options.snapshot_every_ms;
        }
        platform::sleep_ms(10);
    }

    // The process still runs at the deadline. The final snapshot is taken while it still writes
    // pictures, and then it is asked to stop.
    if (!ended()) {
        snapshot(session, options, "");
        if (options.stop_by_close) {
            std::printf("tessan-host: closing the status pipe\n");
            session.close_status_pipe();
        } else {
            std::printf("tessan-host: sending the stop message\n");
            contract::ParameterMessage stop = options.parameters;
            // A message with every flag cleared, the run flag included, serves as the stop
            // message; the other fields keep their values.
            stop.flags = 0;
            session.send_parameters(stop);
        }
        // Ten seconds of grace, then a kill and an unbounded wait so the exit code is collected.
        if (!session.wait_exit(10000, &exit_code)) {
            std::fprintf(stderr, "tessan-host: the process did not stop; killing it\n");
            session.kill();
            session.wait_exit(-1, &exit_code);
        }
    } else {
        // Also taken when the process ended by itself, because the host's sections still hold the
        // last picture it wrote.
        snapshot(session, options, "");
    }
    std::printf("tessan-host: process exit code %d\n", exit_code);
    // The process's exit code becomes the host's.
    return exit_code;
}
