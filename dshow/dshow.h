// Umbrella header under the name Windows clients include.
#pragma once

#include "dshow/strmif.h"
