"""A minimal reader for FlatBuffers binaries: tables, vectors, strings and scalars.

Only reading is needed to walk a TFLite model, so this covers the wire format and nothing of
the code generator: a table is a position in the buffer plus its vtable, and fields are looked
up by their index in the schema.
"""

import struct


class FlatBufferError(ValueError):
    pass


class Table:
    """One table: `buf` is the whole file, `pos` the table's start."""

    __slots__ = ("buf", "pos", "_vt", "_vt_len")

    def __init__(self, buf, pos):
        self.buf = buf
        self.pos = pos
        if pos < 0 or pos + 4 > len(buf):
            raise FlatBufferError("table outside the buffer at %d" % pos)
        vt = pos - struct.unpack_from("<i", buf, pos)[0]
        if vt < 0 or vt + 4 > len(buf):
            raise FlatBufferError("vtable outside the buffer at %d" % vt)
        self._vt = vt
        self._vt_len = struct.unpack_from("<H", buf, vt)[0]

    def _offset(self, field):
        slot = 4 + 2 * field
        if slot + 2 > self._vt_len:
            return 0
        return struct.unpack_from("<H", self.buf, self._vt + slot)[0]

    def has(self, field):
        return self._offset(field) != 0

    def scalar(self, field, fmt, default=0):
        off = self._offset(field)
        if off == 0:
            return default
        return struct.unpack_from("<" + fmt, self.buf, self.pos + off)[0]

    def _indirect(self, field):
        off = self._offset(field)
        if off == 0:
            return None
        at = self.pos + off
        return at + struct.unpack_from("<I", self.buf, at)[0]

    def table(self, field):
        at = self._indirect(field)
        return None if at is None else Table(self.buf, at)

    def string(self, field, default=None):
        at = self._indirect(field)
        if at is None:
            return default
        n = struct.unpack_from("<I", self.buf, at)[0]
        return bytes(self.buf[at + 4:at + 4 + n]).decode("utf-8")

    def _vector(self, field):
        at = self._indirect(field)
        if at is None:
            return None, 0
        n = struct.unpack_from("<I", self.buf, at)[0]
        return at + 4, n

    def scalars(self, field, fmt):
        start, n = self._vector(field)
        if start is None:
            return []
        size = struct.calcsize("<" + fmt)
        if start + n * size > len(self.buf):
            raise FlatBufferError("vector outside the buffer")
        return list(struct.unpack_from("<%d%s" % (n, fmt), self.buf, start))

    def bytes(self, field):
        start, n = self._vector(field)
        if start is None:
            return b""
        if start + n > len(self.buf):
            raise FlatBufferError("byte vector outside the buffer")
        return bytes(self.buf[start:start + n])

    def tables(self, field):
        start, n = self._vector(field)
        if start is None:
            return []
        out = []
        for i in range(n):
            at = start + 4 * i
            out.append(Table(self.buf, at + struct.unpack_from("<I", self.buf, at)[0]))
        return out


def root(buf):
    if len(buf) < 8:
        raise FlatBufferError("too short for a FlatBuffer")
    return Table(buf, struct.unpack_from("<I", buf, 0)[0])
