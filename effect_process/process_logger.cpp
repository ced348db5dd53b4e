#include "common/logger.h"

// Never destroyed: the receive, matting and gesture threads may still write records while the
// process exits.
tessan::Logger& tessan::logger() {
    static tessan::Logger* const instance = new tessan::Logger("process_");
    return *instance;
}
