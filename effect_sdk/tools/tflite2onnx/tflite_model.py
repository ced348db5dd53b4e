"""The parts of the TFLite model schema a converter needs, on top of flatbuffer.Table.

Field numbers follow the public schema (schema.fbs); a union takes two numbers (its type, then
its value), which is why `builtin_options` is field 4.
"""

import numpy as np

import flatbuffer

# TensorType
FLOAT32, FLOAT16, INT32, UINT8, INT64 = 0, 1, 2, 3, 4
INT8 = 9
NUMPY_TYPES = {FLOAT32: np.float32, FLOAT16: np.float16, INT32: np.int32, UINT8: np.uint8,
               INT64: np.int64, INT8: np.int8}

# BuiltinOperator values of the operators the converter knows (and a few for messages).
BUILTIN_NAMES = {
    0: "ADD", 1: "AVERAGE_POOL_2D", 2: "CONCATENATION", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D",
    6: "DEQUANTIZE", 9: "FULLY_CONNECTED", 14: "LOGISTIC", 17: "MAX_POOL_2D", 18: "MUL",
    19: "RELU", 21: "RELU6", 22: "RESHAPE", 23: "RESIZE_BILINEAR", 25: "SOFTMAX", 28: "TANH",
    32: "CUSTOM", 34: "PAD", 39: "TRANSPOSE", 40: "MEAN", 41: "SUB", 42: "DIV", 54: "PRELU",
    55: "MAXIMUM", 57: "MINIMUM", 60: "PADV2", 67: "TRANSPOSE_CONV", 117: "HARD_SWISH",
}

# Padding and ActivationFunctionType
PADDING_SAME, PADDING_VALID = 0, 1
ACTIVATIONS = {0: None, 1: "RELU", 2: "RELU_N1_TO_1", 3: "RELU6", 4: "TANH"}


class Tensor:
    def __init__(self, table, buffers):
        self.shape = tuple(table.scalars(0, "i"))
        self.type = table.scalar(1, "b", FLOAT32)
        self.buffer = table.scalar(2, "I", 0)
        self.name = table.string(3, "")
        self._buffers = buffers

    def data(self):
        """The constant's value as a numpy array, or None for a tensor computed at run time."""
        raw = self._buffers[self.buffer] if self.buffer < len(self._buffers) else b""
        if not raw:
            return None
        if self.type not in NUMPY_TYPES:
            raise ValueError("tensor %s: unsupported type %d" % (self.name, self.type))
        arr = np.frombuffer(raw, dtype=np.dtype(NUMPY_TYPES[self.type]).newbyteorder("<"))
        count = int(np.prod(self.shape)) if self.shape else 1
        if arr.size != count:
            raise ValueError("tensor %s: %d values for shape %s" % (self.name, arr.size, self.shape))
        return arr.reshape(self.shape).copy()


class Operator:
    def __init__(self, table, codes):
        code_index = table.scalar(0, "I", 0)
        if code_index >= len(codes):
            raise ValueError("operator code %d out of range" % code_index)
        self.builtin, self.custom = codes[code_index]
        self.inputs = table.scalars(1, "i")
        self.outputs = table.scalars(2, "i")
        self.options = table.table(4)
        self.custom_options = table.bytes(5)

    @property
    def name(self):
        if self.builtin == 32:
            return self.custom
        return BUILTIN_NAMES.get(self.builtin, "BUILTIN_%d" % self.builtin)


class Model:
    def __init__(self, data):
        model = flatbuffer.root(data)
        self.version = model.scalar(0, "I", 0)
        codes = []
        for code in model.tables(1):
            # The one-byte deprecated code carries values below 127; newer files put the real
            # value in the 32-bit field.
            builtin = max(code.scalar(0, "b", 0), code.scalar(3, "i", 0))
            codes.append((builtin, code.string(1, "")))
        buffers = [b.bytes(0) for b in model.tables(4)]
        graphs = model.tables(2)
        if len(graphs) != 1:
            raise ValueError("expected one subgraph, found %d" % len(graphs))
        graph = graphs[0]
        self.tensors = [Tensor(t, buffers) for t in graph.tables(0)]
        self.inputs = graph.scalars(1, "i")
        self.outputs = graph.scalars(2, "i")
        self.operators = [Operator(op, codes) for op in graph.tables(3)]
