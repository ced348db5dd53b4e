// Faults around TessanProcess as a host meets them: the host dies or lets go of its pipe, its
// sections are missing or too small, the camera stops, the graphics library cannot be loaded.
// Each row checks the documented outcome, and the fixture checks that the host's own process
// (this one) got back every descriptor and thread and that no section is left.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"
#include "tests/system/system_fixture.h"
#include "tools/host/host_session.h"

namespace tessan::system_test {
namespace {

constexpr int kWidth = 640, kHeight = 480;  // the output size of "Cam:640x480" at height 480
constexpr int kKilledBySigkill = 128 + 9;
constexpr int kKilledBySigbus = 128 + 7;

class ProcessFaults : public SystemTest {
  protected:
    std::string console_file() const { return path("console.txt"); }
    std::string console() const { return read_file(console_file()); }

    host::SessionOptions options() const {
        host::SessionOptions o;
        o.program = TESSAN_PROCESS_PATH;
        o.arguments = {"video=Cam", "", "480"};
        o.output_file = console_file();
        return o;
    }
};

// Removes the host's sections when a test ends early, whoever created them.
struct SectionCleanup {
    ~SectionCleanup() {
        platform::shm_remove(contract::kCameraSection);
        platform::shm_remove(contract::kAlphaSection);
    }
};

// True once the process has written a picture into "tessan-camera": the converter gives every
// pixel an alpha of 255, and the section starts out zeroed.
bool picture_written() {
    int error = 0;
    platform::ShmHandle section =
        platform::shm_open_existing(contract::kCameraSection, platform::ShmAccess::Read, &error);
    if (!section.valid()) return false;
    const size_t size = size_t{kWidth} * kHeight * 4;
    bool written = false;
    if (void* view = platform::shm_map(section, platform::ShmAccess::Read, 0, size, &error)) {
        const uint8_t* bytes = static_cast<const uint8_t*>(view);
        written = bytes[3] == 255 && bytes[size - 1] == 255;
        platform::shm_unmap(view, size);
    }
    platform::shm_close(section);
    return written;
}

contract::ParameterMessage stop_message() {
    contract::ParameterMessage stop;
    stop.flags = 0;
    return stop;
}

TEST_F(ProcessFaults, HostKilledMidStreamEndsTheProcessWithZero) {
    struct Case {
        const char* name;
        std::vector<std::string> host_arguments;
        const char* killed_after;  // the host's line after which it is killed
    } cases[] = {
        {"while the process streams", {"60"}, nullptr},
        // The process's matting status then meets a broken pipe.
        {"right after switching matting on", {"--matting", "60"}, "sent\n"},
    };
    set_cameras("Cam:640x480");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(index++);
        const std::string logs = path("log-" + n), host_out = path("host-" + n + ".txt");
        setenv("TESSAN_LOG_DIR", logs.c_str(), 1);
        SectionCleanup cleanup;
        {
            platform::ChildProcess dying_host;
            ASSERT_TRUE(dying_host.start(TESSAN_DYING_HOST, c.host_arguments, {}, host_out));
            ASSERT_TRUE(wait_until([&] { return contains(read_file(host_out), "ready\n"); }, 20000))
                << read_file(host_out);

            platform::ChildProcess process;
            ASSERT_TRUE(
                process.start(TESSAN_PROCESS_PATH, {"video=Cam", "", "480"}, {}, console_file()));
            ASSERT_TRUE(wait_until([&] { return contains(read_file(host_out), "status "); }, 30000))
                << read_file(host_out) << console();
            ASSERT_TRUE(wait_until(picture_written, 20000)) << console();
            if (c.killed_after) {
                ASSERT_TRUE(wait_until(
                    [&] { return contains(read_file(host_out), c.killed_after); }, 20000))
                    << read_file(host_out);
            }

            dying_host.kill_now();
            int host_code = 0;
            ASSERT_TRUE(dying_host.wait(10000, &host_code));
            EXPECT_EQ(host_code, kKilledBySigkill) << read_file(host_out);

            int code = 1;
            ASSERT_TRUE(process.wait(20000, &code))
                << "TessanProcess still runs after its host died\n"
                << console();
            EXPECT_EQ(code, 0) << console();
        }
        EXPECT_TRUE(contains(read_file(logs + "/process_error_log.log"),
                             "\tReceiveThreadFunction\tReadFile pipe failed."))
            << console();
        EXPECT_TRUE(contains(console(), "ReadFile pipe failed. GLE=")) << console();

        // The dead host's two sections are all there is: the process made none of its own.
        std::vector<std::string> left = sections();
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{name_space() + ".tessan-alpha",
                                                  name_space() + ".tessan-camera"}));

