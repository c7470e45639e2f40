// The XML document: loading with the ampersand rule, hostile files, creating and writing, the cursor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QvXMLDocument.h"
#include "XmlAmpersand.h"
#include "qv_test.h"
#include "temp_folder.h"

namespace {

// Exercises QvXMLDocument through its calls, on texts written to temporary folders and on stored
// test data, and ApplyAmpersandRule by itself. A document is given its file name at construction,
// gets a tree from LoadDocument or CreateDocument, and is then read and changed at a cursor that
// the calls move, so the order of calls inside a test matters. Failures are checked by result code
// and mostly also by the message, which is asked for straight after the failing call. Whether
// parses keep blank text is a setting outside the single document, so tests that depend on it hold
// a KeepBlanks.
const std::string kDocumentData = QV_TEST_DATA_DIR "/xml";

// Gives the name of the node under the cursor, not of the file or the root: after GotoElement("A")
// it is "A", and on a text node it is "text". The tests use it to see where a move ended.
std::string DocumentName(const QvXMLDocument& aDocument) {
  QvString lName;
  aDocument.GetName(lName);
  return lName.c_str();
}

std::string Value(const QvXMLDocument& aDocument) {
  QvString lValue;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_EQ(QV_RESULT_OK, aDocument.GetValue(lValue));
  return lValue.c_str();
}

// A document loaded from a text written into a temporary folder.
struct LoadedText {
  // Declared before mDocument, as members are built in this order and the document's initializer
  // asks the folder for a path.
  qvtest::TempFolder mFolder;
  QvXMLDocument mDocument;
  // The document gets its name before the file exists; the body then writes the file and loads it.
  // ASSERT cannot be used in a constructor, so a failed load is recorded and the test goes on.
  explicit LoadedText(const std::string& aText) : mDocument(mFolder.File("doc.xml").c_str()) {
    qvtest::WriteFile(mFolder.File("doc.xml"), aText);
    EXPECT_EQ(QV_RESULT_OK, mDocument.LoadDocument());
  }
};

// Whether parses keep blank text, put back after each test that changes it.
class KeepBlanks {
 public:
  // The old setting is read in the initializer, before the body changes it. The destructor puts it
  // back even when a failed ASSERT leaves the test early.
  explicit KeepBlanks(bool aKeep) : mSaved(XmlKeepBlanks()) { SetXmlKeepBlanks(aKeep); }
  ~KeepBlanks() { SetXmlKeepBlanks(mSaved); }

 private:
  bool mSaved;
};

}  // namespace

// The rule works in place and returns whether it changed the text, so each case checks both. "a&b"
// must become "a&amp;b" and return true, while the seven kept tokens come back as they were with
// false.
TEST(XmlAmpersandRule, EscapesEveryAmpersandButTheSevenKeptTokens) {
  struct Case {
    const char* mText;
    const char* mExpected;
  } lCases[] = {
      {"", ""},
      {"no ampersand", "no ampersand"},
      {"&#13;&#10;&#9;&quot;&lt;&gt;&amp;", "&#13;&#10;&#9;&quot;&lt;&gt;&amp;"},
      {"x & y", "x &amp; y"},
      {"&apos;", "&amp;apos;"},
      {"&LT;", "&amp;LT;"},
      {"&#x41; &#65;", "&amp;#x41; &amp;#65;"},
      {"a&b", "a&amp;b"},          // no terminator up to the end: bare
      {"&lt", "&amp;lt"},          // the same
      {"&lt ;", "&amp;lt ;"},      // a blank ends the token before ';'
      {"&amp\tx", "&amp;amp\tx"},  // so does a tab
      {"&&lt;", "&amp;&lt;"},      // the search goes on right after each '&'
      {"<!-- & -->", "<!-- &amp; -->"},
  };
  for (const Case& lCase : lCases) {
    std::string lText = lCase.mText;
    bool lChanges = lText != lCase.mExpected;
    EXPECT_EQ(lChanges, ApplyAmpersandRule(lText)) << lCase.mText;
    EXPECT_EQ(lCase.mExpected, lText) << lCase.mText;
  }
  // Many bare ampersands without any terminator: each is escaped once.
  std::string lMany(100000, '&');
  EXPECT_TRUE(ApplyAmpersandRule(lMany));
  // Each '&' grows to the five characters of "&amp;", so 100000 become 500000. The size also
  // guards the running time: a search for ';' that ran to the end of the text for each '&' would
  // take about five thousand million steps.
  EXPECT_EQ(500000u, lMany.size());
  EXPECT_EQ(std::string::npos, lMany.find("&&"));
}

