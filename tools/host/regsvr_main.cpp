// tessan-regsvr: registers or unregisters filter modules through their own registration exports,
// in a process of its own, as the host application does when it installs the virtual camera.
//
//   tessan-regsvr [-u] MODULE...
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/host/host_filter_side.h"

int main(int argc, char** argv) {
    bool unregister = false;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0 || std::strcmp(argv[i], "--unregister") == 0) {
            unregister = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "usage: tessan-regsvr [-u] MODULE...\n"
                "Loads each filter module and calls its DllRegisterServer (DllUnregisterServer\n"
                "with -u). Without MODULE, both virtual camera modules beside this program.\n"
                "TESSAN_REGISTRY_DIR chooses the registry. Exit code 0 when every call "
                "succeeded.\n");
            return 0;
        } else {
            modules.push_back(argv[i]);
        }
    }
    if (modules.empty()) modules = tessan::host::default_filter_modules();
    int status = 0;
    for (const std::string& module : modules) {
        long hresult = 0;
        std::string error;
        if (tessan::host::register_module_here(module, unregister, &hresult, &error)) {
            std::printf("tessan-regsvr: %s %s\n", unregister ? "unregistered" : "registered",
                        module.c_str());
        } else {
            std::fprintf(stderr, "tessan-regsvr: %s\n", error.c_str());
            status = 1;
        }
    }
    return status;
}
