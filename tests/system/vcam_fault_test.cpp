// Faults around the virtual camera as its clients and the host meet them: the placeholder file
// missing, the host's windows shown while nothing listens on its port, a registry that cannot be
// written, and several clients at once in one process and in two. The clients are processes of
// their own (the module's watcher lives as long as the process that loaded it); they report
// what they received and what they held.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"
#include "tests/system/system_fixture.h"
#include "tools/host/host_filter_side.h"

namespace tessan::system_test {
namespace {

namespace fs = std::filesystem;

// A uniform host picture; the client receives it as B,G,R.
constexpr uint8_t kHostRed = 200, kHostGreen = 60, kHostBlue = 120;

std::vector<uint8_t> uniform_host_picture() {
    std::vector<uint8_t> rgba(contract::kInvisibleSize);
    for (size_t k = 0; k < rgba.size(); k += 4) {
        rgba[k] = kHostRed, rgba[k + 1] = kHostGreen, rgba[k + 2] = kHostBlue, rgba[k + 3] = 255;
    }
    return rgba;
}

std::string module_dir() {
    return fs::path(TESSAN_VCAM_MODULE_64).parent_path().string();
}

// The placeholder as a 1280 x 720 sample shows it: decoded, converted to RGB24 bicubically,
// rows turned over (bytes R,G,B).
std::vector<uint8_t> placeholder_sample() {
    const std::string file = module_dir() + "/noconnection.png";
    AVFormatContext* input = nullptr;
    std::vector<uint8_t> sample;
    if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) return sample;
    avformat_find_stream_info(input, nullptr);
    const AVCodec* codec = avcodec_find_decoder(input->streams[0]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, input->streams[0]->codecpar);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(decoder, codec, nullptr) >= 0 && av_read_frame(input, packet) >= 0 &&
        avcodec_send_packet(decoder, packet) >= 0 && avcodec_receive_frame(decoder, frame) >= 0) {
        const int w = 1280, h = 720;
        std::vector<uint8_t> rgb(size_t{w} * h * 3);
        SwsContext* scaler =
            sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                           w, h, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        const int dst_stride[4] = {w * 3, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
        sws_freeContext(scaler);
        sample.resize(rgb.size());
        const size_t row = size_t{w} * 3;
        for (int y = 0; y < h; ++y) std::memcpy(&sample[(h - 1 - y) * row], &rgb[y * row], row);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return sample;
}

std::vector<uint8_t> bytes_of(const std::string& file) {
    const std::string text = read_file(file);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Every byte of a 24-bit picture within `tolerance` of the pixel b,g,r.
bool uniform(const std::vector<uint8_t>& dib, int b, int g, int r, int tolerance) {
    if (dib.empty() || dib.size() % 3 != 0) return false;
    for (size_t k = 0; k < dib.size(); k += 3) {
        if (std::abs(dib[k] - b) > tolerance || std::abs(dib[k + 1] - g) > tolerance ||
            std::abs(dib[k + 2] - r) > tolerance)
            return false;
    }
    return true;
}

// Lets the clients waiting for `go` open their cameras once `host` has heard `watchers` more
// modules' watchers report twice each since it had heard `heard` messages.
void open_after_watcher_reported(const host::FilterSide& host, size_t heard, size_t watchers,
                                 const std::string& go) {
    EXPECT_TRUE(host.wait_states(heard + 2 * watchers, 20000)) << "the watcher did not report";
    write_file(go, "");
}

class VCamFaults : public SystemTest {
  protected:
    // Registers modules through tessan-regsvr in a process of its own.
    void register_modules(const std::vector<std::string>& modules) {
        for (const std::string& module : modules) {
            std::string error;
            ASSERT_TRUE(host::register_module(TESSAN_REGSVR, module, false, &error)) << error;
        }
    }

    // Runs the test client with `args` (and --out DIR); returns its exit code and its report.
    // With `host`, the client loads the module first and opens its cameras only once the host
    // has heard the module's watcher twice.
    int run_client(const std::string& out, std::vector<std::string> args,
                   std::vector<ReportLine>* report, int64_t* elapsed_ms = nullptr,
                   const host::FilterSide* host = nullptr) {
        fs::create_directories(out);
        args.insert(args.begin(), {"--out", out});
        if (host) args.insert(args.end(), {"--open-after", out + "/open-cameras"});
        const size_t heard = host ? host->states().size() : 0;
        platform::ChildProcess client;
        const int64_t started = platform::now_ms();
        if (!client.start(TESSAN_VCAM_FAULT_CLIENT, args, {}, out + "/console.txt")) return -2000;
        if (host) open_after_watcher_reported(*host, heard, 1, out + "/open-cameras");
        int code = 0;
        if (!client.wait(60000, &code)) return -1000;
        if (elapsed_ms) *elapsed_ms = platform::now_ms() - started;
        *report = read_report(out + "/report.txt");
        return code;
    }
};

// The client process held as much after its second round as after its first: nothing piles up
// per opening of the camera.
void expect_stable(const std::vector<ReportLine>& report) {
    const ReportLine first = find_line(report, "held", "round1");
    const ReportLine second = find_line(report, "held", "round2");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    for (const char* what : {"fds", "sockets", "threads"}) {
        EXPECT_EQ(number(second, what), number(first, what)) << what << " grew in the client";
    }
}

// After the runtime was asked to unload unused modules, the module is still there (its watcher
// runs its code for the life of the process) and nothing else changed.
void expect_module_kept(const std::vector<ReportLine>& report) {
    const ReportLine round = find_line(report, "held", "round2");
    const ReportLine freed = find_line(report, "held", "freed");
    ASSERT_FALSE(freed.empty());
    EXPECT_EQ(number(freed, "modules"), 1);
    for (const char* what : {"fds", "sockets", "threads"})
        EXPECT_EQ(number(freed, what), number(round, what)) << what;
}

// The report line of client `index` in round `round`.
ReportLine client_line(const std::vector<ReportLine>& report, int index, int round) {
    for (const ReportLine& line : report) {
        auto c = line.find("client"), r = line.find("round");
        if (c != line.end() && r != line.end() && c->second == std::to_string(index) &&
            r->second == std::to_string(round))
            return line;
    }
    return {};
}

// The records the placeholder's decoding writes, by line field.
const std::map<unsigned, std::string> kPlaceholderRecords = {
    {321, "getTessanPngInFrame avformat_open_input fail!"},
    {326, "getTessanPngInFrame avformat_find_stream_info fail!"},
    {346, "getTessanPngInFrame can not find decoder!"},
    {356, "getTessanPngInFrame Cannot open video decoder!"},
    {386, "Error sending a packet for decoding!"},
    {405, "Error during decoding!"},
};

TEST_F(VCamFaults, PlaceholderMissingOrBrokenLogsOnceAndStreamsGrey) {
    const std::string png = read_file(module_dir() + "/noconnection.png");
    ASSERT_GT(png.size(), 400u);
    struct Case {
        const char* name;
        std::string module;
        std::optional<std::string> placeholder;  // nullopt: no file
        unsigned line;                           // the one record's line field
    } cases[] = {
        {"64-bit build, file missing", TESSAN_VCAM_MODULE_64, std::nullopt, 321},
        {"32-bit build, file missing", TESSAN_VCAM_MODULE_32, std::nullopt, 321},
        {"not a picture", TESSAN_VCAM_MODULE_64, std::string("no picture here\n"), 386},
        {"cut short", TESSAN_VCAM_MODULE_64, png.substr(0, 300), 386},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(index++);
        // The module alone in a folder of its own, beside the runtime it loads with.
        const std::string folder = path("module-" + n);
        fs::create_directories(folder);
        const std::string module = folder + "/" + fs::path(c.module).filename().string();
        fs::copy_file(c.module, module);
        fs::create_symlink(TESSAN_DSHOW_LIBRARY,
                           folder + "/" + fs::path(TESSAN_DSHOW_LIBRARY).filename().string());
        if (c.placeholder) write_file(folder + "/noconnection.png", *c.placeholder);

        // Registration loads the module too; its records go elsewhere so that the client's
        // stand alone.
        setenv("TESSAN_REGISTRY_DIR", path("registry-" + n).c_str(), 1);
        setenv("TESSAN_LOG_DIR", path("register-log-" + n).c_str(), 1);
        register_modules({module});
        if (HasFatalFailure()) return;
        const std::string logs = path("log-" + n);
        setenv("TESSAN_LOG_DIR", logs.c_str(), 1);

        std::vector<ReportLine> report;
        const std::string out = path("out-" + n);
        ASSERT_EQ(run_client(out,
                             {"--client", "1280x720", "--client", "720x405", "--frames", "5",
                              "--rounds", "2", "--unpaced"},
                             &report),
                  0)
            << read_file(out + "/console.txt");
        for (int client = 0; client < 2; ++client) {
            const ReportLine line = client_line(report, client, 2);
            const long w = client == 0 ? 1280 : 720, h = client == 0 ? 720 : 405;
            EXPECT_EQ(number(line, "ok"), 1) << client;
            EXPECT_EQ(number(line, "frames"), 5) << client;
            EXPECT_EQ(number(line, "width"), w) << client;
            EXPECT_EQ(number(line, "height"), h) << client;
            EXPECT_EQ(number(line, "length_min"), w * h * 3) << client;
            EXPECT_EQ(number(line, "length_max"), w * h * 3) << client;
            const std::vector<uint8_t> sample =
                bytes_of(out + "/client-" + std::to_string(client) + ".dib");
            ASSERT_EQ(sample.size(), static_cast<size_t>(w * h * 3)) << client;
            EXPECT_TRUE(uniform(sample, sample[0], sample[0], sample[0], 0))
                << client << ": not a uniform grey";
        }
        expect_stable(report);

        // (The pin's own records of formats refused while connecting are not counted.)
        std::vector<LogRecord> records;
        for (const LogRecord& r : read_records(logs + "/vr_camera_error_log.log"))
            if (r.function == "VCamOperation::getTessanPngInFrame") records.push_back(r);
        ASSERT_EQ(records.size(), 1u) << read_file(logs + "/vr_camera_error_log.log");
        EXPECT_EQ(records[0].line, c.line);
        EXPECT_EQ(records[0].message, kPlaceholderRecords.at(c.line));
    }
}

TEST_F(VCamFaults, HostWindowsWithoutAListenerGivePlaceholderAndLeaveNoSocket) {
    register_modules({TESSAN_VCAM_MODULE_32, TESSAN_VCAM_MODULE_64});
    if (HasFatalFailure()) return;
    host::FilterSide side;
    host::FilterSideOptions options;
    options.listen = false;  // the port chosen for this test stays closed
    std::string error;
    ASSERT_TRUE(side.start(options, &error)) << error;
    ASSERT_TRUE(side.publish(uniform_host_picture()));

    std::vector<ReportLine> report;
    int64_t elapsed = 0;
    const std::string out = path("out");
    ASSERT_EQ(
        run_client(out,
                   {"--client", "1280x720", "--frames", "45", "--rounds", "2", "--free-libraries"},
                   &report, &elapsed),
        0)
        << read_file(out + "/console.txt");
    const std::string console = read_file(out + "/console.txt");

    const ReportLine line = client_line(report, 0, 2);
    EXPECT_EQ(number(line, "frames"), 45);
    const std::vector<uint8_t> expected = placeholder_sample();
    ASSERT_EQ(expected.size(), 2764800u);
    EXPECT_TRUE(bytes_of(out + "/client-0.dib") == expected) << "not the placeholder";

    // One attempt per poll of the windows (every 300 ms), none of them leaving a socket.
    const int attempts = count_of(console, "connect() called failed! The error code is: ");
    EXPECT_GE(attempts, static_cast<int>(elapsed / 300 / 3)) << console;
    EXPECT_LE(attempts, static_cast<int>(elapsed / 300 + 4)) << console;
    const ReportLine sampled = find_line(report, "sampled", "1");
    EXPECT_GT(number(sampled, "samples"), 10);
    // A lookup or an attempt in flight may be seen; sockets that stay would add up.
    EXPECT_LE(number(sampled, "sockets_max"), 2);
    for (const char* held : {"start", "round1", "round2", "freed"})
        EXPECT_EQ(number(find_line(report, "held", held), "sockets"), 0) << held;
    expect_stable(report);
    expect_module_kept(report);
    EXPECT_EQ(side.connections(), 0);
}

TEST_F(VCamFaults, HostPictureMissingOrShortNeverFaultsTheClient) {
    register_modules({TESSAN_VCAM_MODULE_32, TESSAN_VCAM_MODULE_64});
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        std::optional<size_t> size;  // of "tessan-invisible"; nullopt: none
    } cases[] = {
        {"section missing", std::nullopt},
        {"section of 100 bytes", 100},
        {"section one byte short", contract::kInvisibleSize - 1},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is there (windows, port) but its picture cannot be read whole.
        host::FilterSide side;
        host::FilterSideOptions options;
        options.section = false;
        std::string error;
        ASSERT_TRUE(side.start(options, &error)) << error;
        if (c.size) {
            int code = 0;
            platform::ShmHandle section =
                platform::shm_create(contract::kInvisibleSection, *c.size, &code);
            ASSERT_TRUE(section.valid()) << code;
            platform::shm_close(section);
        }
        struct Remove {
            ~Remove() { platform::shm_remove(contract::kInvisibleSection); }
        } remove;

        std::vector<ReportLine> report;
        const std::string out = path("out-" + std::to_string(index++));
        ASSERT_EQ(
            run_client(
                out, {"--client", "1280x720", "--client", "720x405", "--frames", "15", "--unpaced"},
                &report, nullptr, &side),
            0)
            << read_file(out + "/console.txt");
        for (int client = 0; client < 2; ++client) {
            const ReportLine line = client_line(report, client, 1);
            const long w = client == 0 ? 1280 : 720, h = client == 0 ? 720 : 405;
            EXPECT_EQ(number(line, "frames"), 15) << client;
            EXPECT_EQ(number(line, "length_min"), w * h * 3) << client;
            EXPECT_EQ(number(line, "length_max"), w * h * 3) << client;
        }
        // The host heard the camera in use: the samples above were taken on the host's path.
        EXPECT_TRUE(side.wait_states(3, 5000));
    }
}

TEST_F(VCamFaults, HostRestartWhileAClientStreams) {
    register_modules({TESSAN_VCAM_MODULE_32, TESSAN_VCAM_MODULE_64});
    if (HasFatalFailure()) return;
    auto first = std::make_unique<host::FilterSide>();
    std::string error;
    ASSERT_TRUE(first->start(host::FilterSideOptions{}, &error)) << error;
    ASSERT_TRUE(first->publish(uniform_host_picture()));

    const std::string out = path("out");
    fs::create_directories(out);
    platform::ChildProcess client;
    ASSERT_TRUE(client.start(TESSAN_VCAM_FAULT_CLIENT,
                             {"--out", out, "--client", "1280x720", "--frames", "120",
                              "--dump-index", "110", "--open-after", out + "/open-cameras"},
                             {}, out + "/console.txt"));
    open_after_watcher_reported(*first, 0, 1, out + "/open-cameras");
    // The pin's message: the camera is open and the link stands.
    ASSERT_TRUE(first->wait_states(3, 20000)) << read_file(out + "/console.txt");

    // The host goes (its windows, picture, port and the connection with it) and comes back
    // with another picture. The client's later messages meet a dead connection, which the
    // module keeps and never replaces.
    first->stop();
    first.reset();
    // The module's watcher has seen the host go once the client shows the placeholder.
    const std::vector<uint8_t> card = placeholder_sample();
    ASSERT_GE(card.size(), 3u);
    const std::string card_line = " first=" + std::to_string(card[0]) + "," +
                                  std::to_string(card[1]) + "," + std::to_string(card[2]) + "\n";
    ASSERT_TRUE(
        wait_until([&] { return contains(read_file(out + "/console.txt"), card_line); }, 20000))
        << read_file(out + "/console.txt");
    host::FilterSide second;
    ASSERT_TRUE(second.start(host::FilterSideOptions{}, &error)) << error;
    std::vector<uint8_t> other(contract::kInvisibleSize, 255);
    for (size_t k = 0; k < other.size(); k += 4) other[k] = 30, other[k + 1] = 160;
    ASSERT_TRUE(second.publish(other));

    int code = -1;
    ASSERT_TRUE(client.wait(60000, &code)) << read_file(out + "/console.txt");
    EXPECT_EQ(code, 0) << read_file(out + "/console.txt");
    const std::vector<ReportLine> report = read_report(out + "/report.txt");
    EXPECT_EQ(number(client_line(report, 0, 1), "frames"), 120);
    EXPECT_TRUE(uniform(bytes_of(out + "/client-0.dib"), 255, 160, 30, 2))
        << "not the restarted host's picture";
    EXPECT_EQ(second.connections(), 0);
}

// Runs tessan-regsvr as user nobody (root ignores permission bits) and returns its exit code
// with its output in *output.
int register_as_nobody(const std::string& module, bool unregister, const std::string& log_file,
                       std::string* output) {
    std::vector<std::string> words = {TESSAN_REGSVR};
    if (unregister) words.push_back("-u");
    words.push_back(module);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int out = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return -3000;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out);
        return -3000;
    }
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(91);
    }
    close(out);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    *output = read_file(log_file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every folder and file under `root` with the content of every file.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> result;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = fs::relative(it->path(), root).string();
        result[name] = it->is_directory() ? std::string("<folder>") : read_file(it->path());
    }
    return result;
}

