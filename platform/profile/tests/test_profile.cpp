// The profile store: the file format, reopening, corrupt and unreadable files, concurrent writers,
// and where the per-user and machine-wide profiles live.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <qvp/file_read.h>
#include <qvp/private_profile.h>
#include <qvp/profile.h>
#include <qvp/trace.h>

#include "temp_folder.h"

using qvp::Profile;
using qvp::ProfileSection;
using qvp::ProfileType;
using qvp::ProfileValue;

namespace {

ProfileValue Text(const std::string& aName, const std::string& aText) {
  ProfileValue lValue;
  lValue.mName = aName;
  lValue.mText = aText;
  return lValue;
}

// "V12" and the like (built without operator+ on a temporary, which g++ 12 warns about wrongly).
std::string Key(const char* aPrefix, int aNumber) {
  std::string lKey = aPrefix;
  lKey += std::to_string(aNumber);
  return lKey;
}

}  // namespace

TEST(ProfileFormat, WritesReadableLinesAndReadsThemBack) {
  ProfileValue lCount;
  lCount.mName = "Count";
  lCount.mType = ProfileType::Integer;
  lCount.mInteger = -12;
  ProfileValue lBlob;
  lBlob.mName = "Blob";
  lBlob.mType = ProfileType::Binary;
  lBlob.mBinary = {0x00, 0x1b, 0xff};
  std::vector<ProfileSection> lSections = {
      {"Camera Modules", {lCount, lBlob, Text("Path", "/home/user/images")}},
      {" odd [name]=;# ", {Text(" key=with;#[specials] ", "line1\nline2\r\ttab \\ end "), Text("", "")}},
  };
  std::string lText = qvp::FormatProfile(lSections);
  EXPECT_EQ(
      "[Camera Modules]\nCount=int:-12\nBlob=hex:001bff\nPath=text:/home/user/images\n\n"
      "[\\x20odd \\x5bname\\x5d\\x3d\\x3b\\x23\\x20]\n"
      "\\x20key\\x3dwith\\x3b\\x23\\x5bspecials\\x5d\\x20=text:line1\\nline2\\r\\ttab \\\\ end \n=text:\n",
      lText);
  std::vector<ProfileSection> lRead;
  ASSERT_TRUE(qvp::ParseProfile(lText, lRead));
  ASSERT_EQ(2u, lRead.size());
  EXPECT_EQ(" odd [name]=;# ", lRead[1].mName);
  EXPECT_EQ(" key=with;#[specials] ", lRead[1].mValues[0].mName);
  EXPECT_EQ("line1\nline2\r\ttab \\ end ", lRead[1].mValues[0].mText);
  EXPECT_EQ(lBlob.mBinary, lRead[0].mValues[1].mBinary);
  EXPECT_EQ(-12, lRead[0].mValues[0].mInteger);

  // Hand-edited files: comments, blanks around names, CR-LF line ends, mixed-case hex.
  ASSERT_TRUE(
      qvp::ParseProfile("; comment\r\n# other\r\n  [ S ]  \r\n  a = int: 5 \r\nb=hex:AbCd\r\n", lRead));
  ASSERT_EQ(1u, lRead.size());
  EXPECT_EQ("S", lRead[0].mName);
  EXPECT_EQ(5, lRead[0].mValues[0].mInteger);
  EXPECT_EQ((std::vector<uint8_t>{0xab, 0xcd}), lRead[0].mValues[1].mBinary);
}

TEST(ProfileFormat, AnythingElseIsCorrupt) {
  const char* lTexts[] = {
      "a=int:1\n",           // value outside any section
      "[S\n",                // section without ']'
      "[S]\njust text\n",    // neither section nor value
      "[S]\na=float:1.5\n",  // unknown type
      "[S]\na=int:12x\n",    // junk after the number
      "[S]\na=int:99999999999999999999\n",
      "[S]\na=int:\n",
      "[S]\na=hex:abc\n",  // odd digit count
      "[S]\na=hex:zz\n",
      "[S]\na=text:bad \\q escape\n",
      "[S]\na=text:cut \\x4\n",
      "[S]\na\n",
  };
  for (const char* lText : lTexts) {
    std::vector<ProfileSection> lRead;
    std::string lError;
    EXPECT_FALSE(qvp::ParseProfile(lText, lRead, &lError)) << lText;
    for (const ProfileSection& lSection : lRead) EXPECT_TRUE(lSection.mValues.empty()) << lText;
    EXPECT_EQ(0u, lError.find("line ")) << lText;
  }
}

