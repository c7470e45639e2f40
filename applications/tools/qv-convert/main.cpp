// qv-convert: converts a raw image file from one pixel type to another, or writes it as a bitmap, with
// the kit's converters; lists the registered pixel types. A failure leaves an existing output file as
// it was: the result goes to a temporary file beside it, renamed over it at the end.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "QvImageBuffer.h"
#include "QvCommandLine.h"
#include "QvProgramOptions.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypeNames.h"

namespace {

using qv_command_line::ParseNumber;
using qv_command_line::ParsePixelType;
using qv_command_line::ParseSize;

const char kUsage[] =
    "usage: qv-convert --size WxH --from TYPE [--to TYPE] [--flags N] INPUT OUTPUT\n"
    "       qv-convert --list\n"
    "  --size WxH    image size in pixels\n"
    "  --from TYPE   pixel type of the image in INPUT (its raw bytes; a shorter file is refused)\n"
    "  --to TYPE     pixel type to convert to; needed for a raw OUTPUT\n"
    "  --flags N     converter flags: Bayer phase 0x10 GRBG, 0x20 GBRG, 0x40 RGGB, 0x80 BGGR, 0x100\n"
    "                interpolation; 0x1 takes the field stored second for the even lines (default 0)\n"
    "  --list        print the registered pixel types: identifier, constant name, name\n"
    "TYPE: a constant name (BAYER_RGGB_8, RGB_24, GRAYSCALE_16, ...) or the identifier as a number.\n"
    "OUTPUT ending in \".bmp\": a bitmap of the --to image when given, else of the INPUT image converted\n"
    "with --flags; any other OUTPUT: the raw bytes of the --to image, HEIGHT lines of the converter's\n"
    "line size. Numbers are decimal or 0x hexadecimal.\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 done, 1 failure, 2 bad arguments\n";

// An option added to this table also needs a branch in ParseArguments, which compares names with
// their two leading dashes; without one it ends in the "unknown option" message.
const qv_program_options::Program kProgram{"qv-convert",
                                           kUsage,
                                           {{"size", true, 0, 1, "WIDTHxHEIGHT, both above 0"},
                                            {"from", true, 0, 1, "a pixel type's name or number"},
                                            {"to", true, 0, 1, "a pixel type's name or number"},
                                            {"flags", true, 0, 1, "a 32-bit number"},
                                            {"list", false}}};

// mFrom and mTo count only when mHasFrom and mHasTo are set, while a width of 0 stands for a
// missing --size. Outside --list, mFiles holds exactly INPUT and then OUTPUT once ParseArguments
// has returned true.
struct Arguments {
  bool mList = false;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  bool mHasFrom = false;
  PixelTypeID mFrom = 0;
  bool mHasTo = false;
  PixelTypeID mTo = 0;
  uint32_t mFlags = 0;
  std::vector<std::string> mFiles;
};

// A registered pixel type by constant name or number.
bool ParseType(const qv_program_options::Given& aGiven, PixelTypeID* aType) {
  if (!ParsePixelType(aGiven.mValue.c_str(), aType))
    return qv_program_options::SayInvalidValue(kProgram, aGiven);
  // A number can parse without any type being registered under it. Run takes the GetPixelType
  // result as a reference with no check of its own, so unknown identifiers have to stop here.
  if (!QvPixelTypeFactory::HasPixelType(*aType))
    return qv_program_options::SayInvalidValue(kProgram, aGiven, "a registered pixel type; see --list");
  return true;
}

// false with a message on stderr for anything it cannot take.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& aArguments) {
  aArguments.mFiles = aGiven.mOperands;
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    const std::string& lOption = lGiven.mName;
    if (lOption == "--list") {
      // The loop goes on after --list, so a bad value in another option is still refused.
      aArguments.mList = true;
      continue;
    }
    const char* lValue = lGiven.mValue.c_str();
    unsigned long long lNumber = 0;
    if (lOption == "--size") {
      if (!ParseSize(lValue, 0xFFFFFFFF, &aArguments.mWidth, &aArguments.mHeight))
        return qv_program_options::SayInvalidValue(kProgram, lGiven);
    } else if (lOption == "--from") {
      if (!ParseType(lGiven, &aArguments.mFrom)) return false;
      aArguments.mHasFrom = true;
    } else if (lOption == "--to") {
      if (!ParseType(lGiven, &aArguments.mTo)) return false;
      aArguments.mHasTo = true;
    } else if (lOption == "--flags") {
      // The limit keeps the number within 32 bits, so the cast below loses nothing.
      if (!ParseNumber(lValue, 0xFFFFFFFF, &lNumber))
        return qv_program_options::SayInvalidValue(kProgram, lGiven);
      aArguments.mFlags = uint32_t(lNumber);
    } else {
      fprintf(stderr, "qv-convert: unknown option %s\n", lOption.c_str());
      return false;
    }
  }
  // Listing needs neither size, type nor files, so this return comes before the check for them;
  // operands given with --list are ignored.
  if (aArguments.mList) return true;
  if (aArguments.mWidth == 0 || !aArguments.mHasFrom || aArguments.mFiles.size() != 2) {
    fprintf(stderr, "qv-convert: give --size, --from, an INPUT and an OUTPUT file\n");
    return false;
  }
  return true;
}