void make_read_only(const std::string& root) {
    for (auto& entry : fs::recursive_directory_iterator(root)) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0555) : fs::perms(0444));
    }
    fs::permissions(root, fs::perms(0555));
}

TEST_F(VCamFaults, ReadOnlyRegistryGivesAccessDeniedAndChangesNothing) {
    struct Case {
        const char* name;
        bool registered_before;
        bool unregister;
    } cases[] = {
        {"register into an empty read-only registry", false, false},
        {"register again into a read-only registry", true, false},
        {"unregister from a read-only registry", true, true},
    };
    // The module's records are written by user nobody as well.
    fs::permissions(log_dir(), fs::perms(0777));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string registry = path("registry-" + std::to_string(index++));
        fs::create_directories(registry);
        setenv("TESSAN_REGISTRY_DIR", registry.c_str(), 1);
        if (c.registered_before) register_modules({TESSAN_VCAM_MODULE_64});
        if (HasFatalFailure()) return;
        const std::map<std::string, std::string> before = tree(registry);
        make_read_only(registry);

        std::string output;
        const int code =
            register_as_nobody(TESSAN_VCAM_MODULE_64, c.unregister, path("regsvr.txt"), &output);
        ASSERT_NE(code, 90) << "cannot become user nobody";
        EXPECT_EQ(code, 1) << output;
        EXPECT_TRUE(contains(
            output, std::string(c.unregister ? "DllUnregisterServer" : "DllRegisterServer") +
                        " of " + TESSAN_VCAM_MODULE_64 + " failed with 0x80070005"))
            << output;
        EXPECT_TRUE(tree(registry) == before) << "the registry changed";
    }
}

