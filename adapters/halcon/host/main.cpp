// qv-halcon-host: the imaging package's side of a frame-grabber module, enough to drive one.
//   qv-halcon-host [--out DIR] COMMAND...
// Defines the package's functions that the module calls, loads hfgorvex.so from the binaries folder,
// calls its entry and prints "init <result>", then runs the commands in order, one line each:
//   info N                      info N <result> "<text>" <count> <values...>
//   open DEVICE [name=value...] open null | open <result>   (the values of the open call)
//   grab | grabasync MS         grab <result> <images> <width>x<height> kind <kind>
//   grabstart MS                grabstart <result>
//   set NAME VALUE              set <result>   (VALUE: an integer, a number with a point, or 'text')
//   get NAME                    get <result> <type> <value>
//   close                       close <result>
// grab, grabstart, grabasync, set, get and close act on the device opened last that is still open.
// With --out the images of every grab go to DIR/image_<n>_<p>.pgm (16-bit samples for kind 1024).
// Every command runs whatever the earlier ones gave. Exit status 0, 1 when a command failed, 2 for bad
// arguments.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HFgInterface.h"
#include "QvModule.h"
#include "QvProgramOptions.h"

namespace {

// An image the package made from the module's pixels: its own copy of them.
struct HostImage {
  // Pixels lie row after row with no padding, one byte per sample, or two in host order when mKind
  // is 1024.
  int32_t mKind = 0, mWidth = 0, mHeight = 0;
  std::vector<uint8_t> mPixels;
};

// Owns each block given out by Allocate until the process ends. Growing the vector moves only the
// unique_ptrs, so block addresses held by the module stay valid. The local static is built at the
// first call, whichever caller comes first.
std::vector<std::unique_ptr<uint8_t[]>>& Allocations() {
  static std::vector<std::unique_ptr<uint8_t[]>> sAllocations;
  return sAllocations;
}
// Images are only appended, so a number once given out keeps meaning the same image. Their
// addresses do change when the vector grows, which is why an image object carries a number and not
// a pointer.
std::vector<HostImage>& Images() {
  static std::vector<HostImage> sImages;
  return sImages;
}

// An image object holds the number of its image, counting from 1; 0 is no image.
void SetImageNumber(Himage* aImage, uint32_t aNumber) { memcpy(aImage->bytes, &aNumber, sizeof aNumber); }
// Turns the stored number back into the image, or null for 0 and for a number past the end. With 3
// images, number 3 gives index 2 and number 4 gives null. The pointer holds only until the next
// HNewImagePtr, whose push_back may move the images.
const HostImage* ImageOf(const Himage& aImage) {
  uint32_t lNumber = 0;
  memcpy(&lNumber, aImage.bytes, sizeof lNumber);
  return lNumber == 0 || lNumber > Images().size() ? nullptr : &Images()[lNumber - 1];
}

// The block comes zeroed, because make_unique value-initialises the array; main counts on this for
// the class record. A request for 0 bytes gets 1. An array of uint8_t from new is aligned for
// ordinary structures, so Hcpar values and the class record can be placed in it.
void* Allocate(size_t aBytes) {
  Allocations().push_back(std::make_unique<uint8_t[]>(aBytes == 0 ? 1 : aBytes));
  return Allocations().back().get();
}

}  // namespace