// A line that does not read is reported with its number and passed over; every other entry reads,
// before and after it, also in other sections. The values under a section line that does not read have
// no section and are passed over with it.
TEST(ProfileFormat, EveryEntryThatReadsIsKeptAroundABadLine) {
  std::vector<ProfileSection> lRead;
  std::string lError;
  EXPECT_FALSE(
      qvp::ParseProfile("[Paths]\nLast=text:/data/run\nKit=text:C:\\kit\\new\nCount=int:4\n"
                        "[Other]\nv=int:1\n[Bad\\k]\nlost=int:2\n[Other]\nw=hex:0a\nz=int:x\n",
                        lRead, &lError));
  EXPECT_EQ(
      "line 3: bad value; line 7: bad escape in section name; line 8: value outside any section; "
      "line 11: bad value",
      lError);
  ASSERT_EQ(2u, lRead.size());
  EXPECT_EQ("Paths", lRead[0].mName);
  ASSERT_EQ(2u, lRead[0].mValues.size());
  EXPECT_EQ("/data/run", lRead[0].mValues[0].mText);
  EXPECT_EQ(4, lRead[0].mValues[1].mInteger);
  ASSERT_EQ(2u, lRead[1].mValues.size());
  EXPECT_EQ("v", lRead[1].mValues[0].mName);
  EXPECT_EQ("w", lRead[1].mValues[1].mName);
  // A later good file reports nothing of an earlier one.
  EXPECT_TRUE(qvp::ParseProfile("[S]\na=int:1\n", lRead, &lError));
  EXPECT_EQ("", lError);
}

TEST(ProfileFormat, LaterValuesReplaceEarlierOnesOfTheSameName) {
  // Sections and values meet again under other spellings: the first spelling and place are kept,
  // the last value wins.
  std::vector<ProfileSection> lRead;
  ASSERT_TRUE(
      qvp::ParseProfile("[Cam]\nGain=int:1\nName=text:a\n[Other]\nx=int:0\n[CAM]\ngain=int:2\n", lRead));
  ASSERT_EQ(2u, lRead.size());
  EXPECT_EQ("Cam", lRead[0].mName);
  ASSERT_EQ(2u, lRead[0].mValues.size());
  EXPECT_EQ("Gain", lRead[0].mValues[0].mName);
  EXPECT_EQ(2, lRead[0].mValues[0].mInteger);
  EXPECT_EQ("Name", lRead[0].mValues[1].mName);
  // A value may change its type on the way.
  ASSERT_TRUE(qvp::ParseProfile("[S]\nv=int:1\nV=text:now text\n", lRead));
  ASSERT_EQ(1u, lRead[0].mValues.size());
  EXPECT_EQ(ProfileType::Text, lRead[0].mValues[0].mType);
  EXPECT_EQ("now text", lRead[0].mValues[0].mText);
}

TEST(ProfileStore, AByteOrderMarkIsSkipped) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("edited.ini");
  // As an editor saves it: a byte-order mark, CR-LF line ends.
  qvtest::WriteFile(lFile, "\xEF\xBB\xBF[Settings]\r\nName=text:camera 1\r\n");
  Profile lProfile(lFile);
  EXPECT_FALSE(lProfile.IsCorrupt());
  EXPECT_EQ("camera 1", lProfile.GetText("Settings", "Name", ""));
  EXPECT_TRUE(lProfile.SetInteger("Settings", "Count", 3));
  EXPECT_FALSE(std::filesystem::exists(lFile + ".corrupt"));
  EXPECT_EQ("[Settings]\nName=text:camera 1\nCount=int:3\n", qvtest::ReadFile(lFile));

  // Only at the very start: anywhere else those bytes are no line the format knows.
  std::vector<ProfileSection> lRead;
  EXPECT_TRUE(qvp::ParseProfile("\xEF\xBB\xBF", lRead));
  EXPECT_FALSE(qvp::ParseProfile("\xEF\xBB\xBF\xEF\xBB\xBF[S]\n", lRead));
  EXPECT_FALSE(qvp::ParseProfile("[S]\n\xEF\xBB\xBF[T]\n", lRead));
}

