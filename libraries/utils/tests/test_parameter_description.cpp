// Parameter descriptions read from a description file: identifiers in "%X", the first matching entry
// wins, failures of the file leave the descriptions as they were.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parameter_fixture.h"
#include "temp_folder.h"

namespace {

const std::string kDescriptions = QV_TEST_DATA_DIR "/persistence/descriptions.xml";

std::string Description(const QvParameterRepository& aRepository, uint32_t aID) {
  return aRepository.GetParameterDescription(aID).c_str();
}

// Identifier 3: Width (0), Height (1) and Depth (2, described already).
std::unique_ptr<TestRepository> Image(uint32_t aID = 3) {
  auto lRepository = std::make_unique<TestRepository>("Image", aID);
  lRepository->AddParameter("Width", QV_PARAMETER_INTEGER, I(0), I(4096), 0, I(640));
  lRepository->AddParameter("Height", QV_PARAMETER_INTEGER, I(0), I(4096), 1, I(480));
  lRepository->AddParameter("Depth", QV_PARAMETER_INTEGER, I(8), I(16), 2, I(8));
  lRepository->SetParameterDescription(2u, "Bits per pixel");
  return lRepository;
}

}  // namespace

TEST(ParameterDescription, FirstEntriesOfTheRepositoryAreUsed) {
  auto lImage = Image();
  ASSERT_EQ(QV_RESULT_OK, lImage->LoadParameterDescription(kDescriptions.c_str()));
  EXPECT_EQ("Width of the image in pixels.", Description(*lImage, 0));
  // Two entries for one parameter, two repository elements for one identifier: the first wins.
  EXPECT_EQ("Height of the image in pixels.", Description(*lImage, 1));
  EXPECT_EQ("Bits per pixel", Description(*lImage, 2));

  // An explicit identifier is used instead of the repository's own.
  auto lOther = Image(99);
  ASSERT_EQ(QV_RESULT_OK, lOther->LoadParameterDescription(kDescriptions.c_str(), 3));
  EXPECT_EQ("Width of the image in pixels.", Description(*lOther, 0));
}

TEST(ParameterDescription, IdentifiersMatchOnlyInTheirHexadecimalSpelling) {
  TestRepository lRepository("Hex", 255);
  lRepository.AddParameter("Zero", QV_PARAMETER_INTEGER, I(0), I(1), 0, I(0));
  lRepository.AddParameter("Ten", QV_PARAMETER_INTEGER, I(0), I(1), 10, I(0));
  lRepository.AddParameter("Eleven", QV_PARAMETER_INTEGER, I(0), I(1), 11, I(0));
  lRepository.AddParameter("Automatic", QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString());
  lRepository.AddParameter("Highest", QV_PARAMETER_STRING, 0xFFFFFFFEu, QvString());
  ASSERT_EQ(0x80000000u, lRepository.GetIdentifier(3u));
  lRepository.SetParameterDescription(11u, "kept");
  lRepository.SetParameterDescription(0x80000000u, "replaced");

  ASSERT_EQ(QV_RESULT_OK, lRepository.LoadParameterDescription(kDescriptions.c_str()));
  EXPECT_EQ("Found under FF.", Description(lRepository, 0));
  // "a", "0A", "0x0A", " A" and "10" stand before "A" and do not match.
  EXPECT_EQ("Parameter ten, in bold & plain.", Description(lRepository, 10));
  // A "parameter" element one level too deep is not found.
  EXPECT_EQ("kept", Description(lRepository, 11));
  // An empty element is an empty description.
  EXPECT_EQ("", Description(lRepository, 0x80000000u));
  EXPECT_EQ("Highest identifier.", Description(lRepository, 0xFFFFFFFEu));
}

TEST(ParameterDescription, FailuresOfTheFileChangeNothing) {
  qvtest::TempFolder lFolder;
  qvtest::WriteFile(lFolder.File("unterminated.xml"),
                    "<descriptions><repository id=\"3\"><parameter id=\"0\">");
  qvtest::WriteFile(lFolder.File("empty.xml"), "");
  qvtest::WriteFile(lFolder.File("no_repository.xml"),
                    "<descriptions><parameter id=\"0\">x</parameter></descriptions>");
  struct Case {
    std::string mFile;
    uint32_t mRepositoryID;
    QvResult mCode;
    std::string mMessage;
  };
  const Case lCases[] = {
      {kDescriptions, 5, QV_RESULT_NOT_FOUND, "Element \"repository\" does not exists."},
      {lFolder.File("no_repository.xml"), 3, QV_RESULT_NOT_FOUND, "Element \"repository\" does not exists."},
      {lFolder.File("missing.xml"), 3, QV_RESULT_CANNOT_OPEN_FILE,
       "Could not open the file " + lFolder.File("missing.xml") + ": No such file or directory"},
      {lFolder.File("unterminated.xml"), 3, QV_RESULT_CANNOT_OPEN_FILE,
       "Could not open the file " + lFolder.File("unterminated.xml") +
           ": line 1: Premature end of data in tag parameter line 1"},
      {lFolder.File("empty.xml"), 3, QV_RESULT_CANNOT_OPEN_FILE,
       "Could not open the file " + lFolder.File("empty.xml") + ": the file is empty"},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mFile);
    auto lImage = Image();
    lImage->SetParameterDescription(0u, "before");
    ExpectFailure(*lImage, lImage->LoadParameterDescription(lCase.mFile.c_str(), lCase.mRepositoryID),
                  lCase.mCode, lCase.mMessage);
    EXPECT_EQ("before", Description(*lImage, 0));
    EXPECT_EQ("", Description(*lImage, 1));
    EXPECT_EQ("Bits per pixel", Description(*lImage, 2));
  }
}