        // What the dead host left (its pipes' socket files, its sections) does not keep the
        // next host from starting in the same place, nor the next process from streaming.
        host::HostSession next;
        std::string error;
        ASSERT_TRUE(next.start(options(), &error)) << error;
        ASSERT_TRUE(next.connect(20000)) << console();
        ASSERT_TRUE(next.wait_status_messages(1, 20000)) << console();
        EXPECT_EQ(next.status_messages().front(), contract::encode_camera_open(kWidth, kHeight));
        ASSERT_TRUE(next.send_parameters(stop_message()));
        int code = 1;
        ASSERT_TRUE(next.wait_exit(20000, &code)) << "TessanProcess still runs\n" << console();
        EXPECT_EQ(code, 0) << console();
    }
}

TEST_F(ProcessFaults, StatusPipeClosedEndsTheProcessWithZero) {
    struct Case {
        const char* name;
        bool matting_first;
    } cases[] = {
        {"while the process streams", false},
        // The process's matting status then meets a closed pipe.
        {"right after switching matting on", true},
    };
    set_cameras("Cam:640x480");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logs = path("log-" + std::to_string(index++));
        setenv("TESSAN_LOG_DIR", logs.c_str(), 1);
        {
            host::HostSession session;
            std::string error;
            ASSERT_TRUE(session.start(options(), &error)) << error;
            ASSERT_TRUE(session.connect(20000)) << console();
            ASSERT_TRUE(session.wait_status_messages(1, 20000)) << console();
            ASSERT_TRUE(wait_until(picture_written, 20000)) << console();
            if (c.matting_first) {
                contract::ParameterMessage matting;
                matting.flags = contract::kFlagRun | contract::kFlagMatting;
                ASSERT_TRUE(session.send_parameters(matting));
            }
            session.close_status_pipe();
            int code = 1;
            ASSERT_TRUE(session.wait_exit(20000, &code)) << "TessanProcess still runs\n"
                                                         << console();
            EXPECT_EQ(code, 0) << console();
        }
        EXPECT_TRUE(contains(read_file(logs + "/process_error_log.log"),
                             "\tReceiveThreadFunction\tReadFile pipe failed."))
            << console();
    }
}

TEST_F(ProcessFaults, MissingOrSmallSectionEndsWithZeroAndNeverFaults) {
    const size_t camera = size_t{kWidth} * kHeight * 4, alpha = size_t{kWidth} * kHeight;
    struct Case {
        const char* name;
        std::optional<size_t> camera_size, alpha_size;
        const char* failure;
    } cases[] = {
        {"camera missing", std::nullopt, alpha,
         "tessan-camera : Failed to apply for shared memory"},
        {"camera empty", 0, alpha, "tessan-camera : Failed to apply for shared memory"},
        {"camera one byte short", camera - 1, alpha,
         "tessan-camera : Failed to apply for shared memory"},
        {"alpha missing", camera, std::nullopt, "tessan-alpha : Failed to apply for shared memory"},
        {"alpha empty", camera, 0, "tessan-alpha : Failed to apply for shared memory"},
        {"alpha one byte short", camera, alpha - 1,
         "tessan-alpha : Failed to apply for shared memory"},
    };
    set_cameras("Cam:640x480");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records and console of each case apart.
        const std::string logs = path("log-" + std::to_string(index++));
        setenv("TESSAN_LOG_DIR", logs.c_str(), 1);
        {
            host::HostSession session;
            host::SessionOptions o = options();
            o.camera_section = c.camera_size;
            o.alpha_section = c.alpha_size;
            std::string error;
            ASSERT_TRUE(session.start(o, &error)) << error;
            ASSERT_TRUE(session.connect(20000)) << console();
            int code = 1;
            ASSERT_TRUE(session.wait_exit(20000, &code)) << "TessanProcess still runs\n"
                                                         << console();
            EXPECT_NE(code, kKilledBySigbus) << console();
            EXPECT_EQ(code, 0) << console();
        }
        const std::string errors = read_file(logs + "/process_error_log.log");
        EXPECT_TRUE(contains(errors, std::string("\tffm_send_camera_frame\t") + c.failure))
            << errors;
        EXPECT_TRUE(contains(console(), c.failure)) << console();
    }
}