TEST_F(VCamFaults, TwoClientsInOneProcessBothStreamTheHostPicture) {
    register_modules({TESSAN_VCAM_MODULE_32, TESSAN_VCAM_MODULE_64});
    if (HasFatalFailure()) return;
    host::FilterSide side;
    std::string error;
    ASSERT_TRUE(side.start(host::FilterSideOptions{}, &error)) << error;
    ASSERT_TRUE(side.publish(uniform_host_picture()));

    // Two graphs with a filter each, from the one module of the process, streaming at once at
    // two sizes. The sample looked at comes halfway, while both cameras are still in use (the
    // camera's in-use state is one per process).
    std::vector<ReportLine> report;
    const std::string out = path("out");
    ASSERT_EQ(run_client(out,
                         {"--client", "1280x720", "--client", "720x405", "--frames", "60",
                          "--dump-index", "30", "--rounds", "2", "--free-libraries"},
                         &report, nullptr, &side),
              0)
        << read_file(out + "/console.txt");
    for (int round = 1; round <= 2; ++round) {
        for (int client = 0; client < 2; ++client) {
            SCOPED_TRACE("round " + std::to_string(round) + " client " + std::to_string(client));
            const ReportLine line = client_line(report, client, round);
            const long w = client == 0 ? 1280 : 720, h = client == 0 ? 720 : 405;
            EXPECT_EQ(number(line, "ok"), 1);
            EXPECT_EQ(number(line, "frames"), 60);
            EXPECT_EQ(number(line, "width"), w);
            EXPECT_EQ(number(line, "height"), h);
            EXPECT_EQ(number(line, "length_min"), w * h * 3);
            EXPECT_EQ(number(line, "length_max"), w * h * 3);
            EXPECT_EQ(line.count("first") ? line.at("first") : "",
                      std::to_string(kHostBlue) + "," + std::to_string(kHostGreen) + "," +
                          std::to_string(kHostRed));
            EXPECT_LE(number(line, "spread", 1000), 2);
        }
    }
    for (int client = 0; client < 2; ++client) {
        EXPECT_TRUE(uniform(bytes_of(out + "/client-" + std::to_string(client) + ".dib"), kHostBlue,
                            kHostGreen, kHostRed, 2))
            << client;
    }
    expect_stable(report);
    expect_module_kept(report);

    // One connection for the process; the camera in use, and released at the end.
    ASSERT_TRUE(wait_until(
        [&] {
            const std::vector<host::StateRecord> states = side.states();
            return !states.empty() && !states.back().in_use;
        },
        5000));
    EXPECT_EQ(side.connections(), 1);
    int in_use = 0;
    for (const host::StateRecord& s : side.states()) {
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.connection, 1);
        in_use += s.in_use ? 1 : 0;
    }
    EXPECT_GE(in_use, 2);
}