// 40,000 values, most of them in one section and the rest one to a section, go through a change and
// a reread. Each read and each change parses the whole file, which took seconds when every line
// searched all the values before it; the time itself is measured by bench_profile.
TEST(ProfileStore, ALargeProfileRoundTrips) {
  constexpr int kInOneSection = 30000;
  constexpr int kSections = 10000;
  std::vector<ProfileSection> lSections(1);
  lSections[0].mName = "Parameters";
  for (int i = 0; i < kInOneSection; ++i)
    lSections[0].mValues.push_back(Text(Key("Value", i), Key("text ", i)));
  for (int i = 0; i < kSections; ++i) lSections.push_back({Key("Section", i), {Text("Only", Key("", i))}});
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("large.ini");
  qvtest::WriteFile(lFile, qvp::FormatProfile(lSections));

  Profile lProfile(lFile);
  EXPECT_EQ("text 29999", lProfile.GetText("parameters", "VALUE29999", ""));
  EXPECT_EQ("9999", lProfile.GetText("Section9999", "Only", ""));
  EXPECT_TRUE(lProfile.SetInteger("Parameters", "value12345", 7));
  EXPECT_TRUE(lProfile.SetInteger("Parameters", "Added", 8));
  std::vector<ProfileValue> lValues = lProfile.Values("Parameters");
  ASSERT_EQ(size_t(kInOneSection + 1), lValues.size());
  EXPECT_EQ("Value12345", lValues[12345].mName);
  EXPECT_EQ(7, lValues[12345].mInteger);
  EXPECT_EQ("Added", lValues.back().mName);
  EXPECT_EQ(size_t(kSections + 1), lProfile.Sections().size());
}

TEST(ProfileStore, ValuesSurviveAReopenAndMatchWithoutCase) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("deep/er/app.ini");
  {
    Profile lProfile(lFile);
    EXPECT_EQ(7, lProfile.GetInteger("S", "Missing", 7));
    EXPECT_TRUE(lProfile.SetInteger("Settings", "Count", 42));
    EXPECT_TRUE(lProfile.SetText("Settings", "Name", "camera 1"));
    const uint8_t lBytes[] = {1, 2, 3};
    EXPECT_TRUE(lProfile.SetBinary("Window", "Placement", lBytes, sizeof(lBytes)));
    EXPECT_TRUE(lProfile.SetInteger("settings", "COUNT", 43));  // the same value
  }
  Profile lReopened(lFile);
  EXPECT_EQ(43, lReopened.GetInteger("Settings", "count", 0));
  EXPECT_EQ("camera 1", lReopened.GetText("SETTINGS", "Name", ""));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), lReopened.GetBinary("Window", "Placement"));
  // Another type than asked for counts as absent.
  EXPECT_EQ("default", lReopened.GetText("Settings", "Count", "default"));
  EXPECT_EQ(-1, lReopened.GetInteger("Settings", "Name", -1));
  EXPECT_FALSE(lReopened.GetBinary("Settings", "Name"));

  EXPECT_EQ((std::vector<std::string>{"Settings", "Window"}), lReopened.Sections());
  std::vector<ProfileValue> lValues = lReopened.Values("Settings");
  ASSERT_EQ(2u, lValues.size());
  EXPECT_EQ("Count", lValues[0].mName);  // first spelling kept
  EXPECT_EQ(ProfileType::Integer, lValues[0].mType);
  EXPECT_EQ(ProfileType::Text, lValues[1].mType);

  EXPECT_TRUE(lReopened.DeleteValue("Settings", "Count"));
  EXPECT_FALSE(lReopened.DeleteValue("Settings", "Count"));
  EXPECT_TRUE(lReopened.DeleteSection("Window"));
  EXPECT_FALSE(lReopened.DeleteSection("Window"));
  EXPECT_EQ("[Settings]\nName=text:camera 1\n", qvtest::ReadFile(lFile));
  // Only the profile is left: no temporary files, and no lock file once the change is done.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(lFolder.File("deep/er")), {}));
}

