"""Automation objects of the kit from Python.

Objects are created by ProgID or class identifier and reached through the flat helpers of
libQvUtilsLib (ctypes): methods and properties are attributes, ``obj.get(name, *index)`` and
``obj.put(name, *index, value)`` reach indexed properties, and failures raise AutomationError.

Values: ``None`` passes a null string or object, ``""`` an empty string, ``Variant(vt, value)`` an
explicit type; ``bytes`` go in as a byte array, a ``bytearray`` goes in and comes back changed.
Arguments given as ``OUT`` are outputs: the call returns a tuple of the return value and the
outputs. Arrays come out as views that read the array's current count and data.
"""

import ctypes
import os
import struct

__all__ = ["CreateObject", "Dispatch", "AutomationError", "Variant", "ArrayView", "OUT", "KIT_VERSION"]

try:
    from ._version import KIT_VERSION  # written by the build next to the package it copies
except ImportError:
    KIT_VERSION = "unknown"  # the package used from its sources

# Variant types.
VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH = range(10)
VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN = 10, 11, 12, 13
VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT = 16, 17, 18, 19, 20, 21, 22, 23
VT_ARRAY, VT_BYREF = 0x2000, 0x4000

METHOD, GET, PUT = 1, 2, 4
DISP_E_MEMBERNOTFOUND = 0x80020003
DISP_E_BADPARAMCOUNT = 0x8002000E


class _Value(ctypes.Union):
    _fields_ = [
        ("llVal", ctypes.c_int64),
        ("ullVal", ctypes.c_uint64),
        ("lVal", ctypes.c_int32),
        ("ulVal", ctypes.c_uint32),
        ("iVal", ctypes.c_int16),
        ("uiVal", ctypes.c_uint16),
        ("cVal", ctypes.c_int8),
        ("bVal", ctypes.c_uint8),
        ("fltVal", ctypes.c_float),
        ("dblVal", ctypes.c_double),
        ("ptr", ctypes.c_void_p),
        ("record", ctypes.c_void_p * 2),
    ]


class VARIANT(ctypes.Structure):
    _fields_ = [
        ("vt", ctypes.c_uint16),
        ("wReserved1", ctypes.c_uint16),
        ("wReserved2", ctypes.c_uint16),
        ("wReserved3", ctypes.c_uint16),
        ("u", _Value),
    ]


class SAFEARRAYBOUND(ctypes.Structure):
    _fields_ = [("cElements", ctypes.c_uint32), ("lLbound", ctypes.c_int32)]


class SAFEARRAY(ctypes.Structure):
    _fields_ = [
        ("cDims", ctypes.c_uint16),
        ("fFeatures", ctypes.c_uint16),
        ("cbElements", ctypes.c_uint32),
        ("cLocks", ctypes.c_uint32),
        ("pvData", ctypes.c_void_p),
        ("rgsabound", SAFEARRAYBOUND * 1),
    ]


assert ctypes.sizeof(VARIANT) == 24 and VARIANT.u.offset == 8
assert SAFEARRAY.pvData.offset == 16 and SAFEARRAY.rgsabound.offset == 24

# The union member and struct format that hold each scalar type.
_FIELDS = {
    VT_I1: ("cVal", "b"), VT_UI1: ("bVal", "B"), VT_I2: ("iVal", "h"), VT_UI2: ("uiVal", "H"),
    VT_I4: ("lVal", "i"), VT_UI4: ("ulVal", "I"), VT_INT: ("lVal", "i"), VT_UINT: ("ulVal", "I"),
    VT_I8: ("llVal", "q"), VT_UI8: ("ullVal", "Q"), VT_R4: ("fltVal", "f"), VT_R8: ("dblVal", "d"),
    VT_DATE: ("dblVal", "d"), VT_ERROR: ("lVal", "i"), VT_BOOL: ("iVal", "h"), VT_CY: ("llVal", "q"),
}


def _load_library():
    folder = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    errors = []
    for suffix in ("", "_Dbg"):
        path = os.path.join(folder, "libQvUtilsLib%s.so" % suffix)
        if os.path.exists(path):
            try:
                library = ctypes.CDLL(path)
            except OSError as error:
                errors.append(str(error))
                continue
            _load_kit_libraries(folder, suffix)
            return library
    raise ImportError("qvauto: no usable libQvUtilsLib in %s %s" % (folder, errors))


