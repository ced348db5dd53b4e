#include "dshow/com_ptr.h"
#include "dshow/dshow.h"
#include "dshow/synthetic_cameras.h"
#include "dshow/graph.h"