TEST(XmlDocument, LoadsAmpersandsInMemoryAndLeavesTheFileAlone) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("ampersands.xml");
  // Works on a copy, so that a load that did write to its file could not spoil the stored test
  // data.
  std::filesystem::copy_file(kDocumentData + "/ampersands.xml", lFile);
  std::string lBefore = qvtest::ReadFile(lFile);

  QvXMLDocument lDocument(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  EXPECT_EQ("Root", DocumentName(lDocument));
  // The values are those after rule and parser together. An &apos; is first escaped to &amp;apos;
  // and the parser then undoes one level, so the value is the text &apos; and not an apostrophe.
  struct Case {
    const char* mElement;
    const char* mValue;
  } lCases[] = {{"Text", "x & y"}, {"Apos", "&apos;"}, {"Lt", "<"}, {"Bare", "tail &amp end"}};
  for (const Case& lCase : lCases) {
    ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement(lCase.mElement));
    EXPECT_EQ(lCase.mValue, Value(lDocument)) << lCase.mElement;
    // GotoElement looks among the direct children of the current element, so the cursor must be
    // back on the root before the next case.
    lDocument.GotoParentElement();
  }
  EXPECT_EQ(lBefore, qvtest::ReadFile(lFile));
  // Nothing but the file itself in its folder: no temporary copy was made.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(lFolder.Path()), {}));
}

TEST(XmlDocument, MissingFileFailsAndCreateThenWriteMakesIt) {
  qvtest::TempFolder lFolder;
  QvXMLDocument lDocument(lFolder.File("new.xml").c_str());
  EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, lDocument.LoadDocument());
  EXPECT_EQ("Could not open the file " + lFolder.File("new.xml") + ": No such file or directory",
            qvtest::LastError(lDocument));
  // The failed load left no tree, so the same object can still create one. The second call is
  // refused because a tree now exists.
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("Root", 1, 0));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDocument.CreateDocument("Root", 1, 0));
  EXPECT_EQ("Document is already created!", qvtest::LastError(lDocument));
  ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root version=\"1.0\"/>\n",
            qvtest::ReadFile(lFolder.File("new.xml")));
}

TEST(XmlDocument, WrittenDocumentMatchesTheGoldenFile) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("written.xml");
  QvXMLDocument lDocument(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("Configuration", 2, 2));
  EXPECT_EQ(QV_RESULT_OK, lDocument.SetAttribute("name", "Line 1 <A & B> \"quoted\"\ttab"));
  // Without a value the new element becomes the current one, so the attributes and elements that
  // follow go into Device.
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateElement("Device"));
  EXPECT_EQ(QV_RESULT_OK, lDocument.SetAttribute("id", 3u));
  EXPECT_EQ(QV_RESULT_OK, lDocument.SetAttribute("enabled", true));
  // With a value the cursor stays on Device, so the next elements become siblings of Address and
  // not its children.
  EXPECT_EQ(QV_RESULT_OK, lDocument.CreateElement("Address", "[192.168.1.20]"));
  EXPECT_EQ(QV_RESULT_OK, lDocument.CreateElement("Gain", 1.5));
  // The largest 32-bit unsigned value, which would come out as -1 if it passed through a signed
  // int. The Offset below does the same for 64 bits, as -5000000000 does not fit in 32.
  EXPECT_EQ(QV_RESULT_OK, lDocument.CreateElement("Timeout", 4294967295u));
  EXPECT_EQ(QV_RESULT_OK, lDocument.CreateElement("Notes", QvString("a & b &lt; c")));
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateElement("Empty"));
  // Leaves Empty, which had become current when it was created. The next GotoParentElement leaves
  // Device, so Comment lands directly under Configuration.
  EXPECT_EQ(QV_RESULT_OK, lDocument.GotoParentElement());
  EXPECT_EQ(QV_RESULT_OK, lDocument.CreateElement("Offset", int64_t(-5000000000)));
  EXPECT_EQ(QV_RESULT_OK, lDocument.GotoParentElement());
  EXPECT_EQ(QV_RESULT_OK, lDocument.CreateElement("Comment", "line&#13;end"));
  ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());

  std::string lGolden = qvtest::ReadFile(kDocumentData + "/golden_written.xml");
  // Stops if the stored file gave no text, since a comparison with it would then say nothing about
  // the writer.
  ASSERT_FALSE(lGolden.empty());
  EXPECT_EQ(lGolden, qvtest::ReadFile(lFile));

  // Writing again without a change gives the same bytes, and so does a reload and rewrite.
  ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  EXPECT_EQ(lGolden, qvtest::ReadFile(lFile));
  QvXMLDocument lReloaded(lFile.c_str());
  // XML parsers turn a literal tab in an attribute into a blank and a literal carriage return in
  // text into a line feed. Equal bytes after this round trip therefore show that both were written
  // as character references.
  ASSERT_EQ(QV_RESULT_OK, lReloaded.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, lReloaded.WriteToFile());
  EXPECT_EQ(lGolden, qvtest::ReadFile(lFile));
}

