// What the registry store reads back from its files, which any process of the user can write: a
// value file's contents, a file name, and a filter's FilterData record. The same bytes go through
// every reader. Nothing may read past the input, and what a reader makes of it must survive being
// written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dshow/filter_mapper.h"
#include "dshow/registry.h"
#include "dshow/registry_store.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace dshow = tessan::dshow;
namespace detail = tessan::dshow::detail;

constexpr const char* kName = "registry_store";

void value_file(std::string_view file) {
    DWORD type = 0;
    std::vector<BYTE> data;
    detail::decode_value_file(file, &type, &data);
    if (type == REG_SZ) {
        FUZZ_CHECK(kName, data.size() >= 2 && data.size() % 2 == 0, "text without terminator");
        FUZZ_CHECK(kName, data[data.size() - 1] == 0 && data[data.size() - 2] == 0,
                   "text without terminator");
        // Text with a NUL inside is cut there when written; the rest must survive.
        for (size_t i = 0; i + 2 < data.size(); i += 2)
            if (data[i] == 0 && data[i + 1] == 0) return;
    }
    const std::string again = detail::encode_value_file(type, data.data(), data.size());
    DWORD type2 = 0;
    std::vector<BYTE> data2;
    detail::decode_value_file(again, &type2, &data2);
    FUZZ_CHECK(kName, type2 == type && data2 == data, "a value does not survive a rewrite");
}

void file_name(const uint8_t* data, size_t size) {
    // Any name found in a key's folder.
    (void)detail::unescape_name(std::string(reinterpret_cast<const char*>(data), size));

    // Any name a caller can pass (UTF-16 up to its terminator).
    std::u16string name;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0) break;
        name.push_back(unit);
    }
    const std::string file = detail::escape_name(name);
    FUZZ_CHECK(kName, file.find('/') == std::string::npos, "a file name with '/'");
    FUZZ_CHECK(kName, file.find('\0') == std::string::npos, "a file name with NUL");
    FUZZ_CHECK(kName, file != "." && file != "..", "a file name that is a folder link");
    FUZZ_CHECK(kName, !(file.size() >= 2 && file[0] == '%' && file[1] == 't'),
               "a file name in the store's own space");
    std::string utf8;
    if (tessan::platform::utf16_to_utf8(name, &utf8))
        FUZZ_CHECK(kName, detail::unescape_name(file) == name, "a name does not come back");
}

void filter_data(const uint8_t* data, size_t size) {
    dshow::FilterData decoded;
    if (!dshow::decode_filter_data(data, size, &decoded)) return;
    FUZZ_CHECK(kName, decoded.version == 2, "a FilterData of another version decoded");

    // Written again through the filter mapper's encoder, it must read back the same.
    std::vector<std::vector<REGPINTYPES>> types(decoded.pins.size());
    std::vector<REGFILTERPINS2> pins(decoded.pins.size());
    for (size_t i = 0; i < decoded.pins.size(); ++i) {
        const dshow::FilterDataPin& p = decoded.pins[i];
        for (const auto& t : p.media_types) {
            types[i].push_back({t.first == GUID_NULL ? nullptr : &t.first,
                                t.second == GUID_NULL ? nullptr : &t.second});
        }
        pins[i].dwFlags = p.flags;
        pins[i].cInstances = p.instances;
        pins[i].nMediaTypes = static_cast<UINT>(types[i].size());
        pins[i].lpMediaType = types[i].data();
        pins[i].nMediums = static_cast<UINT>(p.mediums.size());
        pins[i].lpMedium = p.mediums.data();
        pins[i].clsPinCategory = p.category == GUID_NULL ? nullptr : &p.category;
    }
    REGFILTER2 rf2{};
    rf2.dwVersion = 2;
    rf2.dwMerit = decoded.merit;
    rf2.cPins2 = static_cast<ULONG>(pins.size());
    rf2.rgPins2 = pins.data();
    const std::vector<BYTE> encoded = dshow::encode_filter_data(rf2);
    dshow::FilterData again;
    FUZZ_CHECK(kName, dshow::decode_filter_data(encoded.data(), encoded.size(), &again),
               "an encoded FilterData does not decode");
    FUZZ_CHECK(kName, again.merit == decoded.merit && again.pins.size() == decoded.pins.size(),
               "FilterData changed on the way back");
    for (size_t i = 0; i < again.pins.size(); ++i) {
        const dshow::FilterDataPin& a = again.pins[i];
        const dshow::FilterDataPin& b = decoded.pins[i];
        bool same = a.flags == b.flags && a.instances == b.instances && a.category == b.category &&
                    a.media_types == b.media_types && a.mediums.size() == b.mediums.size();
        for (size_t m = 0; same && m < a.mediums.size(); ++m) {
            same = a.mediums[m].clsMedium == b.mediums[m].clsMedium &&
                   a.mediums[m].dw1 == b.mediums[m].dw1 && a.mediums[m].dw2 == b.mediums[m].dw2;
        }
        FUZZ_CHECK(kName, same, "a FilterData pin changed on the way back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    value_file(std::string_view(reinterpret_cast<const char*>(data), size));
    file_name(data, size);
    filter_data(data, size);
    return 0;
}
