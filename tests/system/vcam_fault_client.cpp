// A client process of the virtual camera for the fault tests. It opens "Tessan VCamera" through
// the client library once per client, all clients of a round at the same time on threads of
// their own (so several graphs stream from filters of one module at once), for one or more
// rounds, and writes a report of what it saw and what it held:
//
//   held=start fds=N sockets=N threads=N        before the module was loaded
//   held=roundR fds=N sockets=N threads=N       after every camera of round R was released
//   client=I round=R ok=1 frames=N width=W height=H length_min=N length_max=N
//          first=B,G,R spread=N                 of the sample with index --dump-index
//   held=freed fds=N sockets=N threads=N modules=N
//                                               with --free-libraries: after the runtime was
//                                               asked to unload unused modules; modules counts
//                                               the filter modules still mapped
//   sampled=1 sockets_max=N samples=N           sockets seen while streaming
//
// and the sample with index --dump-index of each client's last round as OUT/client-I.dib. While
// streaming it prints "client=I index=N first=B,G,R" (and flushes) whenever the first pixel of a
// client's sample changes, so that a test can see the picture switch as it happens.
//
//   system_vcam_client --out DIR [--client WxH]... [--frames N] [--rounds R]
//                      [--open-after FILE] [--dump-index K] [--unpaced] [--free-libraries]
//
// --open-after FILE loads the filter module first and opens the cameras once FILE exists.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dshow/strmif.h"
#include "platform/thread.h"
#include "tests/system/holdings.h"
#include "tools/vcam_client/vcam_client.h"

using namespace tessan;

namespace {

struct ClientSize {
    int width = 0, height = 0;
};

struct ClientOutcome {
    bool ok = false;
    std::string error;
    vcam_client::ClientResult result;
    size_t length_min = 0, length_max = 0;
    std::vector<uint8_t> dumped;
};

// What the process holds once nothing is under way: the least of a few looks, so that a look
// of the module's watcher at the host's windows (a socket for a moment) does not count.
std::string settled_holdings() {
    system_test::Holdings least = system_test::holdings();
    for (int i = 0; i < 5; ++i) {
        platform::sleep_ms(15);
        const system_test::Holdings h = system_test::holdings();
        least.fds = std::min(least.fds, h.fds);
        least.sockets = std::min(least.sockets, h.sockets);
        least.threads = std::min(least.threads, h.threads);
    }
    const system_test::Holdings& h = least;
    return "fds=" + std::to_string(h.fds) + " sockets=" + std::to_string(h.sockets) +
           " threads=" + std::to_string(h.threads);
}

// The largest difference of any byte from the same channel of the first pixel.
int spread(const std::vector<uint8_t>& dib) {
    int most = 0;
    for (size_t k = 0; k + 2 < dib.size(); k += 3)
        for (size_t c = 0; c < 3; ++c) most = std::max(most, std::abs(dib[k + c] - dib[c]));
    return most;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    std::vector<ClientSize> clients;
    int frames = 30, rounds = 1, dump_index = -1;
    std::string open_after;
    bool paced = true, free_libraries = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--out") {
            out = value, ++i;
        } else if (arg == "--client") {
            ClientSize size;
            if (std::sscanf(value, "%dx%d", &size.width, &size.height) != 2) return 64;
            clients.push_back(size), ++i;
        } else if (arg == "--frames") {
            frames = std::atoi(value), ++i;
        } else if (arg == "--rounds") {
            rounds = std::atoi(value), ++i;
        } else if (arg == "--open-after") {
            open_after = value, ++i;
        } else if (arg == "--dump-index") {
            dump_index = std::atoi(value), ++i;
        } else if (arg == "--unpaced") {
            paced = false;
        } else if (arg == "--free-libraries") {
            free_libraries = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 64;
        }
    }
    if (out.empty() || clients.empty() || frames <= 0 || rounds <= 0) return 64;
    if (dump_index < 0 || dump_index >= frames) dump_index = frames - 1;

    std::ostringstream report;
    report << "held=start " << settled_holdings() << "\n";

    // Sockets counted while the cameras stream: a socket left by every failed connection to
    // the host would pile up here.
    std::atomic<bool> sampling{true};
    std::atomic<int> sockets_max{0}, samples{0};
    std::thread sampler([&] {
        while (sampling.load()) {
            const int sockets = system_test::holdings().sockets;
            if (sockets > sockets_max.load()) sockets_max.store(sockets);
            samples.fetch_add(1);
            platform::sleep_ms(20);
        }
    });

    std::vector<ClientOutcome> last(clients.size());
    int status = 0;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<ClientOutcome> outcomes(clients.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < clients.size(); ++i) {
            threads.emplace_back([&, i] {
                vcam_client::ClientOptions options;
                options.width = clients[i].width;
                options.height = clients[i].height;
                options.frames = frames;
                options.paced = paced;
                options.open_after = open_after;
                ClientOutcome& o = outcomes[i];
                std::string first;
                o.ok = vcam_client::run_client(
                    options,
                    [&](const vcam_client::Sample& sample) {
                        const size_t n = sample.data.size();
                        if (n >= 3) {
                            const std::string now = std::to_string(sample.data[0]) + "," +
                                                    std::to_string(sample.data[1]) + "," +
                                                    std::to_string(sample.data[2]);
                            if (now != first) {
                                std::printf("client=%zu index=%d first=%s\n", i, sample.index,
                                            now.c_str());
                                std::fflush(stdout);
                                first = now;
                            }
                        }
                        o.length_min = o.length_min == 0 ? n : std::min(o.length_min, n);
                        o.length_max = std::max(o.length_max, n);
                        if (sample.index == dump_index) o.dumped = sample.data;
                        return true;
                    },
                    &o.result, &o.error);
            });
        }
        for (std::thread& t : threads) t.join();
        report << "held=round" << round << " " << settled_holdings() << "\n";
        for (size_t i = 0; i < clients.size(); ++i) {
            const ClientOutcome& o = outcomes[i];
            report << "client=" << i << " round=" << round << " ok=" << (o.ok ? 1 : 0)
                   << " frames=" << o.result.frames << " width=" << o.result.width
                   << " height=" << o.result.height << " length_min=" << o.length_min
                   << " length_max=" << o.length_max;
            if (o.dumped.size() >= 3) {
                report << " first=" << int(o.dumped[0]) << "," << int(o.dumped[1]) << ","
                       << int(o.dumped[2]) << " spread=" << spread(o.dumped);
            }
            if (!o.ok) {
                std::string error = o.error;
                std::replace(error.begin(), error.end(), ' ', '_');
                report << " error=" << error;
                status = 1;
            }
            report << "\n";
        }
        last = std::move(outcomes);
    }
    if (free_libraries) {
        // Clients do this once they are done with the camera; the module's watcher thread
        // keeps running its code, so the module must stay.
        CoInitialize(nullptr);
        CoFreeUnusedLibraries();
        CoUninitialize();
        report << "held=freed " << settled_holdings()
               << " modules=" << system_test::mapped_files("TessanWebVCamera") << "\n";
    }
    sampling.store(false);
    sampler.join();
    report << "sampled=1 sockets_max=" << sockets_max.load() << " samples=" << samples.load()
           << "\n";

    for (size_t i = 0; i < last.size(); ++i) {
        std::ofstream dib(out + "/client-" + std::to_string(i) + ".dib", std::ios::binary);
        dib.write(reinterpret_cast<const char*>(last[i].dumped.data()),
                  static_cast<std::streamsize>(last[i].dumped.size()));
    }
    std::ofstream(out + "/report.txt") << report.str();
    std::fflush(stdout);
    return status;
}