TEST(XmlDocument, HostileFilesFailCleanly) {
  qvtest::TempFolder lFolder;
  std::string lDeep;
  // 100000 start tags and no end tag: a parser that recursed once per level without a limit could
  // exhaust the stack.
  for (int i = 0; i < 100000; ++i) lDeep += "<a>";
  qvtest::WriteFile(lFolder.File("very_deep.xml"), lDeep);
  // The length is given because the text begins with a NUL, at which a conversion from a C string
  // would stop and leave an empty file.
  qvtest::WriteFile(lFolder.File("garbage.xml"), std::string("\0\xff\xfe<<>>&&;", 11));
  qvtest::WriteFile(lFolder.File("empty.xml"), "");
  const std::string lFiles[] = {
      kDocumentData + "/hostile/unterminated.xml",
      kDocumentData + "/hostile/billion_laughs.xml",
      kDocumentData + "/hostile/parameter_entities.xml",
      kDocumentData + "/hostile/external_entity.xml",
      kDocumentData + "/hostile/network_entity.xml",
      kDocumentData + "/hostile/deep_nesting.xml",
      lFolder.File("very_deep.xml"),
      lFolder.File("garbage.xml"),
      lFolder.File("empty.xml"),
  };
  for (const std::string& lFile : lFiles) {
    QvXMLDocument lDocument(lFile.c_str());
    EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, lDocument.LoadDocument()) << lFile;
    const std::string lMessage = qvtest::LastError(lDocument);
    EXPECT_EQ(0u, lMessage.find("Could not open the file " + lFile + ": ")) << lMessage;
    // The fixed parts are "Could not open the file " with 24 characters and ": " with 2, so a
    // message longer than the name plus 26 has some reason after it.
    EXPECT_GT(lMessage.size(), lFile.size() + 26) << "a reason follows the name";
    // No tree was kept: the document is as after construction.
    unsigned char lMajor, lMinor;
    EXPECT_EQ(QV_RESULT_STATE_ERROR, lDocument.GetVersion(lMajor, lMinor)) << lFile;
    // CreateDocument is refused while a tree exists, so its success confirms that the failed load
    // kept nothing.
    EXPECT_EQ(QV_RESULT_OK, lDocument.CreateDocument("Root", 1, 0)) << lFile;
  }
}

// A name that leads to something other than a settings file fails at once with the reason: a FIFO
// nobody writes would block the load, a device like /dev/zero would fill the memory.
TEST(XmlDocument, OnlyRegularFilesOfBoundedSizeAreRead) {
  qvtest::TempFolder lFolder;
  ASSERT_EQ(0, mkfifo(lFolder.File("fifo.xml").c_str(), 0600));
  qvtest::WriteFile(lFolder.File("huge.xml"), "");
  // Sets the size to 64 MB without writing data, four times the limit of 16777216 bytes. The
  // refusal can come from the size alone.
  ASSERT_EQ(0, truncate(lFolder.File("huge.xml").c_str(), off_t(64) << 20));
  const struct {
    std::string mFile;
    std::string mReason;
  } kCases[] = {
      {lFolder.File("fifo.xml"), "it is not a regular file"},
      {"/dev/zero", "it is not a regular file"},
      {lFolder.Path(), "it is not a regular file"},
      {lFolder.File("huge.xml"), "it is larger than 16777216 bytes"},
  };
  for (const auto& lCase : kCases) {
    QvXMLDocument lDocument(lCase.mFile.c_str());
    EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, lDocument.LoadDocument()) << lCase.mFile;
    EXPECT_EQ("Could not open the file " + lCase.mFile + ": " + lCase.mReason, qvtest::LastError(lDocument));
  }
}

// A cut or damaged file names itself, the line where it stops making sense and why, and stays as it was.
TEST(XmlDocument, CorruptFileNamesTheLineAndTheReason) {
  qvtest::TempFolder lFolder;
  const struct {
    const char* mName;
    std::string mText;
    std::string mWhere;  // what follows "<file>: "
  } kCases[] = {
      {"truncated.xml", "<?xml version=\"1.0\"?>\n<Root>\n  <Device id=\"3\">\n    <Gain>1", "line 4: "},
      {"mismatched.xml", "<Root>\n<A>\n</B>\n</Root>\n", "line 3: "},
      {"binary.xml", std::string("<Root>\n\0\x01\x02", 10), "line 2: "},
      {"empty.xml", "", "the file is empty"},
      {"blank.xml", " \r\n\t\n", "the file is empty"},
      {"text.xml", "Gain=3\n", "line 1: Start tag expected, '<' not found"},
      // The parser goes on after a comment too big and then misses the start tag: its first error is
      // the cause.
      {"comment.xml", "<!--" + std::string(11 << 20, 'c') + "-->\n<Root/>\n",
       "line 1: Comment too big found"},
      {"entity.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE R [\n<!ENTITY e \"x\">\n]>\n<R/>",
       "line 3: it declares an entity, which is refused"},
  };
  for (const auto& lCase : kCases) {
    const std::string lFile = lFolder.File(lCase.mName);
    qvtest::WriteFile(lFile, lCase.mText);
    QvXMLDocument lDocument(lFile.c_str());
    EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, lDocument.LoadDocument()) << lFile;
    const std::string lMessage = qvtest::LastError(lDocument);
    const std::string lStart = "Could not open the file " + lFile + ": " + lCase.mWhere;
    // A result of 0 from find means that the message starts with lStart. For some cases lStart
    // ends after the line number, which leaves the parser's own wording open.
    EXPECT_EQ(0u, lMessage.find(lStart)) << lMessage;
    EXPECT_EQ(std::string::npos, lMessage.find('\n')) << "one line: " << lMessage;
    EXPECT_EQ(lCase.mText, qvtest::ReadFile(lFile)) << "the file is never changed";
  }
}