def _load_kit_libraries(folder, suffix):
    # The kit loads a component's module through the descriptor of the file it checked, so the system's
    # loader finds the kit libraries the module needs only among those loaded already or through the
    # program's run-time path, which Python's lacks: the kit's libraries of this folder are loaded
    # first, by their paths, so that no LD_LIBRARY_PATH is needed.
    for name in sorted(os.listdir(folder)):
        if name.startswith("libQv") and name.endswith("%s.so.0" % suffix) and \
                (suffix or not name.endswith("_Dbg.so.0")):
            try:
                ctypes.CDLL(os.path.join(folder, name))
            except OSError:
                pass  # a component that needs it reports it when it is created


_lib = _load_library()
_P = ctypes.c_void_p
_lib.QvAuto_CreateObject.argtypes = [ctypes.c_char_p, ctypes.POINTER(_P)]
_lib.QvAuto_QueryInterface.argtypes = [_P, ctypes.c_char_p, ctypes.POINTER(_P)]
_lib.QvAuto_AddRef.argtypes = [_P]
_lib.QvAuto_AddRef.restype = ctypes.c_uint32
_lib.QvAuto_Release.argtypes = [_P]
_lib.QvAuto_Release.restype = ctypes.c_uint32
_lib.QvAuto_GetIDOfName.argtypes = [_P, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]
_lib.QvAuto_Invoke.argtypes = [_P, ctypes.c_int32, ctypes.c_uint16, ctypes.POINTER(VARIANT), ctypes.c_uint32,
                               ctypes.POINTER(VARIANT)]
_lib.QvAuto_GetErrorInfo.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32,
                                     ctypes.c_char_p]
_lib.QvAuto_AllocStringLen.argtypes = [ctypes.c_char_p, ctypes.c_uint32]
_lib.QvAuto_AllocStringLen.restype = _P
_lib.QvAuto_FreeString.argtypes = [_P]
_lib.QvAuto_FreeString.restype = None
_lib.QvAuto_StringToUtf8.argtypes = [_P, ctypes.c_char_p, ctypes.c_uint32]
_lib.QvAuto_VariantClear.argtypes = [ctypes.POINTER(VARIANT)]
_lib.QvAuto_SafeArrayCreateBytes.argtypes = [ctypes.c_uint32]
_lib.QvAuto_SafeArrayCreateBytes.restype = ctypes.POINTER(SAFEARRAY)
_lib.QvAuto_SafeArrayDestroy.argtypes = [ctypes.POINTER(SAFEARRAY)]
for _function in ("CreateObject", "QueryInterface", "GetIDOfName", "Invoke", "GetErrorInfo", "StringToUtf8",
                  "VariantClear", "SafeArrayDestroy"):
    getattr(_lib, "QvAuto_" + _function).restype = ctypes.c_int32


# Ctrl-C that came while an object was let go (a __del__, where Python can only print it as an ignored
# exception with a traceback): kept, and raised by the module's next call instead.
_interrupted = False


def _release_quietly(release, pointer):
    """Lets a reference or array go from a __del__; an interruption meanwhile is kept for later."""
    global _interrupted
    try:
        release(pointer)
    except KeyboardInterrupt:
        _interrupted = True


def _raise_kept_interruption():
    global _interrupted
    if _interrupted:
        _interrupted = False
        raise KeyboardInterrupt


class AutomationError(Exception):
    """A failed call: its HRESULT (unsigned) and the error information the object left."""

    def __init__(self, hresult, description="", source="", guid=""):
        self.hresult = hresult & 0xFFFFFFFF
        self.description = description
        self.source = source
        self.guid = guid
        super().__init__("0x%08X %s" % (self.hresult, description) if description else "0x%08X" % self.hresult)


def _check(result):
    if result >= 0:
        return result
    text = ctypes.create_string_buffer(1024)
    source = ctypes.create_string_buffer(256)
    guid = ctypes.create_string_buffer(39)
    if _lib.QvAuto_GetErrorInfo(text, len(text), source, len(source), guid) == 0:
        raise AutomationError(result, text.value.decode("utf-8", "replace"), source.value.decode("utf-8", "replace"),
                              guid.value.decode("ascii", "replace"))
    raise AutomationError(result)


class _Out:
    def __repr__(self):
        return "qvauto.OUT"


OUT = _Out()


class Variant:
    """A value with an explicit variant type, for members that want one."""

    def __init__(self, vt, value=None):
        self.vt = vt
        self.value = value


def _string_from(bstr):
    if not bstr:
        return None
    size = _lib.QvAuto_StringToUtf8(bstr, None, 0)
    buffer = ctypes.create_string_buffer(size + 1)
    _lib.QvAuto_StringToUtf8(bstr, buffer, size + 1)
    return buffer.raw[:size].decode("utf-8")