TEST_F(VCamFaults, TwoClientProcessesAtOnceBothReceiveTheHostPicture) {
    register_modules({TESSAN_VCAM_MODULE_32, TESSAN_VCAM_MODULE_64});
    if (HasFatalFailure()) return;
    host::FilterSide side;
    std::string error;
    ASSERT_TRUE(side.start(host::FilterSideOptions{}, &error)) << error;
    ASSERT_TRUE(side.publish(uniform_host_picture()));
    {
        platform::ChildProcess clients[2];
        for (int i = 0; i < 2; ++i) {
            const std::string out = path("out-" + std::to_string(i));
            fs::create_directories(out);
            ASSERT_TRUE(clients[i].start(TESSAN_VCAM_CLIENT,
                                         {"--frames", "45", "--png-every", "44", "--raw", "--out",
                                          out, "--open-after", path("open-cameras")},
                                         {}, out + "/console.txt"));
        }
        open_after_watcher_reported(side, 0, 2, path("open-cameras"));
        for (int i = 0; i < 2; ++i) {
            int code = -1;
            const std::string out = path("out-" + std::to_string(i));
            ASSERT_TRUE(clients[i].wait(60000, &code)) << read_file(out + "/console.txt");
            EXPECT_EQ(code, 0) << read_file(out + "/console.txt");
            const std::vector<uint8_t> sample = bytes_of(out + "/frame-00044.dib");
            EXPECT_EQ(sample.size(), 2764800u) << i;
            EXPECT_TRUE(uniform(sample, kHostBlue, kHostGreen, kHostRed, 2))
                << i << ": not the host picture";
        }
    }
    // Each process has its own connection; each told the host that its camera was in use.
    ASSERT_TRUE(wait_until([&] { return side.connections() == 2; }, 5000));
    bool in_use[3] = {false, false, false};
    for (const host::StateRecord& s : side.states()) {
        EXPECT_TRUE(s.valid);
        if (s.connection >= 1 && s.connection <= 2 && s.in_use) in_use[s.connection] = true;
    }
    EXPECT_TRUE(in_use[1]);
    EXPECT_TRUE(in_use[2]);
}

}  // namespace
}  // namespace tessan::system_test