// The record holds 255 characters: a long name gives way at its front, so the reason is still there.
TEST(XmlDocument, LongNamesKeepTheReasonInTheMessage) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.Path();
  while (lFile.size() < 300) lFile += "/deeper_folder_name";
  // The path is now longer than the 255 characters of the record, but each folder name is short
  // and the whole stays far below the system's path limit. The system therefore answers that the
  // file is missing and not that the name is too long.
  lFile += "/settings.xml";
  QvXMLDocument lDocument(lFile.c_str());
  EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, lDocument.LoadDocument());
  const std::string lMessage = qvtest::LastError(lDocument);
  EXPECT_EQ(0u, lMessage.find("Could not open the file ...")) << lMessage;
  const std::string lEnd = "/settings.xml: No such file or directory";
  ASSERT_GE(lMessage.size(), lEnd.size());
  // Compares the end of the message, so the cut must have been made in front of the last path part
  // and not in the reason.
  EXPECT_EQ(lEnd, lMessage.substr(lMessage.size() - lEnd.size())) << lMessage;
}

TEST(XmlDocument, NothingOutsideTheFileIsEverRead) {
  qvtest::TempFolder lFolder;
  qvtest::WriteFile(lFolder.File("outside.dtd"), "<!ATTLIST Root fetched CDATA \"yes\">\n");
  qvtest::WriteFile(lFolder.File("secret.txt"), "secret");
  // An external type declaration is not fetched: its default attribute never appears.
  LoadedText lWithDtd("<!DOCTYPE Root SYSTEM \"" + lFolder.File("outside.dtd") + "\"><Root/>");
  QvString lValue;
  // Had the declaration been fetched, the parser could have supplied the default "yes" and the
  // attribute would have been found.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lWithDtd.mDocument.GetAttribute("fetched", lValue));
  // Inclusions are plain elements.
  LoadedText lInclude("<Root xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" +
                      lFolder.File("secret.txt") + "\" parse=\"text\"/></Root>");
  // If the inclusion were carried out, the value would be the content of secret.txt.
  EXPECT_EQ("", Value(lInclude.mDocument));
}

TEST(XmlDocument, InternalTypeDeclarationGivesDefaultsAndIsSteppedOver) {
  LoadedText lLoaded(
      "<!DOCTYPE Root [<!ELEMENT Root ANY><!ATTLIST Root version CDATA \"1.5\">]>\n"
      "<Root><Item>1</Item></Root>");
  QvXMLDocument& lDocument = lLoaded.mDocument;
  double lVersion = 0;
  // Root has no version attribute of its own, so the "1.5" comes from the declared default. As a
  // double the minor number counts in thousandths: 1 + 5 / 1000 = 1.005.
  EXPECT_EQ(QV_RESULT_OK, lDocument.GetVersion(lVersion));
  EXPECT_DOUBLE_EQ(1.005, lVersion);
  // The cursor never rests on the declaration, which belongs to the library's own tables.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.GotoPreviousElement());
  EXPECT_EQ("There is no element previous to \"Root\".", qvtest::LastError(lDocument));
  // A failed move leaves the cursor where it was.
  EXPECT_EQ("Root", DocumentName(lDocument));
}

TEST(XmlDocument, ValuesPassTheAmpersandRuleAttributesAreLiteral) {
  LoadedText lLoaded("<Root><Old><Child/></Old></Root>");
  QvXMLDocument& lDocument = lLoaded.mDocument;
  ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement("Old"));
  // Replacing the content removes child elements too.
  EXPECT_EQ(QV_RESULT_OK, lDocument.SetValue("a &lt; b"));
  EXPECT_EQ("a < b", Value(lDocument));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.GotoElement("Child"));
  EXPECT_EQ(QV_RESULT_OK, lDocument.SetValue(QvString("a & b")));
  EXPECT_EQ("a & b", Value(lDocument));

  // Attributes skip the rule and the parser, so the five characters " &lt;" are stored and read
  // back as they are, whereas SetValue above turned the same text into "a < b".
  EXPECT_EQ(QV_RESULT_OK, lDocument.SetAttribute("text", "a &lt; b"));
  QvString lValue;
  EXPECT_EQ(QV_RESULT_OK, lDocument.GetAttribute("text", lValue));
  EXPECT_STREQ("a &lt; b", lValue.c_str());
  EXPECT_EQ(QV_RESULT_OK, lDocument.RemoveAttribute("text"));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.RemoveAttribute("text"));
  EXPECT_EQ("Could not find requested attribute!", qvtest::LastError(lDocument));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.GetAttribute("text", lValue));
  // A failed GetAttribute does not touch the caller's string, which still holds the value read
  // before the removal.
  EXPECT_STREQ("a &lt; b", lValue.c_str());

  // On a text node: no attribute, no child; renaming changes nothing.
  ASSERT_EQ(QV_RESULT_OK, lDocument.GotoFirstChild());
  EXPECT_EQ("text", DocumentName(lDocument));
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, lDocument.SetAttribute("a", "1"));
  EXPECT_EQ("Could not set attribute on current element", qvtest::LastError(lDocument));
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, lDocument.CreateElement("Child", "x"));
  EXPECT_EQ("Could not create element", qvtest::LastError(lDocument));
  // The result is OK although the name stays, so it does not tell a caller whether the current
  // node could be renamed.
  EXPECT_EQ(QV_RESULT_OK, lDocument.SetName("Other"));
  EXPECT_EQ("text", DocumentName(lDocument));
}