extern "C" {

uint8_t HROInfo[64] = {};

// C linkage leaves these names unmangled, so the dynamic linker can match them to the module's
// references. aPointer is the address of the caller's pointer, passed as void*, hence the cast
// before the new block's address is stored.
Herror HXAlloc(Hproc_handle, size_t aBytes, const char*, int32_t, int32_t, void* aPointer) {
  *static_cast<void**>(aPointer) = Allocate(aBytes);
  return H_MSG_TRUE;
}

// Lists the class record's fields as typed values, in the fixed order of the calls below. A caller
// tells them apart by position alone, so adding or moving one shifts the meaning of those after
// it. As written, the count is 15.
Herror HFgGetDefaults(Hproc_handle, FGClassRecord* aClass, Hcpar** aValues, int32_t* aCount) {
  if (aClass == nullptr) return 5300;
  std::vector<Hcpar> lValues;
  auto Int = [&](int32_t aValue) {
    Hcpar lValue{};
    lValue.type = HCPAR_LONG;
    lValue.par.l = aValue;
    lValues.push_back(lValue);
  };
  // Stores only the pointer, so the text remains the class record's own buffer: a later change to
  // the record shows through the list, and the record has to outlive it.
  auto Text = [&](char* aText) {
    Hcpar lValue{};
    lValue.type = HCPAR_STRING;
    lValue.par.s = aText;
    lValues.push_back(lValue);
  };
  Int(aClass->horizontal_resolution);
  Int(aClass->vertical_resolution);
  Int(aClass->image_width);
  Int(aClass->image_height);
  Int(aClass->start_row);
  Int(aClass->start_column);
  Int(aClass->field);
  Int(aClass->bits_per_channel);
  Text(aClass->color_space);
  Hcpar lGain{};
  lGain.type = HCPAR_DOUBLE;
  lGain.par.f = aClass->gain;
  lValues.push_back(lGain);
  Int(aClass->external_trigger);
  Text(aClass->camera_type);
  Text(aClass->device);
  Int(aClass->port);
  Int(aClass->line_in);
  // The local vector dies on return, so the values are copied into a block that Allocate keeps
  // until exit. The caller has nothing to free.
  Hcpar* lAnswer = static_cast<Hcpar*>(Allocate(lValues.size() * sizeof(Hcpar)));
  memcpy(static_cast<void*>(lAnswer), lValues.data(), lValues.size() * sizeof(Hcpar));
  *aValues = lAnswer;
  *aCount = int32_t(lValues.size());
  return H_MSG_TRUE;
}

// Takes a copy of the pixels, so the module may reuse its buffer as soon as this returns. Grabs
// reach this from inside the module's grab calls, and Host::Run then finds the result through
// ImageOf.
Herror HNewImagePtr(Hproc_handle, Himage* aImage, int32_t aKind, int32_t aWidth, int32_t aHeight,
                    void* aPixels, int32_t) {
  // Checked before the byte count is computed: a negative size converted to size_t would become
  // enormous. On refusal aImage is left as it was, so an object preset to 0 still reads as no
  // image.
  if (aWidth <= 0 || aHeight <= 0 || aPixels == nullptr) return 3500;
  HostImage lImage;
  lImage.mKind = aKind;
  lImage.mWidth = aWidth;
  lImage.mHeight = aHeight;
  // Widened before multiplying, since the product can exceed 32 bits: 50000 x 50000 is 2500000000,
  // above INT32_MAX. A 640 x 480 image of kind 1024 takes 614400 bytes, of another kind 307200.
  const size_t lBytes = size_t(aWidth) * size_t(aHeight) * (aKind == 1024 ? 2 : 1);
  const uint8_t* lPixels = static_cast<const uint8_t*>(aPixels);
  lImage.mPixels.assign(lPixels, lPixels + lBytes);
  Images().push_back(std::move(lImage));
  // Numbered after the push, so the size is the new image's number: the first image gets 1 and
  // sits at index 0.
  SetImageNumber(aImage, uint32_t(Images().size()));
  return H_MSG_TRUE;
}

// Reports on stderr, which keeps stdout to the result lines, and hands the code back unchanged so
// a caller can return it directly.
Herror HProcessErr(const char* aCall, Herror aError, int32_t, const char*) {
  fprintf(stderr, "error %s %d\n", aCall, aError);
  return aError;
}

Herror IOSpyProcCall(const char* aCall, int32_t aLine, const char* aFile) {
  fprintf(stderr, "call %s (%s:%d)\n", aCall, aFile, aLine);
  return H_MSG_TRUE;
}

}  // extern "C"

