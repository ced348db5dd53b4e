// The inference layer's failures: files that are missing, foreign, truncated or of the wrong
// network give their own status and a reason, never a crash; a library that is not ONNX Runtime
// is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "effect_sdk/inference/model_pack.h"
#include "effect_sdk/inference/network.h"
#include "effect_sdk/inference/runtime.h"
#include "tests/effect_sdk/pictures.h"

namespace tessan {
namespace {

using inference::Status;

// Writes the low `bytes` bytes of `value`, least significant first; for example le(0x0102, 4)
// gives 02 01 00 00.
std::vector<uint8_t> le(uint64_t value, int bytes) {
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

// A pack with the given entries (name, payload), offsets computed unless `offset_fix` changes one.
std::vector<uint8_t> pack(const std::vector<std::pair<std::string, std::string>>& entries,
                          int64_t offset_fix = 0) {
    // Pack layout: eight magic bytes, a 4-byte entry count, one table row per entry (4-byte name
    // length, the name, 8-byte offset, 8-byte size), then the payloads back to back in table
    // order.
    std::vector<uint8_t> out{'T', 'S', 'N', 'N', 'E', 'T', '0', '1'};
    auto add = [&](const std::vector<uint8_t>& bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    add(le(entries.size(), 4));
    // The first payload starts after the 12-byte header and every table row of 4 + name + 16
    // bytes. For {"a", "xyz"}, {"bb", "12345"} that is 12 + 21 + 22 = 55, so "a" is at 55 and "bb"
    // at 58.
    size_t offset = out.size();
    for (const auto& e : entries) offset += 4 + e.first.size() + 16;
    for (const auto& e : entries) {
        add(le(e.first.size(), 4));
        out.insert(out.end(), e.first.begin(), e.first.end());
        // `offset_fix` is added to every entry's offset. With one entry, +1 pushes the payload's
        // end one byte past the buffer, and -1000 is stored as its two's complement in 8 bytes.
        add(le(static_cast<uint64_t>(static_cast<int64_t>(offset) + offset_fix), 8));
        add(le(e.second.size(), 8));
        offset += e.second.size();
    }
    for (const auto& e : entries) out.insert(out.end(), e.second.begin(), e.second.end());
    return out;
}

TEST(ModelPack, ReadsEntriesAndRefusesBrokenTables) {
    const std::vector<uint8_t> good = pack({{"a", "xyz"}, {"bb", "12345"}});
    std::vector<inference::PackEntry> entries;
    std::string why;
    ASSERT_EQ(inference::parse_pack(good.data(), good.size(), &entries, &why), Status::kOk);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "bb");
    // Entry offsets count from the start of the whole buffer, not from the payload area.
    EXPECT_EQ(std::string(good.begin() + entries[1].offset, good.begin() + entries[1].offset + 5),
              "12345");

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Dropping the last byte cuts the "bb" payload short, so the table promises more bytes than
    // there are.
    std::vector<uint8_t> truncated = good;
    truncated.resize(good.size() - 1);
    std::vector<uint8_t> huge_count = good;
    // Byte 8 is the low byte of the count, so the count becomes 255 while only two table rows
    // follow.
    huge_count[8] = 0xff;
    const Case cases[] = {
        {"empty", {}},
        {"a text model",
         {'T', 'E', 'S', 'S', 'A', 'N', '-', 'M', 'A', 'T', 'T', 'I', 'N', 'G', ' ', '1'}},
        {"truncated payload", truncated},
        {"entry past the end", pack({{"a", "xyz"}}, 1)},
        {"entry before the table", pack({{"a", "xyz"}}, -1000)},
        {"no entries", pack({})},
        {"absurd count", huge_count},
        {"repeated name", pack({{"a", "x"}, {"a", "y"}})},
        {"empty payload", pack({{"a", ""}})},
    };
    // `entries` and `why` are reused across cases; each broken input must give kMalformed and a
    // non-empty reason.
    for (const Case& c : cases) {
        EXPECT_EQ(inference::parse_pack(c.bytes.data(), c.bytes.size(), &entries, &why),
                  Status::kMalformed)
            << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

// Writes scratch model files under gtest's temp directory and deletes all of them after each test.
class NetworkFiles : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = ::testing::TempDir() + "tessan_" + name;
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before any load reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        paths_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const auto& p : paths_) std::remove(p.c_str());
    }
    std::vector<std::string> paths_;
};

TEST_F(NetworkFiles, EachFaultHasItsStatus) {
    const std::string face = test::model_path("face/tt_face_v2.0.model");
    // One input of 1×128×128×3 and two outputs; the "other output shapes" case shows load compares
    // these shapes with the network's own.
    const std::vector<inference::Shape> in{{1, 128, 128, 3}}, out{{1, 896, 16}, {1, 896, 1}};
    std::vector<uint8_t> real;
    {
        std::ifstream f(face, std::ios::binary);
        // Reads the whole real pack; cutting it in half keeps the header but loses part of the
        // payload.
        real.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::vector<uint8_t> cut = real;
    cut.resize(cut.size() / 2);

    struct Case {
        const char* what;
        std::string path;
        std::string entry;
        std::vector<inference::Shape> outputs;
        Status want;
    };
    const Case cases[] = {
        {"the real detector", face, "detector", out, Status::kOk},
        {"a missing file", "/nonexistent/tt_face_v2.0.model", "detector", out, Status::kNotFound},
        {"a folder", ::testing::TempDir(), "detector", out, Status::kNotFound},
        {"a text model of old", write("text.model", {'T', 'E', 'S', 'S', 'A', 'N', '-', 'M', '\n'}),
         "detector", out, Status::kMalformed},
        {"a missing entry", face, "palm", out, Status::kMalformed},
        {"a payload that is no network",
         write("junk.model", pack({{"detector", std::string(4096, 'x')}})), "detector", out,
         Status::kMalformed},
        {"a cut file", write("cut.model", cut), "detector", out, Status::kMalformed},
        {"the wrong network", face, "landmarks", out, Status::kMalformed},
        {"other output shapes", face, "detector", {{1, 896, 18}, {1, 896, 1}}, Status::kMalformed},
    };
    for (const Case& c : cases) {
        std::unique_ptr<inference::Network> network;
        std::string why;
        EXPECT_EQ(inference::Network::load(c.path, c.entry, in, c.outputs, &network, &why), c.want)
            << c.what << ": " << why;
        // The network is handed out only on kOk; every failure leaves it null.
        EXPECT_EQ(network != nullptr, c.want == Status::kOk) << c.what;
        if (c.want != Status::kOk) {
            EXPECT_FALSE(why.empty()) << c.what;
        }
    }
}

TEST(Runtime, RefusesWhatIsNotTheRuntime) {
    std::string why;
    // A path that cannot be opened is reported as "cannot load", while a library that loads but
    // lacks the runtime's API is reported as "is not ONNX Runtime".
    EXPECT_EQ(inference::runtime_api_from("/nonexistent/libonnxruntime.so.1", &why), nullptr);
    EXPECT_NE(why.find("cannot load"), std::string::npos) << why;
    EXPECT_EQ(inference::runtime_api_from("libm.so.6", &why), nullptr);
    EXPECT_NE(why.find("is not ONNX Runtime"), std::string::npos) << why;
    // The real one, beside this program as beside TessanProcess.
    EXPECT_EQ(inference::runtime_load(&why), Status::kOk) << why;
}

}  // namespace
}  // namespace tessan