TEST(XmlDocument, CursorMovesAndTheirFailures) {
  LoadedText lLoaded("<Root><A n='1'><B/></A><A n='2'>t</A><C><A n='3'/></C></Root>");
  QvXMLDocument& lDocument = lLoaded.mDocument;

  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.GotoParentElement());
  EXPECT_EQ("Top-level element does not have a parent element", qvtest::LastError(lDocument));
  // The root cannot be deleted, as deleting makes the parent current and the root has none.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.DeleteElement());
  EXPECT_EQ("Root", DocumentName(lDocument));

  // Direct children only, the first of that name; with an attribute, the first that matches.
  ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement("A"));
  EXPECT_TRUE(lDocument.HasChildElements());
  EXPECT_EQ(QV_RESULT_OK, lDocument.GotoParentElement());
  EXPECT_EQ(QV_RESULT_OK, lDocument.GotoElement("A", "n", "2"));
  EXPECT_EQ("t", Value(lDocument));
  EXPECT_TRUE(lDocument.HasChildElements());  // text counts
  EXPECT_EQ(QV_RESULT_OK, lDocument.GotoParentElement());
  // The element with n='3' exists, but under C. It is a grandchild of the root and so is not found
  // from here, and the same goes for B below.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.GotoElement("A", "n", "3"));
  EXPECT_EQ("Element \"A\" does not exists.", qvtest::LastError(lDocument));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.GotoElement("B"));
  EXPECT_EQ("Root", DocumentName(lDocument));

  EXPECT_EQ(QV_RESULT_OK, lDocument.GotoLastChild());
  EXPECT_EQ("C", DocumentName(lDocument));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.GotoNextElement());
  EXPECT_EQ("There is no element next to \"C\".", qvtest::LastError(lDocument));
  // From C the first step reaches the A with n='2' and the second the A with n='1', where the
  // third has nowhere to go. The cursor stays on that first A, whose only child is B.
  EXPECT_EQ(QV_RESULT_OK, lDocument.GotoPreviousElement());
  EXPECT_EQ(QV_RESULT_OK, lDocument.GotoPreviousElement());
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.GotoPreviousElement());
  EXPECT_EQ("There is no element previous to \"A\".", qvtest::LastError(lDocument));
  ASSERT_EQ(QV_RESULT_OK, lDocument.GotoFirstChild());
  EXPECT_EQ("B", DocumentName(lDocument));
  EXPECT_FALSE(lDocument.HasChildElements());
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.GotoFirstChild());
  EXPECT_EQ("There is no child element to \"B\".", qvtest::LastError(lDocument));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.GotoLastChild());
  EXPECT_EQ("B", DocumentName(lDocument));

  // Deleting makes the parent current.
  EXPECT_EQ(QV_RESULT_OK, lDocument.DeleteElement());
  EXPECT_EQ("A", DocumentName(lDocument));
  // B was the only child and there is no blank text around it in the input, so A is now without
  // children.
  EXPECT_FALSE(lDocument.HasChildElements());
}

TEST(XmlDocument, CreateElementMovesOnlyWithoutText) {
  qvtest::TempFolder lFolder;
  QvXMLDocument lDocument(lFolder.File("x.xml").c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("Root", 1, 0));
  EXPECT_EQ(QV_RESULT_OK, lDocument.CreateElement("Text", "v"));
  EXPECT_EQ("Root", DocumentName(lDocument));
  EXPECT_EQ(QV_RESULT_OK, lDocument.CreateElement("Child"));
  EXPECT_EQ("Child", DocumentName(lDocument));
  EXPECT_EQ(QV_RESULT_OK, lDocument.SetName("Renamed"));
  EXPECT_EQ("Renamed", DocumentName(lDocument));
}

TEST(XmlDocument, SavedLocationsPopInReverseOrder) {
  LoadedText lLoaded("<Root><A><B><C/></B></A></Root>");
  QvXMLDocument& lDocument = lLoaded.mDocument;
  // Each position is saved before the move, so the stack holds Root, A and B while the cursor ends
  // on C. C itself is never saved, and the pops below start with B.
  for (const char* lName : {"A", "B", "C"}) {
    EXPECT_EQ(QV_RESULT_OK, lDocument.PushLocation());
    ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement(lName));
  }
  for (const char* lName : {"B", "A", "Root"}) {
    EXPECT_EQ(QV_RESULT_OK, lDocument.PopLocation());
    EXPECT_EQ(lName, DocumentName(lDocument));
  }
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.PopLocation());
  EXPECT_EQ("There is not saved locations in the stack", qvtest::LastError(lDocument));
  EXPECT_EQ("Root", DocumentName(lDocument));

  QvXMLDocument lEmpty("unused.xml");
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lEmpty.PushLocation());
  EXPECT_EQ("There is no current node, document is probably not loaded or created",
            qvtest::LastError(lEmpty));
}