namespace {

// Host::Run treats a kind without a case of its own as close, both in the word it prints and in
// what it does. A new kind therefore needs a case there as well as a branch in ParseCommands.
enum class Kind { kInfo, kOpen, kGrab, kGrabStart, kGrabAsync, kSet, kGet, kClose };

struct Command {
  Kind mKind;
  std::string mName;  // device, or parameter name
  long mNumber = 0;   // info query
  double mDelay = 0;  // grabstart, grabasync
  // For a text value only the type is set while parsing. The pointer is filled in by Host::Run,
  // because moving the Command into the vector can move the characters of mText.
  Hcpar mValue{};     // set
  std::string mText;  // set's text value
  // Name and value as text, in the order given. ParseCommands has checked names and integers
  // already, so Host::Open converts without checking again.
  std::vector<std::pair<std::string, std::string>> mOpenValues;
};

const char kUsage[] =
    "usage: qv-halcon-host [--out DIR] COMMAND...\n"
    "  stands in for the imaging package: loads hfgorvex.so, calls FGInit and runs the commands in\n"
    "  order, one line each; \"Config.xml\" is read from the current folder\n"
    "  COMMAND: info N | open DEVICE [name=value ...] | grab | grabstart MS | grabasync MS |\n"
    "           set NAME VALUE | get NAME | close\n"
    "  --out DIR          write each grabbed image to DIR/image_<n>_<p>.pgm (DIR made when missing)\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "options go before the commands. Exit status: 0 done, 1 when a command failed, 2 for bad arguments\n";

// Options end at the first command: a command's value may look like an option ("set Gain -5").
const qv_program_options::Program kProgram{"qv-halcon-host", kUsage, {{"out", true}}, true};

int Usage(const std::string& aWhy) { return qv_program_options::UsageError(kProgram.mName, aWhy); }

// Accepts a whole decimal integer that fits 32 bits, since the values end up in int32_t fields.
// "12abc" stops at 'a' and is refused, "3000000000" is out of range, and "" is refused first
// because strtol would otherwise report a plain 0. *aValue changes only on success.
bool ParseInteger(const std::string& aText, long* aValue) {
  if (aText.empty()) return false;
  char* lEnd = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise count against this text.
  errno = 0;
  const long lValue = strtol(aText.c_str(), &lEnd, 10);
  if (*lEnd != '\0' || errno != 0 || lValue < INT32_MIN || lValue > INT32_MAX) return false;
  *aValue = lValue;
  return true;
}

bool ParseNumber(const std::string& aText, double* aValue) {
  // The point is what separates a number from an integer or a text: "5.0" passes, while "5" and
  // "1e3" do not.
  if (aText.empty() || aText.find('.') == std::string::npos) return false;
  char* lEnd = nullptr;
  *aValue = strtod(aText.c_str(), &lEnd);
  // A lone "." converts nothing and leaves lEnd on the point, so it fails here. *aValue has been
  // written by then, and callers use it only when the result is true.
  return *lEnd == '\0';
}

// 'text' as the shell may leave it, quotes and all.
std::string Unquoted(const std::string& aText) {
  // Strips one outer pair: "'a'" becomes "a", and a single "'" stays as it is because of the size
  // test.
  if (aText.size() >= 2 && aText.front() == '\'' && aText.back() == '\'')
    return aText.substr(1, aText.size() - 2);
  return aText;
}

// Names accepted after "open DEVICE". Each one here and in kTextOpenValues has its assignment in
// Host::Open; a name added to a list alone would be accepted and then have no effect.
const char* const kIntegerOpenValues[] = {"horizontal_resolution", "vertical_resolution", "image_width",
                                          "image_height",          "start_row",           "start_column",
                                          "bits_per_channel"};
const char* const kTextOpenValues[] = {"camera_type", "color_space"};

bool IsOneOf(const std::string& aName, const char* const* aFirst, const char* const* aLast) {
  for (const char* const* i = aFirst; i != aLast; ++i)
    if (aName == *i) return true;
  return false;
}

// Walks the arguments once, with i shared by the loop and the two lambdas, so each word is
// consumed exactly once. Nothing runs while parsing: a mistake in the last command stops the
// program before the first is carried out. On false, aWhy holds the text for the usage error.
bool ParseCommands(int aArgc, char** aArgv, std::vector<Command>& aCommands, std::string& aWhy) {
  int i = 1;
  auto Next = [&](const char* aWhat) -> const char* {
    if (i >= aArgc) {
      aWhy = std::string(aWhat) + " is missing";
      return nullptr;
    }
    return aArgv[i++];
  };
  auto Delay = [&](Command& aCommand, const char* aWord) {
    const char* lText = Next((std::string(aWord) + "'s delay").c_str());
    if (lText == nullptr) return false;
    long lInteger = 0;
    // Integers are tried first because ParseNumber insists on a point: "50" gives 50.0 through the
    // first test, "12.5" goes through the second.
    if (ParseInteger(lText, &lInteger)) {
      aCommand.mDelay = double(lInteger);
    } else if (!ParseNumber(lText, &aCommand.mDelay)) {
      aWhy = qv_program_options::InvalidValueText(aWord, lText, "a delay in milliseconds");
      return false;
    }
    return true;
  };
  while (i < aArgc) {
    const std::string lWord = aArgv[i++];
    Command c{};
    if (lWord == "info") {
      c.mKind = Kind::kInfo;
      const char* lText = Next("info's query");
      if (lText == nullptr) return false;
      // The comma operator sets aWhy and then yields false as the result. The other failure
      // returns of this form work alike.
      if (!ParseInteger(lText, &c.mNumber))
        return aWhy = qv_program_options::InvalidValueText("info", lText, "a number"), false;
    } else if (lWord == "open") {
      c.mKind = Kind::kOpen;
      const char* lDevice = Next("open's device");
      if (lDevice == nullptr) return false;
      c.mName = lDevice;
      // The argument after "open" is the device even if it contains '='. From there on, arguments
      // with '=' belong to this open, and the first one without it starts the next command.
      while (i < aArgc && strchr(aArgv[i], '=') != nullptr) {
        const std::string lPair = aArgv[i++];
        // Split at the first '=', so "camera_type=a=b" gives the value "a=b". Quotes come off
        // before the integer check, so image_width='640' is accepted as 640.
        const std::string lName = lPair.substr(0, lPair.find('='));
        const std::string lValue = Unquoted(lPair.substr(lPair.find('=') + 1));
        long lInteger = 0;
        if (IsOneOf(lName, std::begin(kIntegerOpenValues), std::end(kIntegerOpenValues))) {
          if (!ParseInteger(lValue, &lInteger))
            return aWhy = qv_program_options::InvalidValueText(lName, lValue, "an integer"), false;
        } else if (!IsOneOf(lName, std::begin(kTextOpenValues), std::end(kTextOpenValues))) {
          return aWhy = "no open value " + lName, false;
        }
        c.mOpenValues.emplace_back(lName, lValue);
      }
    } else if (lWord == "grab") {
      c.mKind = Kind::kGrab;
    } else if (lWord == "grabstart" || lWord == "grabasync") {
      c.mKind = lWord == "grabstart" ? Kind::kGrabStart : Kind::kGrabAsync;
      if (!Delay(c, lWord.c_str())) return false;
    } else if (lWord == "set") {
      c.mKind = Kind::kSet;
      const char* lName = Next("set's name");
      const char* lValue = lName != nullptr ? Next("set's value") : nullptr;
      if (lValue == nullptr) return false;
      c.mName = lName;
      long lInteger = 0;
      double lNumber = 0;
      // The form of the value picks its type: 5 is sent as an integer, 5.0 as a double and '5' as
      // the text 5. The quotes make both number parsers fail and are removed only afterwards.
      if (ParseInteger(lValue, &lInteger)) {
        c.mValue.type = HCPAR_LONG;
        c.mValue.par.l = int32_t(lInteger);
      } else if (ParseNumber(lValue, &lNumber)) {
        c.mValue.type = HCPAR_DOUBLE;
        c.mValue.par.f = lNumber;
      } else {
        c.mValue.type = HCPAR_STRING;
        c.mText = Unquoted(lValue);
      }
    } else if (lWord == "get") {
      c.mKind = Kind::kGet;
      const char* lName = Next("get's name");
      if (lName == nullptr) return false;
      c.mName = lName;
    } else if (lWord == "close") {
      c.mKind = Kind::kClose;
    } else {
      return aWhy = "no command " + lWord, false;
    }
    aCommands.push_back(std::move(c));
  }
  return true;
}

// Formats a value for the result lines. Doubles keep six significant digits, so 1234567.0 prints
// as 1.23457e+06. A null text prints as "" and an unhandled type as ?.
std::string ValueText(const Hcpar& aValue) {
  switch (aValue.type) {
    case HCPAR_LONG:
      return std::to_string(aValue.par.l);
    case HCPAR_DOUBLE: {
      char lText[64];
      snprintf(lText, sizeof lText, "%g", aValue.par.f);
      return lText;
    }
    case HCPAR_STRING:
      return std::string("\"") + (aValue.par.s != nullptr ? aValue.par.s : "") + "\"";
    default:
      return "?";
  }
}

bool WritePGM(const std::string& aPath, const HostImage& aImage) {
  FILE* lFile = fopen(aPath.c_str(), "wb");
  if (lFile == nullptr) return false;
  const bool lWide = aImage.mKind == 1024;
  fprintf(lFile, "P5\n%d %d\n%d\n", aImage.mWidth, aImage.mHeight, lWide ? 65535 : 255);
  bool lGood = true;
  if (lWide) {
    // The package's samples are host-order 16-bit words; the file's are big-endian.
    std::vector<uint8_t> lSwapped(aImage.mPixels.size());
    // Exchanges the two bytes of each sample: 0x1234 lies in a little-endian host's memory as 34
    // 12 and goes to the file as 12 34.
    for (size_t i = 0; i + 1 < aImage.mPixels.size(); i += 2) {
      lSwapped[i] = aImage.mPixels[i + 1];
      lSwapped[i + 1] = aImage.mPixels[i];
    }
    lGood = fwrite(lSwapped.data(), 1, lSwapped.size(), lFile) == lSwapped.size();
  } else {
    lGood = fwrite(aImage.mPixels.data(), 1, aImage.mPixels.size(), lFile) == aImage.mPixels.size();
  }
  // Buffered data may reach the disk only at fclose, so its result counts too. It stands first in
  // the condition so that the file is closed even after a failed write.
  return fclose(lFile) == 0 && lGood;
}

// Runs parsed commands against the module's class record. Open records form a stack, and its top
// is the device that the other commands act on.
class Host {
 public:
  Host(FGClassRecord* aClass, std::string aOut) : mClass(aClass), mOut(std::move(aOut)) {}

