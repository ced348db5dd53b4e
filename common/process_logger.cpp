// The logger of TessanProcess (file names "process_..."), for the effect process and the effect
// engine alike: whatever links either gets it, in whatever order they are linked.
#include "common/logger.h"

// Never destroyed: the receive, matting and gesture threads may still write records while the
// process exits.
tessan::Logger& tessan::logger() {
    static tessan::Logger* const instance = new tessan::Logger("process_");
    return *instance;
}
