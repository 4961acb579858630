/*
 * Tests the system helpers the settings rely on: choosing the program and data folders, the
 * autostart entry, the shutdown seam, disk space, folder normalizing, CPU usage sampling, and
 * finding the help file. The folder choice and the CPU sampler take their inputs as arguments (a
 * writability check, or a text source for the stat text), so table cases run without touching the
 * real system; separate tests then check the live versions. Tests that set environment variables
 * unset them at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "TempHome.h"
#include "settings/SystemServices.h"

using namespace vigil;
using vigil::test::ReadFile;
using vigil::test::TempHome;
using vigil::test::WriteFile;

TEST(ProgramFolder, VigilHomeWinsAndEndsWithSeparator) {
  TempHome home;
  // The test expects ProgramFolder to be the TempHome folder with an empty last part appended,
  // which yields a trailing separator.
  EXPECT_EQ(ProgramFolder(), home.path() / "");
  EXPECT_EQ(ProgramFolder().string().back(), '/');
}

TEST(ProgramFolder, FallsBackToTheUserDataFolderWhenReadOnlyOrInstalled) {
  // Only the one folder here counts as read-only. In the table, a set, non-empty home always wins,
  // and an empty string counts as unset. The executable's folder is used only when it is writable
  // and not installed; any other case falls back to the user data folder with a note.
  auto writable = [](const std::filesystem::path& p) { return p != "/usr/lib/vigil"; };
  struct Case {
    const char* home;
    const char* exe;
    bool installed;
    const char* folder;
    bool noted;
  } cases[] = {{"/srv/cam", "/usr/lib/vigil", false, "/srv/cam/", false},
               {"/srv/cam", "/usr/bin", true, "/srv/cam/", false},
               {nullptr, "/opt/vigil", false, "/opt/vigil/", false},
               {"", "/opt/vigil", false, "/opt/vigil/", false},
               {nullptr, "/usr/lib/vigil", false, "/home/u/.local/share/vigil/", true},
               // root can write /usr/bin, yet an installed station keeps its files per user
               {nullptr, "/usr/bin", true, "/home/u/.local/share/vigil/", true}};
  for (const Case& c : cases) {
    auto choice = ChooseProgramFolder(c.home, c.exe, writable, "/home/u/.local/share/vigil", c.installed);
    EXPECT_EQ(choice.folder, c.folder) << c.exe;
    EXPECT_EQ(!choice.note.isEmpty(), c.noted) << c.exe;
  }
  // An installed executable in some bin folder looks for its data in the sibling share/vigil
  // folder.
  EXPECT_EQ(InstalledDataFolder("/usr/bin"), "/usr/share/vigil");
  EXPECT_EQ(InstalledDataFolder("/usr/local/bin"), "/usr/local/share/vigil");
}

// The folders are searched in order: program folder, executable folder, then shared data. Each
// step below adds the file to an earlier folder and expects that folder to win.
TEST(DataFiles, FirstFolderHoldingTheFileWins) {
  TempHome home;
  const auto program = home / "program", exe = home / "bin", shared = home / "share" / "vigil";
  for (const auto& dir : {program, exe, shared / "WAV", shared / "help"})
    std::filesystem::create_directories(dir);
  WriteFile(shared / "WAV" / "AlarmSound.WAV", "RIFF");
  WriteFile(shared / "help" / "index.html", "<html></html>");
  const std::vector<std::filesystem::path> folders{program, exe, shared};
  EXPECT_EQ(FindDataFile("WAV/AlarmSound.WAV", folders), shared / "WAV/AlarmSound.WAV");
  std::filesystem::create_directories(exe / "WAV");
  WriteFile(exe / "WAV" / "AlarmSound.WAV", "RIFF");  // a build: files beside the program
  EXPECT_EQ(FindDataFile("WAV/AlarmSound.WAV", folders), exe / "WAV/AlarmSound.WAV");
  std::filesystem::create_directories(program / "WAV");
  WriteFile(program / "WAV" / "AlarmSound.WAV", "RIFF");  // VIGIL_HOME brings its own
  EXPECT_EQ(FindDataFile("WAV/AlarmSound.WAV", folders), program / "WAV/AlarmSound.WAV");
  // A directory with the file's name does not count as a match, so the lookup moves on to the
  // shared copy.
  std::filesystem::create_directories(program / "help" / "index.html");  // a folder is no file
  EXPECT_EQ(FindDataFile("help/index.html", folders), shared / "help/index.html");
  EXPECT_EQ(FindDataFile("WAV/none.wav", folders), std::filesystem::path());

  // The live lookup starts at VIGIL_HOME.
  EXPECT_EQ(DataFolders().front(), ProgramFolder());
  std::filesystem::create_directories(home / "WAV");
  WriteFile(home / "WAV" / "AlarmSound.WAV", "RIFF");
  EXPECT_EQ(DataFile("WAV/AlarmSound.WAV"), home / "WAV/AlarmSound.WAV");
}

// XDG_CONFIG_HOME points the autostart folder into TempHome, so the entry path and its contents
// can be checked there.
TEST(AutoRun, EntryIsWrittenOnceAndRemoved) {
  TempHome home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const auto entry = home / "autostart" / "Velmoria.desktop";
  EXPECT_EQ(AutoRunEntryPath(), entry);
  SetAutoRun(true, "/opt/my vigil/vigil");
  SetAutoRun(true, "/opt/my vigil/vigil");
  // Enabling twice must still leave exactly one file in the folder, and the Exec line quotes the
  // path because it contains a space.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "autostart"), {}), 1);
  EXPECT_NE(ReadFile(entry).find("Exec=\"/opt/my vigil/vigil\""), std::string::npos);
  SetAutoRun(false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  SetAutoRun(false);  // nothing to remove: no error

  // A failed write is reported.
  std::filesystem::remove_all(home / "autostart");
  // A plain file where the autostart folder belongs makes the write fail, which must surface as
  // runtime_error.
  WriteFile(home / "autostart", "not a folder");
  EXPECT_THROW(SetAutoRun(true, "/x/vigil"), std::runtime_error);
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Shutdown, GoesThroughTheSeam) {
  std::vector<int> calls;
  // The handler stands in for the real power-off and records the flags it receives; passing an
  // empty handler afterwards restores the default.
  SetShutdownHandler([&](int flags) {
    calls.push_back(flags);
    return true;
  });
  EXPECT_TRUE(ShutdownComputer(12));
  EXPECT_EQ(calls, std::vector<int>{12});
  SetShutdownHandler({});

  // The default handler only records the request when told to.
  TempHome home;
  setenv("VIGIL_SHUTDOWN_LOG", (home / "poweroff.log").c_str(), 1);
  EXPECT_TRUE(ShutdownComputer(12));
  unsetenv("VIGIL_SHUTDOWN_LOG");
  EXPECT_EQ(ReadFile(home / "poweroff.log"), "poweroff flags=12\n");
}

TEST(DiskSpace, RealVolumeAndMissingPath) {
  TempHome home;
  DiskSpaceResult r = DiskSpace(home.path());
  EXPECT_GT(r.total, 0);
  EXPECT_GE(r.free, 0);
  EXPECT_LE(r.free, r.total);
  // A path that does not exist reports a total of -1 rather than throwing.
  EXPECT_EQ(DiskSpace(home / "missing").total, -1);
}

TEST(NormalizeFolder, Table) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"/data/Video", "/data/Video/"}, {"/data/Video/", "/data/Video/"}, {"/", "/"},
               {"  /x  ", "/x/"}, {"", ""}};
  for (const Case& c : cases)
    EXPECT_EQ(NormalizeFolder(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// From the first sample to the second, cpu0 adds 75 user and 15 system time against 10 idle, which
// gives 90 busy out of 100, or 0.9. cpu1 adds 5 and 5 against 70 idle plus 20 iowait, which gives
// 10 out of 100, or 0.1.
TEST(CpuSampler, UsageBetweenRecordedSamples) {
  // Two samples of /proc/stat, one second apart on a two-processor machine.
  const char* samples[] = {
      "cpu  200 0 100 1700 0 0 0 0 0 0\n"
      "cpu0 100 0 50 850 0 0 0 0 0 0\n"
      "cpu1 100 0 50 850 0 0 0 0 0 0\n"
      "intr 1 2 3\n",
      "cpu  260 0 120 1800 20 0 0 0 0 0\n"
      "cpu0 175 0 65 860 0 0 0 0 0 0\n"  // 90 busy of 100
      "cpu1 105 0 55 920 20 0 0 0 0 0\n"  // 10 busy of 100 (iowait is idle)
      "intr 1 2 3\n",
  };
  int next = 0;
  // After the second sample the source keeps returning the second text, so the third collection
  // sees zero change and usage reads 0.0.
  TCpuSampler sampler([&] { return std::string(samples[std::min(next++, 1)]); });
  sampler.CollectCpuData();
  EXPECT_EQ(sampler.CpuCount(), 2);
  sampler.CollectCpuData();
  EXPECT_NEAR(sampler.CpuUsage(0), 0.9, 1e-9);
  EXPECT_NEAR(sampler.CpuUsage(1), 0.1, 1e-9);
  sampler.CollectCpuData();  // the same counters again: no time passed
  EXPECT_EQ(sampler.CpuUsage(0), 0.0);
  try {
    sampler.CpuUsage(2);
    FAIL();
  } catch (const CpuUsageError& e) {
    EXPECT_STREQ(e.what(), "CPU index out of bounds");
  }
  EXPECT_THROW(sampler.CpuUsage(-1), CpuUsageError);
}

TEST(CpuSampler, TextWithoutProcessorsFails) {
  // Only the aggregate line is present and no numbered processor, so collection throws.
  TCpuSampler sampler([] { return std::string("cpu  1 2 3 4\nintr 5\n"); });
  EXPECT_THROW(sampler.CollectCpuData(), CpuUsageError);
  TCpuSampler single([] { return std::string("cpu0 1 0 1 8\n"); });
  EXPECT_THROW(single.CpuUsage(1), CpuUsageError);  // one processor: index 1 is out of bounds
}

TEST(CpuSampler, RealProcStat) {
  TCpuSampler sampler;
  sampler.CollectCpuData();
  EXPECT_GE(sampler.CpuCount(), 1);
  double u = sampler.CpuUsage(0);
  EXPECT_GE(u, 0.0);
  EXPECT_LE(u, 1.0);
}

// A CHM file in the program folder takes precedence over the bundled help/index.html, which is
// used only when the CHM is absent.
TEST(Help, ChmInProgramFolderElseBundledManual) {
  TempHome home;
  EXPECT_EQ(HelpFile(), QString());  // neither beside the test nor in the home
  std::filesystem::create_directory(home / "help");
  WriteFile(home / "help" / "index.html", "<html></html>");
  EXPECT_EQ(HelpFile(), QString::fromStdString((home / "help" / "index.html").string()));
  WriteFile(home / "帮助文件.CHM", "chm");
  EXPECT_EQ(HelpFile(), QString::fromStdString((home / "帮助文件.CHM").string()));
}
