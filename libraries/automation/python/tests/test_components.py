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


if __name__ == "__main__":
    unittest.main()
