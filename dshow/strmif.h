// Everything a DirectShow filter or client includes: types, HRESULTs, GUIDs, interfaces, the COM
// runtime functions and the registry.
#pragma once

#include "dshow/com.h"
#include "dshow/guids.h"
#include "dshow/hresult.h"
#include "dshow/interfaces.h"
#include "dshow/registry.h"
#include "dshow/types.h"
