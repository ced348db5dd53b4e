// The filter mapper's registry records, for tools and tests that check a registration.
//
// IFilterMapper2::RegisterFilter(clsid, name, ppMoniker, category, instance, rf2) writes
// HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance} (the instance name defaults to the
// class id's string, the category to CLSID_LegacyAmFilterCategory) with the values
//   "FriendlyName" REG_SZ   the name
//   "CLSID"        REG_SZ   the class id's string
//   "Merit"        REG_DWORD the merit
//   "FilterData"   REG_BINARY the REGFILTER2 in the layout below.
// Registering the same instance again replaces it. A moniker is not handed back through
// ppMoniker (*ppMoniker is left as it came; a non-null *ppMoniker gives E_NOTIMPL).
// UnregisterFilter deletes the instance key: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there
// is none. CreateCategory writes the category's entry under CLSID_ActiveMovieCategories.
//
// FilterData layout (all numbers 32-bit little-endian; offsets count from the start of the data):
//   version (2), merit, pin count, 0
//   per pin:  tag "0pi3" (first byte '0' + pin index mod 10), REG_PINFLAG_* flags, instances,
//             media type count, medium count, offset of the pin category GUID (0: none)
//     per media type: tag "0ty3" (first byte '0' + index mod 10), 0, offset of the major type
//                     GUID, offset of the subtype GUID (0: none)
//     per medium: offset of a 24-byte REGPINMEDIUM record
//   then the GUIDs and medium records the offsets point at, each stored once.
// A version 1 REGFILTER2 is stored in the same layout: bRendered, bOutput, bZero and bMany become
// REG_PINFLAG_B_RENDERER, _B_OUTPUT, _B_ZERO and _B_MANY; the connects-to fields are not kept.
#pragma once

#include <string>
#include <vector>

#include "dshow/guids.h"
#include "dshow/types.h"

namespace tessan::dshow {

struct FilterDataPin {
    DWORD flags = 0;
    DWORD instances = 0;
    std::vector<std::pair<GUID, GUID>> media_types;  // major type, subtype (GUID_NULL when none)
    std::vector<REGPINMEDIUM> mediums;
    GUID category = GUID_NULL;  // GUID_NULL when none
};

struct FilterData {
    DWORD version = 0;
    DWORD merit = 0;
    std::vector<FilterDataPin> pins;
};

std::vector<BYTE> encode_filter_data(const REGFILTER2& rf2);
// False for data that is not in the layout above (never reads outside `data`).
bool decode_filter_data(const BYTE* data, size_t size, FilterData* out);

}  // namespace tessan::dshow
