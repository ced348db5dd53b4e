"""TFLite to ONNX for the MediaPipe networks the effect library runs.

The ONNX graph keeps the TFLite graph's interface (NHWC input, outputs of the same names and
shapes) and computes in NCHW inside: every tensor has a layout ("nhwc" as TFLite holds it, or
"nchw"), consumers ask for the layout they need, and a Transpose is added only where a tensor
crosses from one to the other (at the input, around reshapes, at 4-D outputs). Half-precision
weights are widened to float32 here, once, instead of by DEQUANTIZE nodes at run time.

Every shape the ONNX graph infers is checked against the shape TFLite declares for the same
tensor, so a wrong padding, stride or axis fails the conversion instead of shipping.
"""

import struct

import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto

import tflite_model as tfl

OPSET = 14  # HardSwish
TO_NCHW = (0, 3, 1, 2)
TO_NHWC = (0, 2, 3, 1)
NHWC_AXIS_IN_NCHW = {0: 0, 1: 2, 2: 3, 3: 1}


class ConversionError(ValueError):
    pass


def _same_pads(in_size, kernel, stride, dilation=1):
    """Padding before and after one spatial axis as TFLite's SAME computes it (extra at the end)."""
    effective = (kernel - 1) * dilation + 1
    out = (in_size + stride - 1) // stride
    total = max((out - 1) * stride + effective - in_size, 0)
    return total // 2, total - total // 2


