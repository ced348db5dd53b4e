// What a process holds, read from /proc: open file descriptors, the sockets among them, and its
// threads.
#pragma once
#include <string>
#include <vector>

namespace tessan::system_test {

struct Holdings {
    int fds = 0;
    int sockets = 0;
    int threads = 0;
};

// Of this process (pid 0) or of another one.
Holdings holdings(int pid = 0);

// Names in a folder, without "." and "..".
std::vector<std::string> entries(const std::string& folder);

}  // namespace tessan::system_test
