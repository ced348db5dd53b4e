// One network of a model pack, ready to run on the CPU: its input and output tensors are float32
// buffers of fixed shapes, allocated once and reused by every run.
//
// Each network runs on two intra-op threads (the caller's and one more) that sleep instead of
// spinning between runs, so idle networks cost nothing on a machine of two cores that also
// renders. A Network is used by one thread at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effect_sdk/inference/status.h"

namespace tessan::inference {

using Shape = std::vector<int64_t>;

class Network {
  public:
    // Loads entry `entry` of the pack at `path` and checks that the network has exactly these
    // float inputs and outputs, in this order and of these shapes. kNotFound / kMalformed for
    // the file, kRuntimeMissing without ONNX Runtime, kFailed when the runtime refuses it.
    static Status load(const std::string& path, const std::string& entry,
                       const std::vector<Shape>& inputs, const std::vector<Shape>& outputs,
                       std::unique_ptr<Network>* network, std::string* why);

    // The same for a network given as ONNX bytes; `label` names it in *why.
    static Status load_bytes(const std::vector<uint8_t>& onnx, const std::string& label,
                             const std::vector<Shape>& inputs, const std::vector<Shape>& outputs,
                             std::unique_ptr<Network>* network, std::string* why);

    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    float* input(size_t index);
    const float* output(size_t index) const;
    size_t input_size(size_t index) const;   // in floats
    size_t output_size(size_t index) const;  // in floats

    // Runs on the input buffers, filling the output buffers. kFailed with *why on a runtime error.
    Status run(std::string* why = nullptr);

  private:
    struct State;
    explicit Network(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tessan::inference
