"""qvauto against the automation layer's test server, as the build registered it."""

import sys
import unittest

import qvauto

PROGID = "QvComTest.TestObject"
CLSID = "{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A13}"
IID_OTHER = "{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A15}"


class QvAutoTest(unittest.TestCase):
    def setUp(self):
        self.obj = qvauto.CreateObject(PROGID)

    def test_methods_and_properties_are_attributes(self):
        self.assertEqual(self.obj.Add(40, 2), 42)
        self.obj.Value = -7
        self.assertEqual(self.obj.Value, -7)
        self.obj.put("Item", 3, 99)
        self.assertEqual(self.obj.get("Item", 3), 99)
        self.assertEqual(self.obj.Item(3), 99)
        by_clsid = qvauto.CreateObject(CLSID)
        self.assertEqual(by_clsid.Value, 0)  # a new object of its own

    def test_out_arguments_come_back_after_the_return_value(self):
        self.assertEqual(self.obj.Split(0x00050003, qvauto.OUT, qvauto.OUT), (8, 5, 3))
        self.assertEqual(self.obj.Split("65538", qvauto.OUT, qvauto.OUT), (3, 1, 2))

    def test_strings_keep_null_empty_zeros_and_non_ascii_text(self):
        cases = [
            (None, 1, None),
            ("", 0, ""),
            ("a\0b", 0, "a\0b"),
            ("Gr\u00fc\u00dfe \u20ac", 0, "Gr\u00fc\u00dfe \u20ac"),
            (qvauto.Variant(qvauto.VT_BSTR, None), 1, None),
        ]
        for value, null, back in cases:
            with self.subTest(value=value):
                self.assertEqual(self.obj.IsNull(value), null)
                self.obj.Name = value
                self.assertEqual(self.obj.Name, back)

    def test_explicit_variant_types(self):
        cases = [
            (qvauto.Variant(qvauto.VT_UI1, 200), 200),
            (qvauto.Variant(qvauto.VT_I2, -3), -3),
            (qvauto.Variant(qvauto.VT_R8, 2.5), 2.5),
            (qvauto.Variant(qvauto.VT_BOOL, True), True),
            (qvauto.Variant(qvauto.VT_NULL), None),
            (True, True),
            (2**40, 2**40),
            (1.25, 1.25),
        ]
        for value, back in cases:
            with self.subTest(value=value):
                self.assertEqual(self.obj.Echo(value), back)

    def test_byte_arrays_in_and_in_out(self):
        self.assertEqual(self.obj.SumBytes(bytes([1, 2, 250])), 253)
        data = bytearray([1, 2, 3])
        self.obj.Reverse(data)
        self.assertEqual(data, bytearray([3, 2, 1, 3]))
        empty = bytearray()
        self.obj.Reverse(empty)
        self.assertEqual(empty, bytearray([0]))

    def test_arrays_out_are_views_of_the_current_descriptor(self):
        made = self.obj.MakeBytes(5)
        self.assertEqual((len(made), made.lbound, made[4], made[-1]), (5, 0, 4, 4))
        self.assertEqual(bytes(made), bytes(range(5)))
        with self.assertRaises(IndexError):
            made[5]
        view = self.obj.LockView()
        self.assertEqual(view.features, 0x12)
        self.assertEqual(list(view), list(range(10, 18)))
        self.obj.EndView()  # its maker takes the memory back while the view lives
        self.assertEqual(len(view), 0)
        self.assertEqual(bytes(view), b"")
        view.close()

    def test_failures_raise_with_the_objects_error_information(self):
        with self.assertRaises(qvauto.AutomationError) as caught:
            self.obj.Fail(28, "Object is not initialized")
        error = caught.exception
        self.assertEqual(error.hresult, 0x8004001C)
        self.assertEqual(error.description, "Object is not initialized")
        self.assertEqual(error.source, "QvComTest.TestObject.1")
        self.assertEqual(error.guid, "{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A14}")
        with self.assertRaises(qvauto.AutomationError) as caught:
            self.obj.get("Item", 9)
        self.assertEqual(caught.exception.description, "Invalid index")
        with self.assertRaises(qvauto.AutomationError) as caught:
            self.obj.Nothing
        self.assertEqual(caught.exception.hresult, 0x80020006)  # DISP_E_UNKNOWNNAME
        with self.assertRaises(qvauto.AutomationError) as caught:
            self.obj.Add(1)
        self.assertEqual(caught.exception.hresult, 0x8002000E)  # DISP_E_BADPARAMCOUNT
        with self.assertRaises(qvauto.AutomationError) as caught:
            qvauto.CreateObject("QvComTest.Missing")
        self.assertEqual(caught.exception.hresult, 0x800401F3)  # CO_E_CLASSSTRING
        with self.assertRaises(qvauto.AutomationError) as caught:
            qvauto.CreateObject("{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8AFF}")
        self.assertEqual(caught.exception.hresult, 0x80040154)  # REGDB_E_CLASSNOTREG
        with self.assertRaises(TypeError):
            self.obj.Add([1], 2)

    def test_query_interface_reaches_the_other_dual_interface(self):
        other = self.obj.QueryInterface(IID_OTHER)
        self.assertEqual(other.Twice(21), 42)
        self.assertEqual(other.Label, "\u00c4rger\0frei")
        with self.assertRaises(qvauto.AutomationError) as caught:
            self.obj.QueryInterface("{0000010C-0000-0000-C000-000000000046}")
        self.assertEqual(caught.exception.hresult, 0x80004002)  # E_NOINTERFACE

    def test_objects_pass_in_and_out(self):
        peer = qvauto.CreateObject(PROGID)
        peer.Value = 5
        self.obj.Peer = peer
        self.assertEqual(self.obj.Peer.Value, 5)
        self.obj.Peer = None
        self.assertIsNone(self.obj.Peer)

    def test_ctrl_c_while_an_object_or_array_goes_is_raised_by_the_next_call(self):
        # Ctrl-C that comes while a reference or an array is let go (in __del__, where Python could only
        # print it as an ignored exception with its traceback): the release is done, nothing is printed,
        # and the module's next call raises the interruption, once.
        for kind, function, make in (
            ("object", "QvAuto_Release", lambda: qvauto.CreateObject(PROGID)),
            ("array", "QvAuto_SafeArrayDestroy", lambda: self.obj.MakeBytes(5)),
        ):
            with self.subTest(kind):
                made = make()
                ignored, released = [], []
                real = getattr(qvauto._lib, function)

                def interrupted(pointer):
                    released.append(real(pointer))
                    raise KeyboardInterrupt

                hook, sys.unraisablehook = sys.unraisablehook, ignored.append
                setattr(qvauto._lib, function, interrupted)
                try:
                    del made
                finally:
                    setattr(qvauto._lib, function, real)
                    sys.unraisablehook = hook
                self.assertEqual(ignored, [])
                self.assertEqual(len(released), 1)
                with self.assertRaises(KeyboardInterrupt):
                    self.obj.Add(40, 2)
                self.assertEqual(self.obj.Add(40, 2), 42)


if __name__ == "__main__":
    unittest.main()