TEST(XmlDocument, SavedLocationsNeverOutliveTheirNodes) {
  LoadedText lLoaded("<Root><A><B/></A></Root>");
  QvXMLDocument& lDocument = lLoaded.mDocument;
  ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement("A"));
  ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement("B"));
  EXPECT_EQ(QV_RESULT_OK, lDocument.PushLocation());
  EXPECT_EQ(QV_RESULT_OK, lDocument.GotoParentElement());
  // Deletes A together with B, the node the saved location points to. If the stack kept that
  // pointer, the next PopLocation would put the cursor on freed memory.
  EXPECT_EQ(QV_RESULT_OK, lDocument.DeleteElement());
  // The position saved inside the deleted subtree now names its parent.
  EXPECT_EQ(QV_RESULT_OK, lDocument.PopLocation());
  EXPECT_EQ("Root", DocumentName(lDocument));

  // A second load replaces the tree and forgets positions saved in the first one.
  EXPECT_EQ(QV_RESULT_OK, lDocument.PushLocation());
  // The nodes of the first tree are gone after this, although the file and its text are the same,
  // so a position saved before cannot be carried over.
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument.PopLocation());
  EXPECT_EQ(QV_RESULT_OK, lDocument.GotoElement("A"));
}

TEST(XmlDocument, SecondLoadReplacesTheTreeAndAFailedOneLeavesNone) {
  LoadedText lLoaded("<First/>");
  QvXMLDocument& lDocument = lLoaded.mDocument;
  qvtest::WriteFile(lLoaded.mFolder.File("doc.xml"), "<Second/>");
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  EXPECT_EQ("Second", DocumentName(lDocument));
  qvtest::WriteFile(lLoaded.mFolder.File("doc.xml"), "<Broken>");
  EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, lDocument.LoadDocument());
  // Creating succeeds only without a tree, so this shows that the failed load also dropped Second
  // instead of keeping it as the current document.
  EXPECT_EQ(QV_RESULT_OK, lDocument.CreateDocument("Third", 1, 0));
}

TEST(XmlDocument, BlankTextIsKeptUntilTheFirstWrite) {
  std::string lText = qvtest::ReadFile(kDocumentData + "/indented.xml");
  {
    // Must come before the load, since the setting takes effect while parsing. The enclosing block
    // ends its life, and with it the change made by WriteToFile, before the second half starts.
    KeepBlanks lKeep(true);
    LoadedText lLoaded(lText);
    // The first child here is the indentation in front of Item. With blank text dropped, as in the
    // second half, the same call reaches Item.
    ASSERT_EQ(QV_RESULT_OK, lLoaded.mDocument.GotoFirstChild());
    EXPECT_EQ("text", DocumentName(lLoaded.mDocument));
    // Writing switches blank text off for every later parse.
    EXPECT_EQ(QV_RESULT_OK, lLoaded.mDocument.WriteToFile());
    EXPECT_FALSE(XmlKeepBlanks());
  }
  KeepBlanks lDrop(false);
  LoadedText lLoaded(lText);
  ASSERT_EQ(QV_RESULT_OK, lLoaded.mDocument.GotoFirstChild());
  EXPECT_EQ("Item", DocumentName(lLoaded.mDocument));
}

TEST(XmlDocument, ReadOnlyFilesAreNotWrittenOver) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("locked.xml");
  qvtest::WriteFile(lFile, "<Locked/>\n");
  // The folder stays writable, so a save that put a new file in the place of the old one would
  // succeed, and root may write in spite of the mode. The refusal therefore has to come from a
  // check of the file before the save.
  chmod(lFile.c_str(), 0444);
  // The read-only test and the write look at the path after a scheme; both names are refused.
  for (const std::string& lName : {lFile, "file://" + lFile}) {
    QvXMLDocument lDocument(lName.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("Root", 1, 0));
    EXPECT_EQ(QV_RESULT_FILE_ERROR, lDocument.WriteToFile()) << lName;
    EXPECT_EQ("Cannot write over read-only file!", qvtest::LastError(lDocument));
  }
  EXPECT_EQ("<Locked/>\n", qvtest::ReadFile(lFile));

  // A writable path after a scheme is written as a plain file.
  QvXMLDocument lDocument(("file://" + lFolder.File("plain.xml")).c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("Root", 1, 0));
  EXPECT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  EXPECT_TRUE(std::filesystem::exists(lFolder.File("plain.xml")));

  QvXMLDocument lNoFolder(lFolder.File("missing/dir/x.xml").c_str());
  // Creating a document does not touch the disk, so the missing folder first shows when the
  // document is written.
  ASSERT_EQ(QV_RESULT_OK, lNoFolder.CreateDocument("Root", 1, 0));
  EXPECT_EQ(QV_RESULT_FILE_ERROR, lNoFolder.WriteToFile());
  EXPECT_EQ("Could not save document to file!", qvtest::LastError(lNoFolder));
}