TEST_F(ProcessFaults, CameraThatStopsDeliveringEndsWithMinusOneAfterAPause) {
    struct Case {
        const char* name;
        const char* camera;
    } cases[] = {
        {"after a few frames", "Cam:640x480/5"},
        {"after the first frame", "Cam:640x480/1"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logs = path("log-" + std::to_string(index++));
        setenv("TESSAN_LOG_DIR", logs.c_str(), 1);
        set_cameras(c.camera);
        host::HostSession session;
        std::string error;
        ASSERT_TRUE(session.start(options(), &error)) << error;
        ASSERT_TRUE(session.connect(20000)) << console();
        int code = 0;
        ASSERT_TRUE(session.wait_exit(20000, &code)) << "TessanProcess still runs\n" << console();
        timespec ended{};
        clock_gettime(CLOCK_REALTIME, &ended);
        EXPECT_EQ(code, -1) << console();
        EXPECT_TRUE(contains(read_file(logs + "/process_error_log.log"),
                             "\tffm_send_camera_frame\tav_read_frame error."))
            << console();
        EXPECT_TRUE(contains(console(), "av_read_frame errorcode ")) << console();

        // The error log was last written at the read error; the process ended only after its
        // pause (about 200 ms). Bounded loosely from below: the file's time is exact, the end is
        // seen late.
        struct stat log {};
        ASSERT_EQ(stat((logs + "/process_error_log.log").c_str(), &log), 0);
        const int64_t pause_ms = (ended.tv_sec - log.st_mtim.tv_sec) * 1000 +
                                 (ended.tv_nsec - log.st_mtim.tv_nsec) / 1000000;
        EXPECT_GE(pause_ms, 150);
    }
}

// A copy of TessanProcess in a folder of its own, with the libraries it links beside it (links to
// the build's) and a module without GL entry points under the file name `module`: the process
// finds that module beside itself before the system's.
std::string program_beside_a_broken_module(const std::string& dir, const char* module) {
    namespace fs = std::filesystem;
    const fs::path program(TESSAN_PROCESS_PATH);
    fs::create_directories(dir);
    const fs::path copy = fs::path(dir) / program.filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    for (const char* library : {"libeffect.so", "libtessan_dshow.so"}) {
        fs::create_symlink(program.parent_path() / library, fs::path(dir) / library);
    }
    fs::copy_file(TESSAN_NOT_A_GL_MODULE, fs::path(dir) / module);
    return copy.string();
}

TEST_F(ProcessFaults, WithoutTheGraphicsLibrariesThePictureStillPassesThrough) {
    struct Case {
        const char* name;
        const char* module;
    } cases[] = {
        {"EGL unusable", "libEGL.so.1"},
        {"GLES unusable", "libGLESv2.so.2"},
    };
    set_cameras("Cam:640x480");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostSession session;
        host::SessionOptions o = options();
        o.program =
            program_beside_a_broken_module(path("program-" + std::to_string(index++)), c.module);
        std::string error;
        ASSERT_TRUE(session.start(o, &error)) << error;
        ASSERT_TRUE(session.connect(20000)) << console();
        ASSERT_TRUE(session.wait_status_messages(1, 20000)) << console();
        // The engine is made after the camera-open message, and fails.
        EXPECT_TRUE(
            wait_until([&] { return contains(console(), "byted_create_handle = "); }, 20000))
            << console();
        EXPECT_TRUE(contains(console(), "OpenGL ES is unavailable: GL entry points missing: "))
            << console();

        // Effects asked for: without an engine the camera picture passes through unchanged.
        contract::ParameterMessage beauty;
        beauty.flags = contract::kFlagRun | contract::kFlagBeauty | contract::kFlagFilter;
        beauty.smooth = 80;
        beauty.whiten = 50;
        beauty.filter_index = 3;
        beauty.filter_intensity = 100;
        ASSERT_TRUE(session.send_parameters(beauty));

        // The synthetic camera's picture moves: two looks apart differ, each a whole picture.
        std::vector<uint8_t> first, later;
        ASSERT_TRUE(wait_until(
            [&] {
                first = session.camera_picture();
                return !first.empty() && first[3] == 255 && first.back() == 255;
            },
            20000))
            << console();
        ASSERT_TRUE(wait_until(
            [&] {
                later = session.camera_picture();
                return later != first;
            },
            20000))
            << console();
        for (size_t i = 3; i < later.size(); i += 4) ASSERT_EQ(later[i], 255) << i;

        ASSERT_TRUE(session.send_parameters(stop_message()));
        int code = 1;
        ASSERT_TRUE(session.wait_exit(20000, &code)) << "TessanProcess still runs\n" << console();
        EXPECT_EQ(code, 0) << console();
    }
}

// A host pipe has one instance: once the first process holds it, a second TessanProcess started
// against the same host finds no server and ends with -1 instead of waiting in a queue nobody
// reads while it writes into the first one's sections.
TEST_F(ProcessFaults, SecondProcessAgainstABusyHostEndsWithMinusOne) {
    set_cameras("Cam:640x480");
    host::HostSession session;
    std::string error;
    ASSERT_TRUE(session.start(options(), &error)) << error;
    ASSERT_TRUE(session.connect(20000)) << console();
    ASSERT_TRUE(session.wait_status_messages(1, 20000)) << console();

    platform::ChildProcess second;
    ASSERT_TRUE(
        second.start(TESSAN_PROCESS_PATH, {"video=Cam", "", "480"}, {}, path("second.txt")));
    int code = 1;
    const bool ended = second.wait(30000, &code);
    EXPECT_TRUE(ended) << "the second process still runs\n" << read_file(path("second.txt"));
    if (ended) {
        EXPECT_EQ(code, -1) << read_file(path("second.txt"));
    }
    // The first process was not disturbed.
    ASSERT_TRUE(session.send_parameters(stop_message()));
    ASSERT_TRUE(session.wait_exit(20000, &code)) << console();
    EXPECT_EQ(code, 0) << console();
}

}  // namespace
}  // namespace tessan::system_test