TEST(ProfileStore, ChangesKeepTheFilesModeAndLinks) {
  qvtest::TempFolder lFolder;
  auto lMode = [](const std::string& aPath) {
    struct stat lInfo {};
    EXPECT_EQ(0, stat(aPath.c_str(), &lInfo)) << aPath;
    return lInfo.st_mode & 07777;
  };
  // A new profile is private; one made readable for others stays so through changes.
  Profile lProfile(lFolder.File("app.ini"));
  ASSERT_TRUE(lProfile.SetInteger("S", "A", 1));
  EXPECT_EQ(0600u, lMode(lFolder.File("app.ini")));
  ASSERT_EQ(0, chmod(lFolder.File("app.ini").c_str(), 0644));
  ASSERT_TRUE(lProfile.SetInteger("S", "B", 2));
  EXPECT_EQ(0644u, lMode(lFolder.File("app.ini")));

  // A profile kept elsewhere and linked in is changed where it is kept; a corrupt one kept aside
  // keeps the content it had there.
  std::filesystem::create_directory(lFolder.File("kept"));
  qvtest::WriteFile(lFolder.File("kept/linked.ini"), "garbage\n");
  std::filesystem::create_symlink("kept/linked.ini", lFolder.File("linked.ini"));
  Profile lLinked(lFolder.File("linked.ini"));
  ASSERT_TRUE(lLinked.SetText("S", "V", "x"));
  EXPECT_TRUE(std::filesystem::is_symlink(lFolder.File("linked.ini")));
  EXPECT_EQ("[S]\nV=text:x\n", qvtest::ReadFile(lFolder.File("kept/linked.ini")));
  EXPECT_EQ("garbage\n", qvtest::ReadFile(lFolder.File("linked.ini.corrupt")));
}

TEST(ProfileStore, CorruptFileReadsWhatReadsAndIsKeptAside) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("app.ini");
  const std::string lGarbage = "[Settings]\nCount=int:12\n\x01\x02 not a profile line\n";
  qvtest::WriteFile(lFile, lGarbage);
  Profile lProfile(lFile);
  EXPECT_TRUE(lProfile.IsCorrupt());
  EXPECT_EQ(12, lProfile.GetInteger("Settings", "Count", 5));
  EXPECT_EQ(std::vector<std::string>{"Settings"}, lProfile.Sections());
  EXPECT_EQ(lGarbage, qvtest::ReadFile(lFile)) << "reading never changes the file";

  // A change that finds nothing to do leaves the file alone.
  EXPECT_FALSE(lProfile.DeleteValue("Settings", "Missing"));
  EXPECT_FALSE(std::filesystem::exists(lFile + ".corrupt"));

  EXPECT_TRUE(lProfile.SetInteger("Settings", "Count", 1));
  EXPECT_FALSE(lProfile.IsCorrupt());
  EXPECT_EQ(1, lProfile.GetInteger("Settings", "Count", 0));
  EXPECT_EQ(lGarbage, qvtest::ReadFile(lFile + ".corrupt"));

  // A later corrupt file does not replace the one kept before.
  qvtest::WriteFile(lFile, "again garbage");
  EXPECT_TRUE(lProfile.SetInteger("Settings", "Count", 2));
  EXPECT_EQ(lGarbage, qvtest::ReadFile(lFile + ".corrupt"));
  EXPECT_EQ("again garbage", qvtest::ReadFile(lFile + ".corrupt.1"));
}