  // Runs one command and prints its line; false when it failed.
  bool Run(const Command& c) {
    switch (c.mKind) {
      case Kind::kInfo:
        return Info(c);
      case Kind::kOpen:
        return Open(c);
      default:
        break;
    }
    const char* lWord = c.mKind == Kind::kGrab        ? "grab"
                        : c.mKind == Kind::kGrabStart ? "grabstart"
                        : c.mKind == Kind::kGrabAsync ? "grabasync"
                        : c.mKind == Kind::kSet       ? "set"
                        : c.mKind == Kind::kGet       ? "get"
                                                      : "close";
    // Info and open have returned above, so what is left needs an open device. Without one the
    // line is the command's word and "none", and the module is not called.
    if (mOpen.empty() || mClass->open_request == nullptr) {
      printf("%s none\n", lWord);
      return false;
    }
    FGInstanceRecord* lRecord = mOpen.back();
    switch (c.mKind) {
      case Kind::kGrab:
      case Kind::kGrabAsync: {
        std::vector<Himage> lImages(3);
        // 0 marks each object as holding no image, so one that the module counts but does not fill
        // is found as null by ImageOf and not taken for an earlier image.
        for (Himage& lImage : lImages) SetImageNumber(&lImage, 0);
        int32_t lCount = 0;
        const Herror lResult = c.mKind == Kind::kGrab
                                   ? mClass->grab(nullptr, lRecord, lImages.data(), &lCount)
                                   : mClass->grab_async(nullptr, lRecord, c.mDelay, lImages.data(), &lCount);
        // The count and the objects are looked at only after a successful grab; otherwise the line
        // shows 0 images, 0x0 and kind 0.
        const HostImage* lFirst = lResult == H_MSG_TRUE && lCount > 0 ? ImageOf(lImages[0]) : nullptr;
        printf("grab %d %d %dx%d kind %d\n", lResult, lResult == H_MSG_TRUE ? lCount : 0,
               lFirst != nullptr ? lFirst->mWidth : 0, lFirst != nullptr ? lFirst->mHeight : 0,
               lFirst != nullptr ? lFirst->mKind : 0);
        bool lGood = lResult == H_MSG_TRUE;
        if (lGood && !mOut.empty()) {
          // Stops at three, the number of objects in lImages, whatever count the module gives. One
          // image that cannot be written fails the command, but the remaining ones are still
          // tried.
          for (int32_t p = 0; p < lCount && p < 3; ++p) {
            const HostImage* lImage = ImageOf(lImages[size_t(p)]);
            const std::string lPath =
                mOut + "/image_" + std::to_string(mGrabs) + "_" + std::to_string(p) + ".pgm";
            if (lImage == nullptr || !WritePGM(lPath, *lImage)) {
              fprintf(stderr, "qv-halcon-host: %s\n", qv_program_options::CannotWrite(lPath).c_str());
              lGood = false;
            }
          }
        }
        // Advances for each successful grab, even when writing failed or no folder was given, and
        // stays put after a failed one. A success, a failure and a success thus write
        // image_0_0.pgm and image_1_0.pgm.
        if (lResult == H_MSG_TRUE) ++mGrabs;
        return lGood;
      }
      case Kind::kGrabStart: {
        const Herror lResult = mClass->grab_start(nullptr, lRecord, c.mDelay);
        printf("grabstart %d\n", lResult);
        return lResult == H_MSG_TRUE;
      }
      case Kind::kSet: {
        Hcpar lValue = c.mValue;
        // Set here because the Command now stays in place for the whole call, and so does mText.
        // The field is a plain char*, hence the cast.
        if (lValue.type == HCPAR_STRING) lValue.par.s = const_cast<char*>(c.mText.c_str());
        const Herror lResult = mClass->set_param(nullptr, lRecord, c.mName.c_str(), &lValue, 1);
        printf("set %d\n", lResult);
        return lResult == H_MSG_TRUE;
      }
      case Kind::kGet: {
        Hcpar lValue{};
        int32_t lCount = 0;
        const Herror lResult = mClass->get_param(nullptr, lRecord, c.mName.c_str(), &lValue, &lCount);
        if (lResult == H_MSG_TRUE)
          printf("get %d %d %s\n", lResult, lValue.type, ValueText(lValue).c_str());
        else
          printf("get %d 0 -\n", lResult);
        return lResult == H_MSG_TRUE;
      }
      default: {
        const Herror lResult = mClass->close(nullptr, lRecord);
        printf("close %d\n", lResult);
        // Removed whatever the module answered, so a failed close is not repeated and the next
        // command acts on the device opened before. The record itself stays in mRecords.
        mOpen.pop_back();
        return lResult == H_MSG_TRUE;
      }
    }
  }