// The case of the suffix does not matter: "a.BMP" has 5 characters and its tail from offset 1
// matches. The length test keeps the offset from going below the start, and a name that is just
// ".bmp" counts as raw.
bool IsBitmapName(const std::string& aName) {
  return aName.size() > 4 && strcasecmp(aName.c_str() + aName.size() - 4, ".bmp") == 0;
}

std::string TypeText(PixelTypeID aType) {
  const char* lName = QvPixelTypeNames_GetConstantName(aType);
  if (lName != nullptr) return lName;
  char lNumber[32];
  snprintf(lNumber, sizeof(lNumber), "0x%llX", (unsigned long long)aType);
  return lNumber;
}

// Every registered type, found through the factory's search by properties.
int List() {
  std::set<PixelTypeID> lTypes;
  const int64_t lSpaces[] = {PIXEL_TYPE_GRAYSCALE, PIXEL_TYPE_RGB, PIXEL_TYPE_YUV};
  const int64_t lTaps[] = {0, 0x1000000, 0x2000000, 0x4000000, 0x8000000, 0x10000000};
  for (uint32_t lBits = 1; lBits <= 64; ++lBits) {
    for (int64_t lSpace : lSpaces) {
      for (int64_t lTap : lTaps) {
        for (uint32_t lModifiers = 0; lModifiers < 32; ++lModifiers) {
          // Each of the low five bits of lModifiers drives one yes/no property: 5 is binary 00101
          // and turns on lOn[0] and lOn[2]. Note that lOn[4] goes after lTap in the call.
          const bool lOn[5] = {(lModifiers & 1) != 0, (lModifiers & 2) != 0, (lModifiers & 4) != 0,
                               (lModifiers & 8) != 0, (lModifiers & 16) != 0};
          // Several types can share the same properties; the index steps through them until the
          // factory returns null.
          for (uint32_t lIndex = 0;; ++lIndex) {
            QvPixelType* lType = QvPixelTypeFactory::CreatePixelType(lBits, lSpace, lOn[0], lOn[1], lOn[2],
                                                                     lOn[3], lTap, lOn[4], lIndex);
            if (lType == nullptr) break;
            lTypes.insert(lType->GetTypeID());
            // The object belongs to this loop, which keeps only the identifier copied above.
            delete lType;
          }
        }
      }
    }
  }
  for (PixelTypeID lType : lTypes) {
    const char* lConstant = QvPixelTypeNames_GetConstantName(lType);
    printf("0x%08llX  %-30s %s\n", (unsigned long long)lType, lConstant != nullptr ? lConstant : "-",
           QvPixelTypeFactory::GetPixelTypeName(lType));
  }
  return 0;
}

// The INPUT image: its first aSize bytes; false with a message when there are fewer.
bool ReadInput(const std::string& aName, uint32_t aSize, std::vector<uint8_t>& aImage) {
  FILE* lFile = fopen(aName.c_str(), "rb");
  if (lFile == nullptr) {
    fprintf(stderr, "qv-convert: cannot open %s: %s\n", aName.c_str(), strerror(errno));
    return false;
  }
  aImage.assign(aSize, 0);
  const size_t lRead = fread(aImage.data(), 1, aSize, lFile);
  // A read error and a short file both give a low count, so the error flag tells them apart. It
  // has to be fetched before fclose ends the stream.
  const bool lError = ferror(lFile) != 0;
  fclose(lFile);
  if (lError) {
    fprintf(stderr, "qv-convert: cannot read %s\n", aName.c_str());
    return false;
  }
  if (lRead < aSize) {
    fprintf(stderr, "qv-convert: %s holds %zu bytes; the image needs %u\n", aName.c_str(), lRead, aSize);
    return false;
  }
  return true;
}