namespace {

// Gives the names as a set, because a directory is listed in no fixed order and two listings must
// compare equal when they hold the same files.
std::set<std::string> Names(const std::string& aFolder) {
  std::set<std::string> lNames;
  for (const auto& lEntry : std::filesystem::directory_iterator(aFolder)) {
    lNames.insert(lEntry.path().filename().string());
  }
  return lNames;
}

// Saves a document of some 25 KB over a small one in aFolder while aFillDisk leaves no room for it,
// then again after aMakeRoom: the failed save reports the file error and leaves the previous document
// byte for byte, loadable and alone (no temporary file); the second save replaces it.
void SaveOverAFullDisk(const std::string& aFolder, const std::function<void()>& aFillDisk,
                       const std::function<void()>& aMakeRoom) {
  std::string lFile = aFolder + "/settings.xml";
  {
    QvXMLDocument lFirst(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lFirst.CreateDocument("Settings", 1, 0));
    ASSERT_EQ(QV_RESULT_OK, lFirst.CreateElement("Mark", 1));
    // The first document has to be on disk before aFillDisk runs, as it is the one that must
    // survive.
    ASSERT_EQ(QV_RESULT_OK, lFirst.WriteToFile());
  }
  const std::string lBefore = qvtest::ReadFile(lFile);
  QvXMLDocument lSecond(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lSecond.CreateDocument("Settings", 1, 0));
  ASSERT_EQ(QV_RESULT_OK, lSecond.CreateElement("Mark", 2));
  // Each <Parameter>value</Parameter> takes 28 characters, so 800 of them give at least 22400
  // bytes. That is well over the 8192-byte limit that one caller sets, so the save breaks off
  // part-way.
  for (int i = 0; i < 800; ++i) ASSERT_EQ(QV_RESULT_OK, lSecond.CreateElement("Parameter", "value"));

  aFillDisk();
  // Listed after the disk was filled, and again below before room is made, so a filler file
  // appears in both sets and any difference comes from the save.
  const std::set<std::string> lNamesBefore = Names(aFolder);
  QvResult lResult = lSecond.WriteToFile();
  const std::set<std::string> lNamesAfter = Names(aFolder);
  // Room is made before the first check, so that a failing ASSERT cannot leave this function with
  // the disk still full.
  aMakeRoom();
  EXPECT_EQ(QV_RESULT_FILE_ERROR, lResult);
  EXPECT_EQ("Could not save document to file!", qvtest::LastError(lSecond));
  EXPECT_EQ(lBefore, qvtest::ReadFile(lFile));
  EXPECT_EQ(lNamesBefore, lNamesAfter);
  QvXMLDocument lReloaded(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lReloaded.LoadDocument());
  int lMark = 0;
  EXPECT_EQ(QV_RESULT_OK, lReloaded.GetValue("Mark", lMark));
  EXPECT_EQ(1, lMark);

  // The same object saves again, so the failed attempt must have left its tree in memory unharmed.
  ASSERT_EQ(QV_RESULT_OK, lSecond.WriteToFile());
  ASSERT_EQ(QV_RESULT_OK, lReloaded.LoadDocument());
  EXPECT_EQ(QV_RESULT_OK, lReloaded.GetValue("Mark", lMark));
  EXPECT_EQ(2, lMark);
}

}  // namespace

TEST(XmlDocument, AFailedSaveLeavesThePreviousDocument) {
  qvtest::TempFolder lFolder;
  // Writes fail once a file reaches 8 KB, part-way through the new document, as on a full disk.
  std::optional<qvtest::FileSizeLimit> lLimit;
  // The limit starts when the helper calls the first function and ends with the second. Should the
  // helper return early, the optional still removes it at the end of the test.
  SaveOverAFullDisk(
      lFolder.Path(), [&] { lLimit.emplace(8192); }, [&] { lLimit.reset(); });
}

TEST(XmlDocument, ASaveToAFullFileSystemLeavesThePreviousDocument) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  qvtest::TempFolder lFolder;
  // Carries the reason out of the thread, because GTEST_SKIP inside the lambda would return from
  // the lambda and not from the test. It is read after join, so it needs no lock.
  std::string lSkip;
  std::thread lThread([&] {
    // A mount namespace of this thread's own: nothing else sees the small file system, and it goes
    // away with the thread.
    if (unshare(CLONE_NEWNS) != 0) {
      lSkip = std::string("no mount namespace: ") + strerror(errno);
      return;
    }
    // Mount changes can spread between namespaces even after unshare. Making the whole tree
    // private first keeps the small file system from appearing in the rest of the system, so the
    // order of the two mounts matters.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("qvtest", lFolder.Path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      lSkip = std::string("cannot mount a small file system: ") + strerror(errno);
      return;
    }
    std::string lFiller = lFolder.File("filler");
    // The 64 KB hold the old document and the new one of some 25 KB side by side once the filler
    // is removed, so the second save can succeed.
    SaveOverAFullDisk(
        lFolder.Path(),
        [&] {
          // Whatever room is left is taken by one file.
          int lFile = open(lFiller.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
          ASSERT_GE(lFile, 0);
          const std::string lBlock(4096, 'f');
          // A short write still counts as progress, so the loop runs until no byte fits. errno is
          // checked directly afterwards, before another call can change it.
          while (write(lFile, lBlock.data(), lBlock.size()) > 0) {
          }
          EXPECT_EQ(ENOSPC, errno);
          close(lFile);
        },
        [&] { unlink(lFiller.c_str()); });
  });
  lThread.join();
  if (!lSkip.empty()) GTEST_SKIP() << lSkip;
}

