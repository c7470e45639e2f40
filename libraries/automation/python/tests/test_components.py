"""The kit's automation components from Python, as the build registered them."""

import os
import tempfile
import unittest

import qvauto


class ComponentsTest(unittest.TestCase):
    def test_document_written_and_read_back(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "settings.xml")
            doc = qvauto.CreateObject("QvUtilsComp.QvXMLDocument")
            doc.Initialize(path)
            doc.CreateDocument("Root")
            doc.CreateElement("Camera")
            doc.Name = "Grabber"
            doc.WriteToFile()
            back = qvauto.CreateObject("QvUtilsComp.QvXMLDocument")
            back.Initialize(path)
            back.LoadDocument()
            self.assertEqual((back.Name, back.HasChildElements), ("Root", 1))
            back.GotoFirstChild()
            self.assertEqual(back.Name, "Grabber")

    def test_adapter_identity_and_its_refusal(self):
        adapter = qvauto.CreateObject("QvComComp.QvAdapterID")
        adapter.Initialize2(0, 17, 34, 51, 171, 255)
        self.assertEqual(adapter.Identifier, "00:11:22:33:AB:FF")
        with self.assertRaises(qvauto.AutomationError) as caught:
            adapter.Initialize2(0, 17, 34, 51, 171, 256)
        self.assertIn("Invalid Adapter ID", str(caught.exception))
        self.assertEqual(adapter.Identifier, "00:11:22:33:AB:FF")

    def test_ramp_converted_and_a_short_array_refused(self):
        factory = qvauto.CreateObject("QvImgComp.QvPixelTypeFactory")
        converter = factory.GetConverter(0x10001, 0x20003)  # GRAYSCALE_8 to RGB_32
        ramp = bytes(range(0, 256, 32))  # 4 x 2
        out = bytearray(32)
        converter.Convert(ramp, 4, 2, out, 4, 2, 4, 2, 0)
        self.assertEqual(bytes(out), b"".join(bytes([v, v, v, 0]) for v in ramp))
        short = bytearray(31)
        with self.assertRaises(qvauto.AutomationError) as caught:
            converter.Convert(ramp, 4, 2, short, 4, 2, 4, 2, 0)
        self.assertIn("Invalid output array", str(caught.exception))
        self.assertEqual(short, bytearray(31))
        gray = factory.CreatePixelType(0x10001)
        self.assertEqual((gray.TypeID, gray.PixelBitSize, gray.GetBufferSizeFor(4, 2)), (0x10001, 8, 8))

    def test_filter_refuses_a_gain_that_is_not_a_number(self):
        rgb = qvauto.CreateObject("QvImgComp.RGBFilter")
        rgb.Initialize(8)
        rgb.SetMultipliers(2.0, 1.0, 1.0, 0, 0, 0)
        for bad in (float("nan"), float("inf"), -float("inf")):
            with self.assertRaises(qvauto.AutomationError) as caught:
                rgb.SetMultipliers(1.0, 1.0, bad, 0, 0, 0)
            self.assertIn("QV_RESULT_INVALID_ARGUMENT", str(caught.exception))
        self.assertEqual((rgb.RedValue8(100), rgb.BlueValue8(100)), (200, 100))

    def test_configuration_built_saved_and_loaded(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "config.xml")
            config = qvauto.CreateObject("QvComComp.QvConfig")
            device = qvauto.CreateObject("QvComComp.QvDeviceConfig")
            device.Name = "Left"
            device.Address = "[127.91.0.2]"
            device.AccessMode = 1
            device.PacketSize = 1440
            config.AddDevice(device)
            doc = qvauto.CreateObject("QvUtilsComp.QvXMLDocument")
            doc.Initialize(path)
            doc.CreateDocument("Configuration")
            config.SaveToXML(doc)
            doc.WriteToFile()
            back = qvauto.CreateObject("QvUtilsComp.QvXMLDocument")
            back.Initialize(path)
            back.LoadDocument()
            loaded = qvauto.CreateObject("QvComComp.QvConfig")
            loaded.LoadFromXML(back)
            entry = loaded.Item(0)
            self.assertEqual((loaded.Count, entry.Name, entry.Address, entry.AccessMode, entry.PacketSize),
                             (1, "Left", "[127.91.0.2]", 1, 1440))
            with self.assertRaises(qvauto.AutomationError) as caught:
                entry.PacketSize = 70016
            self.assertIn("QV_RESULT_INVALID_ARGUMENT", str(caught.exception))
            self.assertEqual(entry.PacketSize, 1440)

    def test_frame_read_in_place_reads_empty_once_given_back(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "frame.raw")
            with open(path, "wb") as raw:
                raw.write(bytes(range(1, 9)))
            images = qvauto.CreateObject("QvCamComp.QvImageBuffer")
            images.Initialize(4, 2, 0x10001)
            images.Load(path, 0x10001, 0)
            frame = images.LockForRead(images.FLAG_ERROR_IF_EMPTY)
            self.assertEqual((frame.lbound, frame.features, bytes(frame)), (0, 0x12, bytes(range(1, 9))))
            self.assertEqual(images.ReadSize, 8)
            images.SignalReadEnd()
            self.assertEqual(bytes(frame), b"")
            with self.assertRaises(qvauto.AutomationError):
                images.LockForRead(images.FLAG_NO_WAIT)


if __name__ == "__main__":
    unittest.main()