// A settings file with one unknown escape (a path typed by hand) keeps every other entry: they read,
// the bad line is reported, and the next save writes them back with its change while the file as it
// was stays beside it. Nothing is lost.
TEST(ProfileStore, OneBadEscapeCostsNoOtherEntry) {
  qvtest::TempFolder lFolder;
  const std::string lFile = lFolder.File("viewer.ini");
  const std::string lEdited =
      "[Recent]\nFile1=text:/data/a.xml\nFolder=text:C:\\kit\\new\nFile2=text:/data/b.xml\n"
      "[Window]\nWidth=int:640\nState=hex:0102\n";
  qvtest::WriteFile(lFile, lEdited);
  std::vector<std::string> lTraces;
  qvp::SetTraceSink([&](const std::string& aLine) { lTraces.push_back(aLine); });
  Profile lProfile(lFile);
  EXPECT_TRUE(lProfile.IsCorrupt());
  EXPECT_EQ("/data/a.xml", lProfile.GetText("Recent", "File1", ""));
  EXPECT_EQ("/data/b.xml", lProfile.GetText("Recent", "File2", ""));
  EXPECT_EQ("none", lProfile.GetText("Recent", "Folder", "none"));
  EXPECT_EQ(640, lProfile.GetInteger("Window", "Width", 0));
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), lProfile.GetBinary("Window", "State"));
  EXPECT_EQ(2u, lProfile.Read().size());
  qvp::SetTraceSink({});
  ASSERT_FALSE(lTraces.empty());
  EXPECT_NE(std::string::npos, lTraces.front().find("line 3: bad value")) << lTraces.front();

  ASSERT_TRUE(lProfile.SetInteger("Window", "Height", 480));
  EXPECT_FALSE(lProfile.IsCorrupt());
  EXPECT_EQ(
      "[Recent]\nFile1=text:/data/a.xml\nFile2=text:/data/b.xml\n\n[Window]\nWidth=int:640\nState=hex:0102\n"
      "Height=int:480\n",
      qvtest::ReadFile(lFile));
  EXPECT_EQ(lEdited, qvtest::ReadFile(lFile + ".corrupt")) << "the bad line stays in the copy";
}

TEST(ProfileStore, ABadValueCostsThatValueAlone) {
  qvtest::TempFolder lFolder;
  const std::string lFile = lFolder.File("FastNic.ini");
  const std::string lText =
      "[Parameters]\nPollingDelay=int:12x\nAddress=text:192.168.2.1\nBad\\q=int:1\n[Other]\nCount=int:3\n";
  qvtest::WriteFile(lFile, lText);
  std::vector<qvp::ProfileSection> lSections;
  std::string lError;
  EXPECT_FALSE(qvp::ParseProfile(lText, lSections, &lError));
  EXPECT_EQ("line 2: bad value; line 4: bad escape in value name", lError);
  Profile lProfile(lFile);
  EXPECT_EQ("192.168.2.1", lProfile.GetText("Parameters", "Address", ""));
  EXPECT_EQ(3, lProfile.GetInteger("Other", "Count", 0));
  EXPECT_EQ(7, lProfile.GetInteger("Parameters", "PollingDelay", 7));
  EXPECT_TRUE(lProfile.IsCorrupt());
  // A change rewrites the file without the bad line: the file as it was is kept aside first.
  EXPECT_TRUE(lProfile.SetInteger("Other", "Count", 4));
  EXPECT_EQ(lText, qvtest::ReadFile(lFile + ".corrupt"));
  EXPECT_EQ("192.168.2.1", lProfile.GetText("Parameters", "Address", ""));
  EXPECT_FALSE(lProfile.IsCorrupt());
}

TEST(ProfileStore, UnreadableFileIsLeftAloneAndChangesFail) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("app.ini");
  std::filesystem::create_directory(lFile);  // something that cannot be read as a file
  Profile lProfile(lFile);
  EXPECT_FALSE(lProfile.IsCorrupt());
  EXPECT_EQ(3, lProfile.GetInteger("S", "V", 3));
  EXPECT_FALSE(lProfile.SetInteger("S", "V", 1));
  EXPECT_TRUE(std::filesystem::is_directory(lFile));

  Profile lNowhere;
  EXPECT_EQ("x", lNowhere.GetText("S", "V", "x"));
  EXPECT_FALSE(lNowhere.SetText("S", "V", "y"));
}