// A new file beside aOutput, with the permissions the output will have. Empty with a message when it
// cannot be made.
std::string MakeTemporary(const std::string& aOutput) {
  std::string lName = aOutput + ".XXXXXX";
  // mkstemp replaces the six X characters in place, so lName then holds the real name. Staying in
  // the output's directory keeps both names on one file system, which rename needs.
  const int lFile = mkstemp(lName.data());
  if (lFile < 0) {
    fprintf(stderr, "qv-convert: cannot write beside %s: %s\n", aOutput.c_str(), strerror(errno));
    return "";
  }
  struct stat lStatus = {};
  mode_t lMode;
  // mkstemp creates the file for its owner only, and rename would carry that mode over to the
  // output. An existing output therefore passes on its own permission bits.
  if (stat(aOutput.c_str(), &lStatus) == 0) {
    lMode = lStatus.st_mode & 07777;
  } else {
    // umask can only be read by setting it, so it is put back at once; the mask applies to the
    // whole process. With a mask of 022 a new output gets 0666 & ~022 = 0644.
    const mode_t lMask = umask(0);
    umask(lMask);
    lMode = 0666 & ~lMask;
  }
  fchmod(lFile, lMode);
  // The empty file stays on disk for the writers, which take its name. From here the caller must
  // rename or unlink it.
  close(lFile);
  return lName;
}

// Keeps a reference to the arguments, which must outlive it. Run fills mImage, then mConverted
// when --to is given, and the writers read from these; its return value is the program's exit
// status.
class Converter {
 public:
  explicit Converter(const Arguments& aArguments) : mArguments(aArguments) {}

  int Run() {
    const Arguments& lArguments = mArguments;
    const QvPixelType& lFrom = QvPixelTypeFactory::GetPixelType(lArguments.mFrom);
    const uint32_t lSize = lFrom.GetBufferSizeFor(lArguments.mWidth, lArguments.mHeight);
    // GetBufferSizeFor reports an image too large for 32 bits with this value, so it must not be
    // used as a size.
    if (lSize == 0xFFFFFFFF) {
      fprintf(stderr, "qv-convert: a %ux%u %s image does not fit in 4 GiB\n", lArguments.mWidth,
              lArguments.mHeight, TypeText(lArguments.mFrom).c_str());
      return 2;
    }
    const std::string& lOutput = lArguments.mFiles[1];
    const bool lBitmap = IsBitmapName(lOutput);
    // WriteRaw has only mConverted to write, and that is filled only with --to. Refusing here also
    // avoids reading the input for nothing.
    if (!lBitmap && !lArguments.mHasTo) {
      fprintf(stderr, "qv-convert: a raw OUTPUT needs --to (or name a .bmp file)\n");
      return 2;
    }
    if (!ReadInput(lArguments.mFiles[0], lSize, mImage)) return 1;
    if (lArguments.mHasTo && !ConvertImage()) return 1;

    // Made only once the image is ready, so the failures above leave no temporary file to remove.
    const std::string lTemporary = MakeTemporary(lOutput);
    if (lTemporary.empty()) return 1;
    const QvResult lResult = lBitmap ? WriteBitmap(lTemporary) : WriteRaw(lTemporary);
    // The output is replaced only after a complete write. When the write succeeded but this test
    // fails, rename was what failed, so errno describes it; a failed write is described by lResult
    // instead.
    if (lResult == QV_RESULT_OK && rename(lTemporary.c_str(), lOutput.c_str()) == 0) return 0;
    if (lResult == QV_RESULT_OK) {
      fprintf(stderr, "qv-convert: cannot write %s: %s\n", lOutput.c_str(), strerror(errno));
    } else {
      fprintf(stderr, "qv-convert: cannot write %s: %s\n", lOutput.c_str(), OstrelStatusMessage(lResult));
    }
    unlink(lTemporary.c_str());
    return 1;
  }

