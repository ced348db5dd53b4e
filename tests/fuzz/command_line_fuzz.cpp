// The command line of TessanProcess as main reads it: argv[2] (the application path, UTF-8),
// argv[3] (the picture height) and argv[4] (the parameter message as decimal numbers separated by
// ','), from arbitrary argument vectors (the input split at NUL bytes). The parameter values are
// then applied the way main applies them. Checked against the rules of each argument.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effect_engine/effect_engine.h"
#include "effect_process/command_line.h"
#include "effect_process/ffm_info.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* kName = "command_line";

// The pieces of argv[4]: split at every ','; the text after the last ',' is a piece unless empty.
std::vector<std::string> pieces_of(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            if (start < text.size()) pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// A decimal as atoi reads it (leading blanks, a sign, digits), saturating instead of overflowing.
long long decimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value > (LONG_MAX - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

void check_height(const std::string& argument) {
    const int height = requested_height(argument.c_str());
    const long long value = decimal(argument);
    if (value <= 100) {
        FUZZ_CHECK(kName, height == 480, "height of " + argument + " is not 480");
        return;
    }
    // Above 100: rounded up by the remainder modulo 4, never past INT_MAX.
    const long long v = value > INT_MAX ? INT_MAX : value;
    const long long want = v + v % 4 > INT_MAX ? INT_MAX : v + v % 4;
    FUZZ_CHECK(kName, height == want,
               "height of \"" + argument + "\" is " + std::to_string(height) + ", expected " +
                   std::to_string(want));
}

void check_parameters(const std::string& argument, EffectEngine* engine) {
    // One byte past the values: the splitter must never touch it.
    struct {
        uint8_t values[kMaxParameterValues];
        uint8_t guard;
    } buffer;
    for (uint8_t& v : buffer.values) v = 0xA5;
    buffer.guard = 0x3C;
    const int count = split_parameter_values(argument.c_str(), buffer.values);
    FUZZ_CHECK(kName, buffer.guard == 0x3C, "a value was stored past the 128th");

    const std::vector<std::string> pieces = pieces_of(argument);
    FUZZ_CHECK(
        kName, count == static_cast<int>(pieces.size()),
        "counted " + std::to_string(count) + " pieces, expected " + std::to_string(pieces.size()));
    for (size_t i = 0; i < pieces.size() && i < kMaxParameterValues; ++i) {
        const uint8_t want =
            static_cast<uint8_t>(static_cast<unsigned long long>(decimal(pieces[i])));
        FUZZ_CHECK(kName, buffer.values[i] == want,
                   "value " + std::to_string(i) + " of \"" + argument + "\" is wrong");
    }

    // Applied as main applies it: only a whole message of 32 values takes effect.
    FFmInfo info;
    info.effectEngine.store(engine);
    info.runFlags.store(0x5A5A);
    const int claimed = count < kMaxParameterValues ? count : kMaxParameterValues;
    setEffectParameters(&info, buffer.values, claimed);
    const bool applies = claimed == 32 && buffer.values[0] == 'T' && buffer.values[3] == 'S';
    const int32_t want = applies ? static_cast<int8_t>(buffer.values[6]) : 0x5A5A;
    FUZZ_CHECK(kName, info.runFlags.load() == want, "runFlags after \"" + argument + "\"");
}

void check_path(const std::string& argument) {
    std::u16string wide;
    const bool valid = tessan::platform::utf8_to_utf16(argument, &wide);
    const std::u16string lenient = tessan::platform::utf8_to_utf16(argument);
    if (valid) {
        FUZZ_CHECK(kName, lenient == wide, "the two conversions of valid UTF-8 differ");
        FUZZ_CHECK(kName, tessan::platform::utf16_to_utf8(wide) == argument,
                   "valid UTF-8 does not come back unchanged");
    }
    // Whatever came in, the wide path converts back to valid UTF-8.
    std::string back;
    FUZZ_CHECK(kName, tessan::platform::utf16_to_utf8(lenient, &back),
               "the converted path is not valid UTF-16");
    std::u16string again;
    FUZZ_CHECK(kName, tessan::platform::utf8_to_utf16(back, &again) && again == lenient,
               "the converted path does not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tessan::fuzz::private_dir();
    // argv[1] onwards, as the input's NUL-separated strings.
    std::vector<std::string> argv = {"TessanProcess"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            argv.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) argv.push_back(current);

    static EffectEngine* engine = [] {
        EffectEngine* e = effect_engine_new();
        e->hand = new HandState();
        return e;
    }();
    if (argv.size() > 2) check_path(argv[2]);
    if (argv.size() > 3) check_height(argv[3]);
    if (argv.size() > 4) check_parameters(argv[4], engine);
    return 0;
}
