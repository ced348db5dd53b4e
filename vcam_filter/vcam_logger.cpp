#include "common/logger.h"

// The filter's records go to the "vr_camera_" files. Never destroyed: the watcher thread and
// streaming threads may still write while the process exits.
tessan::Logger& tessan::logger() {
    static tessan::Logger* const instance = new tessan::Logger("vr_camera_");
    return *instance;
}