 private:
  // INPUT to the --to type with the flags: lines of the converter's line size.
  bool ConvertImage() {
    const Arguments& lArguments = mArguments;
    const QvPixelConverter* lFound = QvPixelTypeFactory::FindConverter(lArguments.mFrom, lArguments.mTo);
    if (lFound == nullptr) {
      fprintf(stderr, "qv-convert: no converter from %s to %s\n", TypeText(lArguments.mFrom).c_str(),
              TypeText(lArguments.mTo).c_str());
      return false;
    }
    const QvPixelConverter& lConverter = *lFound;
    // The product is taken in 64 bits: 200000 bytes by 30000 lines is 6000000000, which would wrap
    // to 1705032704 in 32 bits and pass the check below.
    const uint64_t lSize =
        uint64_t(lConverter.GetDestinationByteSize(lArguments.mWidth)) * lArguments.mHeight;
    // The upper bound also makes the uint32_t casts of mConverted.size() in the writers exact.
    if (lSize == 0 || lSize >= 0xFFFFFFFF) {
      fprintf(stderr, "qv-convert: the %s image does not fit in 4 GiB\n", TypeText(lArguments.mTo).c_str());
      return false;
    }
    mConverted.assign(size_t(lSize), 0);
    const uint32_t lW = lArguments.mWidth, lH = lArguments.mHeight;
    const QvResult lResult =
        lConverter.Convert(mImage.data(), lW, lH, mConverted.data(), lW, lH, lW, lH, lArguments.mFlags, 0);
    if (lResult != QV_RESULT_OK) {
      fprintf(stderr, "qv-convert: the conversion from %s to %s failed: %s\n",
              TypeText(lArguments.mFrom).c_str(), TypeText(lArguments.mTo).c_str(),
              OstrelStatusMessage(lResult));
      return false;
    }
    return true;
  }

  QvResult WriteRaw(const std::string& aName) {
    return QvImageBuffer::SaveRaw(aName.c_str(), mConverted.data(), uint32_t(mConverted.size()));
  }

  QvResult WriteBitmap(const std::string& aName) {
    const Arguments& lArguments = mArguments;
    // Without --to the raw input goes to the bitmap writer under its own type, and the flags go
    // with it because no conversion has used them yet.
    if (!lArguments.mHasTo) {
      return QvImageBuffer::SaveBitmap(aName.c_str(), mImage.data(), uint32_t(mImage.size()),
                                       lArguments.mWidth, lArguments.mHeight, lArguments.mFrom,
                                       lArguments.mFlags);
    }
    // The bitmap writer reads the --to image as a source of that type: the converter must have written it
    // the way a source of the type is read.
    const uint32_t lRead = QvPixelTypeFactory::GetPixelType(lArguments.mTo)
                               .GetBufferSizeFor(lArguments.mWidth, lArguments.mHeight);
    // If, say, the converter wrote 12 bytes a line and the reader expected 9, two lines would be
    // 24 bytes against 18 and the rows would shift. The result returned here makes Run delete the
    // temporary file.
    if (lRead != mConverted.size()) {
      fprintf(
          stderr,
          "qv-convert: %s images come out of the converter in %zu bytes but are read in %u: give no --to, or "
          "another type\n",
          TypeText(lArguments.mTo).c_str(), mConverted.size(), lRead);
      return QV_RESULT_UNSUPPORTED_CONVERSION;
    }
    // The flags are 0 because ConvertImage has already applied them.
    return QvImageBuffer::SaveBitmap(aName.c_str(), mConverted.data(), uint32_t(mConverted.size()),
                                     lArguments.mWidth, lArguments.mHeight, lArguments.mTo, 0);
  }

  const Arguments& mArguments;
  std::vector<uint8_t> mImage;
  std::vector<uint8_t> mConverted;
};

}  // namespace

int main(int argc, char** argv) {
  qv_program_options::Arguments lGiven;
  // A status of 0 or more ends the program with that value; a negative one means there is work to
  // go on with.
  if (const int lStatus = qv_program_options::Parse(argc, argv, kProgram, lGiven); lStatus >= 0)
    return lStatus;
  Arguments lArguments;
  if (!ParseArguments(lGiven, lArguments)) {
    fputs("Try 'qv-convert --help' for more information.\n", stderr);
    return qv_program_options::kUsageError;
  }
  if (lArguments.mList) return List();
  return Converter(lArguments).Run();
}