def _alloc_string(text):
    data = text.encode("utf-8")
    bstr = _lib.QvAuto_AllocStringLen(data, len(data))
    if not bstr:
        raise MemoryError("qvauto: no memory for a string")
    return bstr


def _byte_array(data):
    array = _lib.QvAuto_SafeArrayCreateBytes(len(data))
    if not array:
        raise MemoryError("qvauto: no memory for an array")
    if data:
        ctypes.memmove(array.contents.pvData, bytes(data), len(data))
    return array


def _array_bytes(array):
    if not array or not array.contents.pvData:
        return b""
    descriptor = array.contents
    return ctypes.string_at(descriptor.pvData, descriptor.rgsabound[0].cElements * descriptor.cbElements)


class _Call:
    """The arguments of one call, with what must be freed or copied back afterwards."""

    def __init__(self, args):
        self.variants = (VARIANT * max(len(args), 1))()
        self.cleanup = []
        self.outputs = []  # (kind, holder, target)
        for index, value in enumerate(args):
            self._fill(self.variants[index], value)

    def _fill(self, variant, value):
        if value is OUT:
            holder = VARIANT()
            variant.vt = VT_BYREF | VT_VARIANT
            variant.u.ptr = ctypes.addressof(holder)
            self.outputs.append(("out", holder, None))
        elif value is None:
            variant.vt = VT_BSTR
            variant.u.ptr = None
        elif isinstance(value, Variant):
            self._fill_typed(variant, value.vt, value.value)
        elif isinstance(value, bool):
            variant.vt = VT_BOOL
            variant.u.iVal = -1 if value else 0
        elif isinstance(value, int):
            variant.vt = VT_I4 if -2**31 <= value < 2**31 else VT_I8
            variant.u.llVal = value
        elif isinstance(value, float):
            variant.vt = VT_R8
            variant.u.dblVal = value
        elif isinstance(value, str):
            variant.vt = VT_BSTR
            variant.u.ptr = _alloc_string(value)
            self.cleanup.append(lambda bstr=variant.u.ptr: _lib.QvAuto_FreeString(bstr))
        elif isinstance(value, bytearray):
            holder = ctypes.POINTER(SAFEARRAY)(_byte_array(value).contents)
            variant.vt = VT_BYREF | VT_ARRAY | VT_UI1
            variant.u.ptr = ctypes.addressof(holder)
            self.outputs.append(("bytearray", holder, value))
        elif isinstance(value, (bytes, memoryview)):
            array = _byte_array(value)
            variant.vt = VT_ARRAY | VT_UI1
            variant.u.ptr = ctypes.cast(array, _P)
            self.cleanup.append(lambda a=array: _lib.QvAuto_SafeArrayDestroy(a))
        elif isinstance(value, Dispatch):
            variant.vt = VT_DISPATCH
            variant.u.ptr = value._pointer
        else:
            raise TypeError("qvauto: no automation value for %r" % (value,))

    def _fill_typed(self, variant, vt, value):
        variant.vt = vt
        if vt in (VT_EMPTY, VT_NULL):
            return
        if vt == VT_BSTR:
            if value is not None:
                variant.u.ptr = _alloc_string(value)
                self.cleanup.append(lambda bstr=variant.u.ptr: _lib.QvAuto_FreeString(bstr))
        elif vt in (VT_DISPATCH, VT_UNKNOWN):
            variant.u.ptr = value._pointer if value is not None else None
        elif vt == VT_BOOL:
            variant.u.iVal = -1 if value else 0
        elif vt in _FIELDS:
            setattr(variant.u, _FIELDS[vt][0], value)
        else:
            raise TypeError("qvauto: variant type %d is not supported" % vt)

    def finish(self):
        """The outputs in call order, after copying byte arrays back."""
        results = []
        for kind, holder, target in self.outputs:
            if kind == "out":
                results.append(_from_variant(holder))
            else:
                target[:] = _array_bytes(holder)
                _lib.QvAuto_SafeArrayDestroy(holder)
        for step in self.cleanup:
            step()
        return results

    def abandon(self):
        for kind, holder, _ in self.outputs:
            if kind == "out":
                _lib.QvAuto_VariantClear(ctypes.byref(holder))
            else:
                _lib.QvAuto_SafeArrayDestroy(holder)
        for step in self.cleanup:
            step()


