// The push-source framework: everything a source filter module builds on.
#pragma once

#include "vcam_filter/framework/am_thread.h"
#include "vcam_filter/framework/base_filter.h"
#include "vcam_filter/framework/base_object.h"
#include "vcam_filter/framework/base_pin.h"
#include "vcam_filter/framework/enumerators.h"
#include "vcam_filter/framework/media_type.h"
#include "vcam_filter/framework/source.h"