 private:
  bool Info(const Command& c) {
    if (mClass->info == nullptr) {
      printf("info %ld none\n", c.mNumber);
      return false;
    }
    // Preset so that the line can be printed even if the module fills in nothing: an empty text, a
    // count of 0 and no values.
    char* lText = nullptr;
    Hcpar* lValues = nullptr;
    int32_t lCount = 0;
    const Herror lResult = mClass->info(nullptr, int32_t(c.mNumber), &lText, &lValues, &lCount);
    printf("info %ld %d \"%s\" %d", c.mNumber, lResult, lText != nullptr ? lText : "", lCount);
    for (int32_t i = 0; lValues != nullptr && i < lCount; ++i) printf(" %s", ValueText(lValues[i]).c_str());
    printf("\n");
    return lResult == H_MSG_TRUE;
  }

  // Builds a record, asks the module for a slot to store its address in, fills the slot and only
  // then calls the module's open. The record joins mOpen once that succeeds, so a refused device
  // never becomes the current one.
  bool Open(const Command& c) {
    if (mClass->open_request == nullptr) {
      printf("open none\n");
      return false;
    }
    // The record as the package makes it: the class's defaults, the device and the values given.
    mRecords.push_back(std::make_unique<FGInstanceRecord>());
    // Stays valid as mRecords grows, since the vector holds pointers. Records of failed opens are
    // kept too, until the Host ends.
    FGInstanceRecord* r = mRecords.back().get();
    // Fields not assigned below reach the module as zero.
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->horizontal_resolution = mClass->horizontal_resolution;
    r->vertical_resolution = mClass->vertical_resolution;
    r->width_max = mClass->image_width;
    r->height_max = mClass->image_height;
    r->start_row = mClass->start_row;
    r->start_column = mClass->start_column;
    r->bits_per_channel = mClass->bits_per_channel;
    memcpy(r->color_space, mClass->color_space, FG_TEXT_SIZE);
    memcpy(r->camera_type, mClass->camera_type, FG_TEXT_SIZE);
    // Cut to FG_TEXT_SIZE - 1 characters and always terminated, as are the two texts given as open
    // values.
    snprintf(r->device, FG_TEXT_SIZE, "%s", c.mName.c_str());
    // Applied in order over the defaults, so a repeated name ends with its last value:
    // image_width=640 image_width=320 leaves width_max at 320.
    for (const auto& [lName, lValue] : c.mOpenValues) {
      // Computed for text values as well, but used only under the integer names, whose values
      // ParseCommands has found to fit.
      const int32_t lInteger = int32_t(strtol(lValue.c_str(), nullptr, 10));
      if (lName == "horizontal_resolution") r->horizontal_resolution = lInteger;
      if (lName == "vertical_resolution") r->vertical_resolution = lInteger;
      if (lName == "image_width") r->width_max = lInteger;
      if (lName == "image_height") r->height_max = lInteger;
      if (lName == "start_row") r->start_row = lInteger;
      if (lName == "start_column") r->start_column = lInteger;
      if (lName == "bits_per_channel") r->bits_per_channel = lInteger;
      if (lName == "color_space") snprintf(r->color_space, FG_TEXT_SIZE, "%s", lValue.c_str());
      if (lName == "camera_type") snprintf(r->camera_type, FG_TEXT_SIZE, "%s", lValue.c_str());
    }
    FGInstanceRecord** lSlot = mClass->open_request(nullptr, r);
    if (lSlot == nullptr) {
      printf("open null\n");
      return false;
    }
    *lSlot = r;
    const Herror lResult = mClass->open(nullptr, r);
    printf("open %d\n", lResult);
    // The slot is emptied again, so the module is not left with the address of a record whose open
    // failed.
    if (lResult != H_MSG_TRUE) {
      *lSlot = nullptr;
      return false;
    }
    mOpen.push_back(r);
    return true;
  }

