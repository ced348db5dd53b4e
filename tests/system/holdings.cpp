/*
 * Counts what a process holds by reading its /proc directory: the open descriptors, the sockets
 * among them and its threads. It also counts the distinct files mapped into this process whose
 * path contains a given fragment.
 */
#include "tests/system/holdings.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace tessan::system_test {

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // A folder that cannot be opened gives an empty list, and the names come in readdir's
            // order.
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

Holdings holdings(int pid) {
    // Any pid of zero or below reads the calling process.
    const std::string proc = pid > 0 ? "/proc/" + std::to_string(pid) : "/proc/self";
    Holdings h;
    // The listing's own descriptor is counted every time alike.
    for (const std::string& fd : entries(proc + "/fd")) {
        ++h.fds;
        char target[256] = {0};
        // Reading one byte less than the buffer keeps it zero-terminated, and n gives the true
        // length.
        const ssize_t n = readlink((proc + "/fd/" + fd).c_str(), target, sizeof target - 1);
        // On Linux a socket descriptor's link reads "socket:[inode]".
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0)
            ++h.sockets;
    }
    // Each entry under task is one thread of the process.
    h.threads = static_cast<int>(entries(proc + "/task").size());
    return h;
}

int mapped_files(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    // A set, so that a file mapped in several regions counts only once.
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        // The path is the last field, after the inode; anonymous mappings have none.
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash);
        if (file.find(part) != std::string::npos) files.insert(file);
    }
    return static_cast<int>(files.size());
}

}  // namespace tessan::system_test