class Converter:
    def __init__(self, model, name):
        self.model = model
        self.graph_name = name
        self.nodes = []
        self.initializers = []
        self.values = {}  # tensor index -> {layout: onnx value name}
        self.consts = {}  # tensor index -> numpy array (float32 for weights)
        self.expected = {}  # onnx value name -> shape in that value's layout
        self._counter = 0

    # -- names, constants and layouts --------------------------------------------------------

    def _fresh(self, stem):
        self._counter += 1
        return "%s_%d" % (stem, self._counter)

    def _initializer(self, array, stem):
        name = self._fresh(stem)
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def _int64s(self, values, stem):
        return self._initializer(np.asarray(values, dtype=np.int64), stem)

    def _node(self, op, inputs, stem, **attrs):
        out = self._fresh(stem)
        self.nodes.append(helper.make_node(op, inputs, [out], name=out, **attrs))
        return out

    def const(self, index):
        if index in self.consts:
            return self.consts[index]
        data = self.model.tensors[index].data()
        if data is None:
            return None
        if data.dtype == np.float16:
            data = data.astype(np.float32)
        self.consts[index] = data
        return data

    def shape(self, index):
        return self.model.tensors[index].shape

    def rank(self, index):
        return len(self.shape(index))

    def layout(self, index):
        """The layout a dynamic tensor already has (nchw preferred), None for a constant."""
        held = self.values.get(index)
        if not held:
            return None
        return "nchw" if "nchw" in held else "nhwc"

    def value(self, index, layout):
        """The ONNX value of tensor `index` in `layout`, transposing or converting as needed."""
        held = self.values.setdefault(index, {})
        if layout in held:
            return held[layout]
        data = self.const(index)
        if data is not None:
            if layout == "nchw":
                data = data.reshape((1,) * (4 - data.ndim) + data.shape).transpose(TO_NCHW)
            held[layout] = self._initializer(data, "c%d" % index)
            return held[layout]
        if not held:
            raise ConversionError("tensor %d used before it is computed" % index)
        source_layout, source = next(iter(held.items()))
        perm = TO_NCHW if layout == "nchw" else TO_NHWC
        held[layout] = self._node("Transpose", [source], "t%d_%s" % (index, layout), perm=perm)
        self._expect(held[layout], index, layout)
        return held[layout]

    def _expect(self, name, index, layout):
        shape = self.shape(index)
        if layout == "nchw":
            shape = tuple(shape[i] for i in TO_NCHW)
        self.expected[name] = tuple(shape)

    def define(self, index, name, layout):
        self.values[index] = {layout: name}
        self._expect(name, index, layout)

    def activation(self, name, code, stem):
        kind = tfl.ACTIVATIONS.get(code, "unknown")
        if kind is None:
            return name
        if kind == "RELU":
            return self._node("Relu", [name], stem + "_relu")
        if kind == "RELU6":
            return self._clip(name, 0.0, 6.0, stem)
        if kind == "RELU_N1_TO_1":
            return self._clip(name, -1.0, 1.0, stem)
        if kind == "TANH":
            return self._node("Tanh", [name], stem + "_tanh")
        raise ConversionError("unsupported fused activation %r" % code)

    def _clip(self, name, low, high, stem):
        lo = self._initializer(np.array(low, dtype=np.float32), "lo")
        hi = self._initializer(np.array(high, dtype=np.float32), "hi")
        return self._node("Clip", [name, lo, hi], stem + "_clip")

    # -- operators ---------------------------------------------------------------------------

    def convert(self):
        for i in self.model.inputs:
            tensor = self.model.tensors[i]
            if tensor.type != tfl.FLOAT32:
                raise ConversionError("input %s is not float32" % tensor.name)
            self.define(i, tensor.name, "nhwc")
        for op in self.model.operators:
            handler = getattr(self, "op_" + op.name, None)
            if handler is None:
                raise ConversionError("operator %s is not supported" % op.name)
            handler(op)
        outputs = []
        for i in self.model.outputs:
            tensor = self.model.tensors[i]
            source = self.value(i, "nhwc")
            self.nodes.append(helper.make_node("Identity", [source], [tensor.name],
                                               name=tensor.name + "_out"))
            outputs.append(helper.make_tensor_value_info(tensor.name, TensorProto.FLOAT,
                                                         list(tensor.shape)))
        inputs = [helper.make_tensor_value_info(self.model.tensors[i].name, TensorProto.FLOAT,
                                                list(self.shape(i)))
                  for i in self.model.inputs]
        graph = helper.make_graph(self.nodes, self.graph_name, inputs, outputs,
                                  initializer=self.initializers)
        onnx_model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                                       producer_name="tessan-tflite2onnx")
        onnx_model.ir_version = 7
        onnx.checker.check_model(onnx_model)
        self._check_shapes(onnx_model)
        return onnx_model

    def _check_shapes(self, onnx_model):
        inferred = onnx.shape_inference.infer_shapes(onnx_model, strict_mode=True)
        shapes = {}
        for info in list(inferred.graph.value_info) + list(inferred.graph.output):
            dims = info.type.tensor_type.shape.dim
            shapes[info.name] = tuple(d.dim_value if d.HasField("dim_value") else -1 for d in dims)
        for name, want in self.expected.items():
            got = shapes.get(name)
            if got is None:
                continue
            if got != tuple(want):
                raise ConversionError("%s: shape %s, TFLite declares %s" % (name, got, want))

    def op_DEQUANTIZE(self, op):
        data = self.const(op.inputs[0])
        if data is None:
            raise ConversionError("DEQUANTIZE of a computed tensor")
        self.consts[op.outputs[0]] = data.astype(np.float32)

    def _spatial(self, op, weight_hw, stride_fields, padding_field, dilation_fields=None):
        opts = op.options
        x = op.inputs[0]
        stride_w, stride_h = (opts.scalar(f, "i", 1) for f in stride_fields)
        dil_w, dil_h = ((opts.scalar(f, "i", 1) for f in dilation_fields)
                        if dilation_fields else (1, 1))
        kh, kw = weight_hw
        _, in_h, in_w, _ = self.shape(x)
        if opts.scalar(padding_field, "b", 0) == tfl.PADDING_SAME:
            top, bottom = _same_pads(in_h, kh, stride_h, dil_h)
            left, right = _same_pads(in_w, kw, stride_w, dil_w)
        else:
            top = bottom = left = right = 0
        return dict(strides=[stride_h, stride_w], dilations=[dil_h, dil_w],
                    pads=[top, left, bottom, right])

    def _conv(self, op, weight, group, activation_field, spatial):
        x = self.value(op.inputs[0], "nchw")
        inputs = [x, self._initializer(weight, "w")]
        if len(op.inputs) > 2 and op.inputs[2] >= 0:
            inputs.append(self._initializer(self.const(op.inputs[2]).reshape(-1), "b"))
        y = self._node("Conv", inputs, "conv", kernel_shape=list(weight.shape[2:]), group=group,
                       **spatial)
        y = self.activation(y, op.options.scalar(activation_field, "b", 0), "conv")
        self.define(op.outputs[0], y, "nchw")

    def op_CONV_2D(self, op):
        w = self.const(op.inputs[1])  # O, H, W, I
        spatial = self._spatial(op, w.shape[1:3], (1, 2), 0, (4, 5))
        groups = self.shape(op.inputs[0])[3] // w.shape[3]
        self._conv(op, w.transpose(0, 3, 1, 2), groups, 3, spatial)

    def op_DEPTHWISE_CONV_2D(self, op):
        w = self.const(op.inputs[1])  # 1, H, W, C * multiplier
        spatial = self._spatial(op, w.shape[1:3], (1, 2), 0, (5, 6))
        channels = self.shape(op.inputs[0])[3]
        self._conv(op, w.transpose(3, 0, 1, 2), channels, 4, spatial)

    def _pool(self, op, onnx_op):
        opts = op.options
        kw, kh = opts.scalar(3, "i", 1), opts.scalar(4, "i", 1)
        spatial = self._spatial(op, (kh, kw), (1, 2), 0)
        spatial.pop("dilations")
        y = self._node(onnx_op, [self.value(op.inputs[0], "nchw")], onnx_op.lower(),
                       kernel_shape=[kh, kw], **spatial)
        y = self.activation(y, opts.scalar(5, "b", 0), onnx_op.lower())
        self.define(op.outputs[0], y, "nchw")

    def op_MAX_POOL_2D(self, op):
        self._pool(op, "MaxPool")

    def op_AVERAGE_POOL_2D(self, op):
        # TFLite averages over the pixels inside the picture only: ONNX's count_include_pad=0.
        self._pool(op, "AveragePool")

    def _operand_layout(self, op):
        """nchw when a computed 4-D operand already is, else the TFLite layout."""
        for i in op.inputs:
            if self.const(i) is None and self.rank(i) == 4 and self.layout(i) == "nchw":
                return "nchw"
        return "nhwc"

    def _elementwise(self, op, onnx_op, activation_field=None):
        layout = self._operand_layout(op) if self.rank(op.outputs[0]) == 4 else "nhwc"
        inputs = [self.value(i, layout) for i in op.inputs]
        y = self._node(onnx_op, inputs, onnx_op.lower())
        if activation_field is not None and op.options is not None:
            y = self.activation(y, op.options.scalar(activation_field, "b", 0), onnx_op.lower())
        self.define(op.outputs[0], y, layout)

    def op_ADD(self, op):
        self._elementwise(op, "Add", 0)

    def op_MUL(self, op):
        self._elementwise(op, "Mul", 0)

    def op_SUB(self, op):
        self._elementwise(op, "Sub", 0)

    def op_MAXIMUM(self, op):
        self._elementwise(op, "Max")

    def op_RELU(self, op):
        self._elementwise(op, "Relu")

    def op_LOGISTIC(self, op):
        self._elementwise(op, "Sigmoid")

    def op_TANH(self, op):
        self._elementwise(op, "Tanh")

    def op_HARD_SWISH(self, op):
        self._elementwise(op, "HardSwish")

    def op_RELU6(self, op):
        layout = self._operand_layout(op) if self.rank(op.outputs[0]) == 4 else "nhwc"
        y = self._clip(self.value(op.inputs[0], layout), 0.0, 6.0, "relu6")
        self.define(op.outputs[0], y, layout)

    def op_PRELU(self, op):
        layout = self._operand_layout(op) if self.rank(op.outputs[0]) == 4 else "nhwc"
        x = self.value(op.inputs[0], layout)
        alpha = self.const(op.inputs[1])
        if alpha is None:
            raise ConversionError("PRELU with a computed slope")
        if layout == "nchw":
            alpha = alpha.reshape((1,) * (4 - alpha.ndim) + alpha.shape).transpose(TO_NCHW)
        y = self._node("PRelu", [x, self._initializer(alpha, "slope")], "prelu")
        self.define(op.outputs[0], y, layout)

    def op_PAD(self, op):
        pads = self.const(op.inputs[1])
        if pads is None or pads.shape != (self.rank(op.inputs[0]), 2):
            raise ConversionError("PAD needs constant paddings of one row per axis")
        layout = self._operand_layout(op) if self.rank(op.outputs[0]) == 4 else "nhwc"
        order = list(TO_NCHW) if layout == "nchw" else list(range(pads.shape[0]))
        onnx_pads = [int(pads[a][0]) for a in order] + [int(pads[a][1]) for a in order]
        y = self._node("Pad", [self.value(op.inputs[0], layout), self._int64s(onnx_pads, "pads")],
                       "pad", mode="constant")
        self.define(op.outputs[0], y, layout)

    def op_RESHAPE(self, op):
        # Element order is NHWC's; the reshape happens there.
        target = self._int64s(self.shape(op.outputs[0]), "shape")
        y = self._node("Reshape", [self.value(op.inputs[0], "nhwc"), target], "reshape")
        self.define(op.outputs[0], y, "nhwc")

    def op_CONCATENATION(self, op):
        rank = self.rank(op.outputs[0])
        axis = op.options.scalar(0, "i", 0)
        axis = axis + rank if axis < 0 else axis
        layout = self._operand_layout(op) if rank == 4 else "nhwc"
        onnx_axis = NHWC_AXIS_IN_NCHW[axis] if layout == "nchw" else axis
        y = self._node("Concat", [self.value(i, layout) for i in op.inputs], "concat",
                       axis=onnx_axis)
        y = self.activation(y, op.options.scalar(1, "b", 0), "concat")
        self.define(op.outputs[0], y, layout)

    def op_RESIZE_BILINEAR(self, op):
        opts = op.options
        align_corners = opts is not None and opts.scalar(2, "b", 0) != 0
        half_pixel = opts is not None and opts.scalar(3, "b", 0) != 0
        mode = "align_corners" if align_corners else "half_pixel" if half_pixel else "asymmetric"
        n, h, w, c = self.shape(op.outputs[0])
        sizes = self._int64s([n, c, h, w], "sizes")
        y = self._node("Resize", [self.value(op.inputs[0], "nchw"), "", "", sizes], "resize",
                       mode="linear", coordinate_transformation_mode=mode)
        self.define(op.outputs[0], y, "nchw")

    def op_MEAN(self, op):
        axes = [int(a) for a in np.asarray(self.const(op.inputs[1])).reshape(-1)]
        rank = self.rank(op.inputs[0])
        axes = [a + rank if a < 0 else a for a in axes]
        keep = op.options is not None and op.options.scalar(0, "b", 0) != 0
        if keep and rank == 4 and self.layout(op.inputs[0]) == "nchw":
            layout, onnx_axes = "nchw", [NHWC_AXIS_IN_NCHW[a] for a in axes]
        else:
            layout, onnx_axes = "nhwc", axes
        y = self._node("ReduceMean", [self.value(op.inputs[0], layout)], "mean", axes=onnx_axes,
                       keepdims=1 if keep else 0)
        self.define(op.outputs[0], y, layout)

    def op_FULLY_CONNECTED(self, op):
        w = self.const(op.inputs[1])  # out, in
        if w is None or (op.options is not None and op.options.scalar(1, "b", 0) != 0):
            raise ConversionError("FULLY_CONNECTED needs constant weights in the default format")
        flat = self._node("Reshape", [self.value(op.inputs[0], "nhwc"),
                                      self._int64s([-1, w.shape[1]], "flat")], "fc_in")
        inputs = [flat, self._initializer(w, "fc_w")]
        if len(op.inputs) > 2 and op.inputs[2] >= 0:
            inputs.append(self._initializer(self.const(op.inputs[2]), "fc_b"))
        y = self._node("Gemm", inputs, "fc", transB=1)
        y = self.activation(y, op.options.scalar(0, "b", 0) if op.options else 0, "fc")
        out_shape = self.shape(op.outputs[0])
        if len(out_shape) != 2:
            y = self._node("Reshape", [y, self._int64s(out_shape, "fc_shape")], "fc_out")
        self.define(op.outputs[0], y, "nhwc")

    def op_Convolution2DTransposeBias(self, op):
        # MediaPipe's custom operator: its options are a raw struct of three int32 (padding as
        # TfLitePadding: 1 same, 2 valid; stride width; stride height).
        if len(op.custom_options) < 12:
            raise ConversionError("Convolution2DTransposeBias: options too short")
        padding, stride_w, stride_h = struct.unpack_from("<3i", op.custom_options, 0)
        w = self.const(op.inputs[1])  # O, H, W, I
        b = self.const(op.inputs[2])
        kh, kw = w.shape[1:3]
        pads = [0, 0, 0, 0]
        if padding == 1:
            th, tw = max(kh - stride_h, 0), max(kw - stride_w, 0)
            pads = [th // 2, tw // 2, th - th // 2, tw - tw // 2]
        elif padding != 2:
            raise ConversionError("Convolution2DTransposeBias: padding %d" % padding)
        y = self._node("ConvTranspose",
                       [self.value(op.inputs[0], "nchw"),
                        self._initializer(w.transpose(3, 0, 1, 2), "wt"),
                        self._initializer(b.reshape(-1), "bt")],
                       "convt", kernel_shape=[kh, kw], strides=[stride_h, stride_w], pads=pads)
        self.define(op.outputs[0], y, "nchw")


def convert(tflite_bytes, name):
    """Returns the ONNX ModelProto for one TFLite model, and the operators it used."""
    model = tfl.Model(tflite_bytes)
    onnx_model = Converter(model, name).convert()
    return onnx_model, sorted({op.name for op in model.operators})