  FGClassRecord* mClass;
  std::string mOut;
  std::vector<std::unique_ptr<FGInstanceRecord>> mRecords;
  // Borrowed pointers into mRecords, in the order of opening.
  std::vector<FGInstanceRecord*> mOpen;
  int mGrabs = 0;
};

}  // namespace

int main(int aArgc, char** aArgv) {
  std::string lOut, lWhy;
  std::vector<Command> lCommands;
  qv_program_options::Arguments lGiven;
  if (const int lParsed = qv_program_options::Parse(aArgc, aArgv, kProgram, lGiven); lParsed >= 0)
    return lParsed;
  // kProgram lists a single option, so the name needs no test; if it is given twice, the last
  // value stands.
  for (const qv_program_options::Given& lOption : lGiven.mOptions) lOut = lOption.mValue;
  // The commands as a line of their own, after the program's name.
  std::vector<char*> lLine{aArgv[0]};
  // Points into the strings of lGiven, which must therefore live until ParseCommands has copied
  // what it needs. The closing null is left out of the count, as in a real argv: "open cam" gives
  // 4 entries and a count of 3.
  for (std::string& lOperand : lGiven.mOperands) lLine.push_back(lOperand.data());
  lLine.push_back(nullptr);
  if (!ParseCommands(int(lLine.size()) - 1, lLine.data(), lCommands, lWhy)) return Usage(lWhy);
  // The module reads the configuration from the current folder: a file it cannot read is named here
  // with the reason, before an open fails for want of it.
  for (const Command& c : lCommands) {
    // The check is made once, at the first open, and only if there is one. It just prints the
    // reason; the run goes on.
    if (c.mKind != Kind::kOpen) continue;
    char lFolder[4096] = {};
    const std::string lPath =
        std::string(getcwd(lFolder, sizeof(lFolder)) != nullptr ? lFolder : ".") + "/Config.xml";
    if (const std::string lWhyNot = qv_program_options::UnreadableFile(lPath); !lWhyNot.empty())
      fprintf(stderr, "qv-halcon-host: %s\n", lWhyNot.c_str());
    break;
  }
  // The images' folder is made when missing, as qv-grab makes its own; one that cannot be made ends the
  // run before anything is grabbed.
  if (!lOut.empty()) {
    if (const std::string lWhyNot = qv_program_options::MakeFolder(lOut); !lWhyNot.empty()) {
      fprintf(stderr, "qv-halcon-host: %s\n", lWhyNot.c_str());
      return 1;
    }
  }
  // Through a pipe or into a file stdout would be fully buffered. Flushing at each line end keeps
  // the results in step with stderr and preserves them if the module brings the process down.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  std::string lReason;
  const std::string lFolder = QvModuleFolder(&lReason);
  // lReason is filled by whichever step failed, the folder or the load, so one message serves
  // both.
  void* lModule = lFolder.empty() ? nullptr : QvLoadModuleFile(lFolder + "/hfgorvex.so", &lReason);
  if (lModule == nullptr) {
    fprintf(stderr, "qv-halcon-host: cannot load hfgorvex.so: %s\n", lReason.c_str());
    return 1;
  }
  const auto lInit = reinterpret_cast<FGInitProc>(dlsym(lModule, "FGInit"));
  if (lInit == nullptr) {
    fprintf(stderr, "qv-halcon-host: hfgorvex.so has no entry FGInit\n");
    return 1;
  }
  // The class record lives as long as the module may use it.
  auto* lClass = static_cast<FGClassRecord*>(Allocate(sizeof(FGClassRecord)));
  // The record was zeroed by Allocate, so a function pointer that the entry leaves unset is null,
  // which is what Info and Open test for. A failed init does not stop the commands; it only makes
  // the exit status 1.
  const Herror lInitResult = lInit(nullptr, lClass);
  printf("init %d\n", lInitResult);
  bool lFailed = lInitResult != H_MSG_TRUE;
  Host lHost(lClass, lOut);
  // The flag is never cleared, so one failure decides the exit status even if later commands
  // succeed.
  for (const Command& c : lCommands)
    if (!lHost.Run(c)) lFailed = true;
  return lFailed ? 1 : 0;
}
