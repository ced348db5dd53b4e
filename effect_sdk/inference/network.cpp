/*
 * Loads one ONNX network into a CPU session of ONNX Runtime and exposes its fixed-shape float
 * tensors as plain buffers. load reads the pack entry and hands the bytes to load_bytes.
 * load_bytes makes sure the runtime is loaded, builds the session in the one process-wide
 * environment, and checks every input and output against the caller's shapes with check_side. It
 * then gives each tensor one zero-filled float vector and wraps it in an Ort::Value that points
 * into it. run passes those same values to Session::Run, so callers write input(i) and read
 * output(i) with no allocation per run.
 */
#include "effect_sdk/inference/network.h"

#include <exception>
#include <functional>

#include "effect_sdk/inference/model_pack.h"
#include "effect_sdk/inference/ort_api.h"
#include "effect_sdk/inference/runtime.h"

namespace tessan::inference {

namespace {

// A function-local static, so the Env is built on the first call, which load_bytes makes only
// after runtime_load has installed the API table.
Ort::Env& environment() {
    // One per process; the runtime's own log says only errors (the console is the host's).
    static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "tessan");
    return env;
}

// Product of the dimensions, and 1 for an empty shape. For example, {1,128,128,3} gives 49152
// floats.
size_t element_count(const Shape& shape) {
    size_t count = 1;
    for (int64_t d : shape) count *= static_cast<size_t>(d);
    return count;
}

// For example, {1,896,16} gives "[1,896,16]". It is used only in the mismatch text.
std::string shape_text(const Shape& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
    return text + "]";
}

// The tensor's name as the session reports it, its shape, and the storage its Ort::Value points
// at. data must not be reallocated once it is bound.
struct Tensor {
    std::string name;
    Shape shape;
    std::vector<float> data;
};

// Checks one side (inputs or outputs) of the session against the shapes the caller expects.
bool check_side(const char* side, size_t count, const std::vector<Shape>& expected,
                std::vector<Tensor>* tensors, std::string* why,
                const std::function<Ort::TypeInfo(size_t)>& type_of,
                const std::function<std::string(size_t)>& name_of) {
    // The count must match exactly, so a network with an extra input is refused even when the
    // first ones fit.
    if (count != expected.size()) {
        *why = std::string("the network has ") + std::to_string(count) + " " + side +
               ", expected " + std::to_string(expected.size());
        return false;
    }
    // Resized first so each slot gets its name and shape by index. On failure, the slots filled so
    // far remain but State is discarded.
    tensors->resize(count);
    for (size_t i = 0; i < count; ++i) {
        const Ort::TypeInfo type = type_of(i);
        if (type.GetONNXType() != ONNX_TYPE_TENSOR) {
            *why = std::string(side) + " " + std::to_string(i) + " is not a tensor";
            return false;
        }
        const auto info = type.GetTensorTypeAndShapeInfo();
        const Shape shape = info.GetShape();
        // Both the element type and every dimension must equal the expected shape, so a dimension
        // the runtime reports as dynamic matches only if the caller also expects that value.
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || shape != expected[i]) {
            *why = std::string(side) + " " + std::to_string(i) + " is " + shape_text(shape) +
                   ", expected float " + shape_text(expected[i]);
            return false;
        }
        (*tensors)[i].name = name_of(i);
        (*tensors)[i].shape = shape;
    }
    return true;
}

}  // namespace

// Everything a session needs between runs. input_names points at the strings in inputs, and
// input_values wraps the data in inputs, with the same index for the same tensor; the outputs side
// works the same way.
struct Network::State {
    Ort::Session session{nullptr};
    std::vector<Tensor> inputs;
    std::vector<Tensor> outputs;
    std::vector<const char*> input_names;
    std::vector<const char*> output_names;
    std::vector<Ort::Value> input_values;
    std::vector<Ort::Value> output_values;
};

Network::Network(std::unique_ptr<State> state) : state_(std::move(state)) {}
Network::~Network() = default;

// The out pointer is cleared first, so every failure leaves it null. The label is the path
// followed by the quoted entry, for example face.pack "detector".
Status Network::load(const std::string& path, const std::string& entry,
                     const std::vector<Shape>& inputs, const std::vector<Shape>& outputs,
                     std::unique_ptr<Network>* network, std::string* why) {
    network->reset();
    std::vector<uint8_t> bytes;
    const Status status = read_pack_entry(path, entry, &bytes, why);
    if (status != Status::kOk) return status;
    return load_bytes(bytes, path + " \"" + entry + "\"", inputs, outputs, network, why);
}

