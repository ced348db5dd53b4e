// What a process holds, read from /proc: open file descriptors, the sockets among them, its
// threads, and the files it has mapped.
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

// The number of files mapped into this process whose name contains `part`.
int mapped_files(const std::string& part);

// Names in a folder, without "." and "..".
std::vector<std::string> entries(const std::string& folder);

}  // namespace tessan::system_test