// A FIFO or a device in a profile's place reads as unreadable at once (never blocks, never fills the
// memory), and a change leaves it there; so does a file past the size bound, whose values a change
// would otherwise drop.
TEST(ProfileStore, OddFilesReadAtOnceAndAreNeverReplaced) {
  qvtest::TempFolder lFolder;
  ASSERT_EQ(0, mkfifo(lFolder.File("fifo.ini").c_str(), 0600));
  const std::string lLarge = lFolder.File("large.ini");
  qvtest::WriteFile(lLarge, "[S]\nV=int:7\n");
  ASSERT_EQ(0, truncate(lLarge.c_str(), off_t(qvp::kSettingsFileLimit) + 1));
  for (const std::string& lFile : {lFolder.File("fifo.ini"), std::string("/dev/zero"), lLarge}) {
    Profile lProfile(lFile);
    EXPECT_EQ(3, lProfile.GetInteger("S", "V", 3)) << lFile;
    EXPECT_FALSE(lProfile.SetInteger("S", "V", 1)) << lFile;
    EXPECT_EQ("x", qvp::GetPrivateProfileString("S", "V", "x", lFile, 16)) << lFile;
    EXPECT_FALSE(qvp::WritePrivateProfileString("S", "V", "1", lFile)) << lFile;
  }
  struct stat lInfo;
  ASSERT_EQ(0, stat(lFolder.File("fifo.ini").c_str(), &lInfo));
  EXPECT_TRUE(S_ISFIFO(lInfo.st_mode));
  EXPECT_EQ(off_t(qvp::kSettingsFileLimit) + 1, std::filesystem::file_size(lLarge));
}

TEST(ProfileStore, WritersOnSeveralThreadsLoseNothing) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("shared.ini");
  constexpr int kThreads = 4;
  constexpr int kValues = 25;
  std::vector<std::thread> lThreads;
  for (int t = 0; t < kThreads; ++t) {
    lThreads.emplace_back([&, t] {
      Profile lOwn(lFile);  // each writer with its own store object
      for (int i = 0; i < kValues; ++i) lOwn.SetInteger(Key("T", t), Key("V", i), t * 100 + i);
    });
  }
  for (auto& lThread : lThreads) lThread.join();
  EXPECT_FALSE(std::filesystem::exists(lFile + ".lock")) << "the last writer leaves no lock file";
  Profile lProfile(lFile);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<ProfileValue> lValues = lProfile.Values(Key("T", t));
    ASSERT_EQ(size_t(kValues), lValues.size()) << t;
    for (int i = 0; i < kValues; ++i) EXPECT_EQ(t * 100 + i, lValues[i].mInteger);
  }
}

TEST(ProfileStore, WritersInTwoProcessesLoseNothing) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("shared.ini");
  int lDone[2];
  ASSERT_EQ(0, pipe(lDone));
  pid_t lChild = fork();
  ASSERT_GE(lChild, 0);
  if (lChild == 0) {
    Profile lOwn(lFile);
    bool lOk = true;
    for (int i = 0; i < 40; ++i) lOk = lOwn.SetInteger("Child", Key("V", i), i) && lOk;
    char lByte = lOk ? 'y' : 'n';
    (void)!write(lDone[1], &lByte, 1);
    _exit(0);
  }
  close(lDone[1]);
  Profile lOwn(lFile);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(lOwn.SetInteger("Parent", Key("V", i), i));

  pollfd lWait{lDone[0], POLLIN, 0};
  ASSERT_EQ(1, poll(&lWait, 1, 30000)) << "the writer process did not finish within 30 s";
  char lByte = 0;
  EXPECT_EQ(1, read(lDone[0], &lByte, 1));
  EXPECT_EQ('y', lByte);
  close(lDone[0]);
  int lStatus = 0;
  waitpid(lChild, &lStatus, 0);

  EXPECT_EQ(40u, lOwn.Values("Child").size());
  EXPECT_EQ(40u, lOwn.Values("Parent").size());
}