class ArrayView:
    """An array handed out by an object. It reads the descriptor each time, so a view whose maker
    has emptied it reads as empty; the descriptor is destroyed with the view."""

    def __init__(self, array, vt):
        self._array = array
        self._vt = vt & 0x0FFF

    @property
    def lbound(self):
        return self._array.contents.rgsabound[0].lLbound

    @property
    def features(self):
        return self._array.contents.fFeatures

    def __len__(self):
        return self._array.contents.rgsabound[0].cElements if self._array else 0

    def __bytes__(self):
        return _array_bytes(self._array)

    def __getitem__(self, index):
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("qvauto: index %d outside the array of %d" % (index, count))
        field = _FIELDS.get(self._vt)
        if field is None:
            raise TypeError("qvauto: elements of type %d are not readable" % self._vt)
        size = self._array.contents.cbElements
        data = ctypes.string_at(self._array.contents.pvData + index * size, size)
        return struct.unpack("<" + field[1], data)[0]

    def __iter__(self):
        return (self[i] for i in range(len(self)))

    def close(self):
        if self._array:
            array, self._array = self._array, None
            _lib.QvAuto_SafeArrayDestroy(array)

    def __del__(self):
        if _lib is not None and self._array:
            array, self._array = self._array, None
            _release_quietly(_lib.QvAuto_SafeArrayDestroy, array)


def _from_variant(variant):
    """The Python value of a result; the variant's content passes to it (strings are freed)."""
    vt = variant.vt
    if vt in (VT_EMPTY, VT_NULL):
        return None
    if vt & VT_ARRAY:
        array = ctypes.cast(variant.u.ptr, ctypes.POINTER(SAFEARRAY))
        return ArrayView(array, vt) if array else None
    if vt == VT_BSTR:
        text = _string_from(variant.u.ptr)
        _lib.QvAuto_VariantClear(ctypes.byref(variant))
        return text
    if vt in (VT_DISPATCH, VT_UNKNOWN):
        return Dispatch(variant.u.ptr) if variant.u.ptr else None
    if vt == VT_BOOL:
        return variant.u.iVal != 0
    if vt == VT_CY:
        return variant.u.llVal / 10000.0
    if vt in _FIELDS:
        return getattr(variant.u, _FIELDS[vt][0])
    _lib.QvAuto_VariantClear(ctypes.byref(variant))
    raise TypeError("qvauto: results of type %d are not supported" % vt)


class Dispatch:
    """An automation object; holds one reference, released when the object goes."""

    def __init__(self, pointer):
        object.__setattr__(self, "_pointer", pointer)
        object.__setattr__(self, "_ids", {})

    def __del__(self):
        if _lib is not None and self._pointer:
            pointer = self._pointer
            object.__setattr__(self, "_pointer", None)
            _release_quietly(_lib.QvAuto_Release, pointer)

    def _id(self, name):
        if name not in self._ids:
            dispid = ctypes.c_int32()
            _check(_lib.QvAuto_GetIDOfName(self._pointer, name.encode("utf-8"), ctypes.byref(dispid)))
            self._ids[name] = dispid.value
        return self._ids[name]

    def _invoke(self, name, kind, args):
        _raise_kept_interruption()
        call = _Call(args)
        result = VARIANT()
        code = _lib.QvAuto_Invoke(self._pointer, self._id(name), kind, call.variants, len(args), ctypes.byref(result))
        if code < 0:
            call.abandon()
            _check(code)
        value = _from_variant(result)
        outputs = call.finish()
        return (value, *outputs) if any(a is OUT for a in args) else value

    def get(self, name, *index):
        return self._invoke(name, GET, index)

    def put(self, name, *index_and_value):
        if not index_and_value:
            raise TypeError("qvauto: put needs a value")
        self._invoke(name, PUT, index_and_value)

    def call(self, name, *args):
        return self._invoke(name, METHOD, args)

    def QueryInterface(self, iid):
        pointer = _P()
        _check(_lib.QvAuto_QueryInterface(self._pointer, iid.encode("ascii"), ctypes.byref(pointer)))
        return Dispatch(pointer.value)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        # A property without arguments reads at once; anything else is called.
        try:
            return self.get(name)
        except AutomationError as error:
            if error.hresult not in (DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT):
                raise
        return _Member(self, name)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
        else:
            self.put(name, value)


class _Member:
    def __init__(self, owner, name):
        self._owner = owner
        self._name = name

    def __call__(self, *args):
        try:
            return self._owner.call(self._name, *args)
        except AutomationError as error:
            if error.hresult != DISP_E_MEMBERNOTFOUND:
                raise
        return self._owner.get(self._name, *args)  # an indexed property called like a method


def CreateObject(progid):
    """A new object of the class with this ProgID or "{CLSID}"."""
    _raise_kept_interruption()
    pointer = _P()
    _check(_lib.QvAuto_CreateObject(progid.encode("utf-8"), ctypes.byref(pointer)))
    return Dispatch(pointer.value)