Status Network::load_bytes(const std::vector<uint8_t>& bytes, const std::string& label,
                           const std::vector<Shape>& inputs, const std::vector<Shape>& outputs,
                           std::unique_ptr<Network>* network, std::string* why) {
    std::string text;
    // A local string stands in for a null why, so the writes below need no null checks.
    if (why == nullptr) why = &text;
    network->reset();
    // Without the runtime this returns kRuntimeMissing, and why holds the loader's text.
    const Status status = runtime_load(why);
    if (status != Status::kOk) return status;

    auto state = std::make_unique<State>();
    try {
        // The environment first: the runtime logs through it, and a setting made before it exists
        // may have nowhere to log to (the runtime then throws through its C interface, which
        // ends the process).
        Ort::Env& env = environment();
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(2);
        options.SetInterOpNumThreads(1);
        options.SetExecutionMode(ORT_SEQUENTIAL);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        state->session = Ort::Session(env, bytes.data(), bytes.size(), options);
    } catch (const Ort::Exception& e) {
        // The runtime says INVALID_PROTOBUF / INVALID_GRAPH for bytes that are no network.
        *why = label + ": " + e.what();
        // Errors that mean the bytes or their graph are unusable become kMalformed. Any other
        // runtime error becomes kFailed.
        const OrtErrorCode code = e.GetOrtErrorCode();
        return code == ORT_INVALID_PROTOBUF || code == ORT_INVALID_GRAPH || code == ORT_NO_MODEL ||
                       code == ORT_INVALID_ARGUMENT
                   ? Status::kMalformed
                   : Status::kFailed;
    } catch (const std::exception& e) {
        *why = label + ": " + e.what();
        return Status::kFailed;
    }

    try {
        Ort::Session& session = state->session;
        Ort::AllocatorWithDefaultOptions allocator;
        // Short-circuit: the outputs are checked only when the inputs passed. Either failure
        // prefixes the label to check_side's text.
        if (!check_side(
                "inputs", session.GetInputCount(), inputs, &state->inputs, why,
                [&](size_t i) { return session.GetInputTypeInfo(i); },
                [&](size_t i) {
                    return std::string(session.GetInputNameAllocated(i, allocator).get());
                }) ||
            !check_side(
                "outputs", session.GetOutputCount(), outputs, &state->outputs, why,
                [&](size_t i) { return session.GetOutputTypeInfo(i); },
                [&](size_t i) {
                    return std::string(session.GetOutputNameAllocated(i, allocator).get());
                })) {
            *why = label + ": " + *why;
            return Status::kMalformed;
        }
        // CPU memory description for tensors over caller-owned buffers. CreateTensor here wraps
        // t.data and does not copy it.
        const Ort::MemoryInfo memory =
            Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // For each tensor, in index order: size its buffer from the shape, record its name
        // pointer, and make a value over the buffer. The buffer is sized before the value is made,
        // so the value sees the final storage.
        auto bind = [&](std::vector<Tensor>& tensors, std::vector<const char*>* names,
                        std::vector<Ort::Value>* values) {
            for (Tensor& t : tensors) {
                t.data.assign(element_count(t.shape), 0.0f);
                names->push_back(t.name.c_str());
                values->push_back(Ort::Value::CreateTensor<float>(
                    memory, t.data.data(), t.data.size(), t.shape.data(), t.shape.size()));
            }
        };
        bind(state->inputs, &state->input_names, &state->input_values);
        bind(state->outputs, &state->output_names, &state->output_values);
    } catch (const std::exception& e) {
        *why = label + ": " + e.what();
        return Status::kFailed;
    }
    // The constructor is private, so a Network exists only after every check and binding above has
    // succeeded.
    network->reset(new Network(std::move(state)));
    return Status::kOk;
}

// at() throws std::out_of_range for an index past the network's inputs. The same holds for the
// three accessors below.
float* Network::input(size_t index) {
    return state_->inputs.at(index).data.data();
}

const float* Network::output(size_t index) const {
    return state_->outputs.at(index).data.data();
}

size_t Network::input_size(size_t index) const {
    return state_->inputs.at(index).data.size();
}

size_t Network::output_size(size_t index) const {
    return state_->outputs.at(index).data.size();
}

// Runs with the values bound at load. Outputs are written into the existing buffers, and any
// exception becomes kFailed, with its text in why when why is not null.
Status Network::run(std::string* why) {
    try {
        State& s = *state_;
        s.session.Run(Ort::RunOptions{nullptr}, s.input_names.data(), s.input_values.data(),
                      s.input_values.size(), s.output_names.data(), s.output_values.data(),
                      s.output_values.size());
    } catch (const std::exception& e) {
        if (why != nullptr) *why = e.what();
        return Status::kFailed;
    }
    return Status::kOk;
}

}  // namespace tessan::inference