TEST(ProfileStore, UserAndMachineProfilesLiveWhereExpected) {
  qvtest::TempFolder lFolder;
  {
    qvtest::ScopedEnv lConfig("XDG_CONFIG_HOME", lFolder.Path().c_str());
    EXPECT_EQ(lFolder.Path() + "/Durnex Inc./Viewer.ini", Profile::User("Durnex Inc.", "Viewer").FileName());
  }
  {
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
    qvtest::ScopedEnv lConfig("XDG_CONFIG_HOME", "relative/path");
    qvtest::ScopedEnv lHome("HOME", lFolder.Path().c_str());
    EXPECT_EQ(lFolder.Path() + "/.config/Durnex Inc./Viewer.ini",
              Profile::User("Durnex Inc.", "Viewer").FileName());
  }
  {
    qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", lFolder.Path().c_str());
    Profile lMachine = Profile::Machine("Durnex Inc.", "FastNic");
    EXPECT_EQ(lFolder.Path() + "/Config/Durnex Inc./FastNic.ini", lMachine.FileName());
    EXPECT_TRUE(lMachine.SetText("Bindings", "eth0", "bound"));
    EXPECT_TRUE(std::filesystem::exists(lFolder.Path() + "/Config/Durnex Inc./FastNic.ini"));
  }
  {
    // Without the variable the root is the folder above the one that holds the library.
    qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", nullptr);
    std::string lExpected = std::filesystem::canonical(QV_BINARIES_DIR).parent_path().string();
    EXPECT_EQ(lExpected, qvp::InstallationRoot());
    EXPECT_EQ(lExpected + "/Config/Durnex Inc./FastNic.ini",
              Profile::Machine("Durnex Inc.", "FastNic").FileName());
  }
}

TEST(ProfileStore, MachineProfilesAreReadableByEveryUser) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", lFolder.Path().c_str());
  auto lMode = [&](const std::string& aPath) {
    struct stat lInfo {};
    EXPECT_EQ(0, stat(lFolder.File(aPath).c_str(), &lInfo)) << aPath;
    return lInfo.st_mode & 07777;
  };
  // Even under a strict umask (an administrator's shell, a package's scripts) the machine-wide store is
  // written for every reader, and what an earlier writer left private is opened again; a user's
  // profile next to it stays private.
  struct StrictMask {
    mode_t mOld = umask(077);
    ~StrictMask() { umask(mOld); }
  } lMask;
  Profile lMachine = Profile::Machine("Classes", "Registry");
  EXPECT_TRUE(lMachine.SetText("CLSID", "@", "x"));
  EXPECT_EQ(0755u, lMode("Config/Classes"));
  EXPECT_EQ(0644u, lMode("Config/Classes/Registry.ini"));
  ASSERT_EQ(0, chmod(lFolder.File("Config/Classes").c_str(), 0700));
  ASSERT_EQ(0, chmod(lFolder.File("Config/Classes/Registry.ini").c_str(), 0620));
  EXPECT_TRUE(lMachine.SetText("CLSID", "@", "y"));
  EXPECT_EQ(0755u, lMode("Config/Classes"));
  EXPECT_EQ(0664u, lMode("Config/Classes/Registry.ini"));
  Profile lUser(lFolder.File("user/app.ini"));
  EXPECT_TRUE(lUser.SetText("S", "V", "z"));
  EXPECT_EQ(0700u, lMode("user"));
  EXPECT_EQ(0600u, lMode("user/app.ini"));
}

// Plain private profile files: what a program's own settings file holds, read and rewritten.
namespace {

struct PrivateProfileCase {
  const char* mText;
  const char* mKey;
  const char* mString;  // GetPrivateProfileString, default "dflt"
  int32_t mInteger;     // GetPrivateProfileInt, default 77
};

}  // namespace