TEST(XmlDocument, ASaveThroughALinkWritesTheFileItLeadsTo) {
  qvtest::TempFolder lFolder;
  std::string lTarget = lFolder.File("target.xml");
  qvtest::WriteFile(lTarget, "<Root version=\"1.0\"/>\n");
  ASSERT_EQ(0, chmod(lTarget.c_str(), 0640));
  // The link holds a relative name, which counts from the folder of the link and not from the
  // working directory. A save has to resolve it the same way.
  std::filesystem::create_symlink("target.xml", lFolder.File("link.xml"));
  QvXMLDocument lDocument(lFolder.File("link.xml").c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateElement("Added", 7));
  ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());

  // A save that replaced the name it was given would have turned the link into a plain file and
  // left target.xml without the new element.
  EXPECT_TRUE(std::filesystem::is_symlink(lFolder.File("link.xml")));
  QvXMLDocument lReread(lTarget.c_str());
  ASSERT_EQ(QV_RESULT_OK, lReread.LoadDocument());
  int lAdded = 0;
  EXPECT_EQ(QV_RESULT_OK, lReread.GetValue("Added", lAdded));
  EXPECT_EQ(7, lAdded);
  struct stat lInfo {};
  ASSERT_EQ(0, stat(lTarget.c_str(), &lInfo));
  // The mask removes the file type bits and keeps the permissions. If the save puts a new file in
  // place, it has to carry the mode 0640 over from the old one.
  EXPECT_EQ(0640u, lInfo.st_mode & 07777);
  EXPECT_EQ((std::set<std::string>{"link.xml", "target.xml"}), Names(lFolder.Path()));
}

TEST(XmlDocument, OperationsWithoutATreeAreRefused) {
  // Clears the count first, so that assertions recorded by earlier tests cannot satisfy the check
  // at the end.
  qvtest::ResetAssertions();
  QvXMLDocument lDocument("never.xml");
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDocument.CreateElement("A"));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDocument.WriteToFile());
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDocument.GotoFirstChild());
  EXPECT_FALSE(lDocument.HasChildElements());
  if (qvtest::kDebugChecks) {
    EXPECT_GT(qvtest::Assertions().mCount, 0);
  }
}

TEST(XmlDocument, DocumentsOnSeveralThreads) {
  qvtest::TempFolder lFolder;
  std::vector<std::thread> lThreads;
  // One counter for each thread: the threads write to different elements, so no lock is needed,
  // and the result is read after all have been joined.
  std::vector<int> lFailures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and lives until after the joins.
    lThreads.emplace_back([&, t] {
      std::string lFile = lFolder.File("thread" + std::to_string(t) + ".xml");
      for (int i = 0; i < 50; ++i) {
        QvXMLDocument lWriter(lFile.c_str());
        int lValue = 0;
        // The value t * 1000 + i differs for each thread and round, 2007 for thread 2 in round 7.
        // A stale file or one written by another thread is therefore noticed. The && chain stops
        // at the first failing step.
        bool lOk = lWriter.CreateDocument("Root", 1, 0) == QV_RESULT_OK &&
                   lWriter.CreateElement("Value", t * 1000 + i) == QV_RESULT_OK &&
                   lWriter.WriteToFile() == QV_RESULT_OK;
        QvXMLDocument lReader(lFile.c_str());
        lOk = lOk && lReader.LoadDocument() == QV_RESULT_OK &&
              lReader.GetValue("Value", lValue) == QV_RESULT_OK && lValue == t * 1000 + i;
        if (!lOk) ++lFailures[t];
      }
    });
  }
  for (auto& lThread : lThreads) lThread.join();
  EXPECT_EQ(std::vector<int>(4, 0), lFailures);
}

TEST(XmlDocument, TextsAndNamesXmlCannotHoldAreRefusedAndTheFileStaysReadable) {
  qvtest::TempFolder lFolder;
  QvXMLDocument lDocument(lFolder.File("guarded.xml").c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("Root", 1, 0));
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateElement("Kept", "fine"));
  // Two texts hold control characters that XML 1.0 does not allow. The other two are not UTF-8: C3
  // opens a sequence of two bytes and has no second one, and FF does not occur in UTF-8 at all.
  const char* lBadTexts[] = {"bell\x07", "\x01", "half \xC3", "\xFF\xFE"};
  for (const char* lText : lBadTexts) {
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDocument.CreateElement("Value", lText));
    EXPECT_EQ("Value cannot be written to XML!", qvtest::LastError(lDocument));
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDocument.SetAttribute("a", lText));
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDocument.SetValue(lText));
  }
  // A name may not start with a digit, contain a blank or '<', or be empty.
  const char* lBadNames[] = {"2D", "a b", "x<y", ""};
  for (const char* lName : lBadNames) {
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDocument.CreateElement(lName)) << lName;
    EXPECT_EQ("Name cannot be written to XML!", qvtest::LastError(lDocument));
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDocument.SetAttribute(lName, "v")) << lName;
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDocument.SetName(lName)) << lName;
  }
  // Tabs, line ends and any UTF-8 text stay allowed.
  EXPECT_EQ(QV_RESULT_OK, lDocument.CreateElement("Text", "tab\there\nline \xE2\x82\xAC"));
  ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());

  QvXMLDocument lReread(lFolder.File("guarded.xml").c_str());
  // A successful reload shows that none of the refused texts and names reached the tree, since any
  // of them in the file could make it unreadable.
  ASSERT_EQ(QV_RESULT_OK, lReread.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, lReread.GotoElement("Text"));
  EXPECT_EQ("tab\there\nline \xE2\x82\xAC", Value(lReread));
}