TEST(PrivateProfile, ReadsValuesAsAPlainSettingsFileHoldsThem) {
  qvtest::TempFolder lFolder;
  const std::string lFile = lFolder.File("plain.ini");
  const PrivateProfileCase lCases[] = {
      {.mText = "[GENERAL]\nTOP_BOTTOM=5\n", .mKey = "TOP_BOTTOM", .mString = "5", .mInteger = 5},
      {.mText = "[general]\n  top_bottom =  -3  \n", .mKey = "TOP_BOTTOM", .mString = "-3", .mInteger = -3},
      {.mText = "[GENERAL]\nTOP_BOTTOM=12abc\n", .mKey = "TOP_BOTTOM", .mString = "12abc", .mInteger = 12},
      {.mText = "[GENERAL]\nTOP_BOTTOM=abc\n", .mKey = "TOP_BOTTOM", .mString = "abc", .mInteger = 0},
      {.mText = "[GENERAL]\nTOP_BOTTOM=\n", .mKey = "TOP_BOTTOM", .mString = "", .mInteger = 0},
      {.mText = "[GENERAL]\n;TOP_BOTTOM=1\n", .mKey = "TOP_BOTTOM", .mString = "dflt", .mInteger = 77},
      {.mText = "[OTHER]\nTOP_BOTTOM=1\n[GENERAL]\n",
       .mKey = "TOP_BOTTOM",
       .mString = "dflt",
       .mInteger = 77},
      {.mText = "garbage line\r\n[GENERAL]\r\nCONFIG_FILE=/a b/c.xml\r\n",
       .mKey = "CONFIG_FILE",
       .mString = "/a b/c.xml",
       .mInteger = 0},
      {.mText = "[GENERAL]\nX=1=2\n", .mKey = "X", .mString = "1=2", .mInteger = 1},
  };
  for (const PrivateProfileCase& lCase : lCases) {
    SCOPED_TRACE(lCase.mText);
    {
      std::ofstream lOut(lFile, std::ios::binary | std::ios::trunc);
      lOut << lCase.mText;
    }
    EXPECT_EQ(lCase.mString, qvp::GetPrivateProfileString("GENERAL", lCase.mKey, "dflt", lFile));
    EXPECT_EQ(lCase.mInteger, qvp::GetPrivateProfileInt("GENERAL", lCase.mKey, 77, lFile));
  }
  EXPECT_EQ("dflt", qvp::GetPrivateProfileString("GENERAL", "X", "dflt", lFolder.File("missing.ini")));
  EXPECT_EQ(-1, qvp::GetPrivateProfileInt("GENERAL", "X", -1, lFolder.File("missing.ini")));
  // A caller's buffer of four characters keeps three.
  EXPECT_EQ("abc", qvp::GetPrivateProfileString("S", "K", "abcdef", lFile, 4));
}

TEST(PrivateProfile, WritesReplaceOneValueAndKeepTheRest) {
  qvtest::TempFolder lFolder;
  const std::string lFile = lFolder.File("plain.ini");
  {
    std::ofstream lOut(lFile, std::ios::binary);
    lOut << "; kept comment\n[A]\nx=1\n\n[B]\ny=2\n";
  }
  ASSERT_TRUE(qvp::WritePrivateProfileString("a", "X", "10", lFile));
  ASSERT_TRUE(qvp::WritePrivateProfileString("A", "z", "3", lFile));
  ASSERT_TRUE(qvp::WritePrivateProfileString("C", "w", "4", lFile));
  std::ifstream lIn(lFile, std::ios::binary);
  const std::string lText((std::istreambuf_iterator<char>(lIn)), std::istreambuf_iterator<char>());
  EXPECT_EQ("; kept comment\n[A]\nX=10\nz=3\n\n[B]\ny=2\n[C]\nw=4\n", lText);
  // No folder: the write fails and nothing appears.
  EXPECT_FALSE(qvp::WritePrivateProfileString("A", "x", "1", lFolder.File("no/such.ini")));
  EXPECT_FALSE(std::filesystem::exists(lFolder.File("no")));
}
