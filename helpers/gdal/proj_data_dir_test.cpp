// The PROJ data directory's life cycle, through real start-ups: each case runs setup_gdal in a
// child process (tvk_setup_gdal_probe), since the version-file lock works between processes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/read_file.h"
#include "helpers/gdal/temporary_proj_directory.h"
#include "helpers/gdal/text_forms.h"

// POSIX leaves this declaration to the program. Probe copies the variables from here, so that a
// child gets the test's own environment.
extern char** environ;

namespace tvk::gdal {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Each probe gets this as its build id, and a filled directory must hold exactly this text in its
// version file. One foreign marker below is spelled out as this text plus one character, so change
// the two together.
constexpr const char* k_build_id = "0123456789ab";
// The probe counts log messages that contain " -> ", one for each file written. Adding a file to
// the embedded archive or removing one changes this number.
constexpr int k_archive_entries = 17;

using tvk::testing::read_file;

void write_file(const fs::path& p, std::string_view content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// A directory of its own for each test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "tvk-gdal-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
  // The probe's "key=value" lines.
  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> v;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
    return v;
  }
  // Throws when the probe printed no such line, as after a failed setup_gdal, so assert the exit
  // code first.
  int unpacked() const { return std::stoi(values().at("unpacked")); }
};

// A started probe; `wait` collects its outcome.
class Probe {
 public:
  Probe(const fs::path& scratch, std::vector<std::string> args, std::vector<std::string> env = {},
        const fs::path& cwd = {}) {
    // Probes of one test share the scratch directory; the process id and a running number keep
    // their output files apart.
    static int counter = 0;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
    out_ = scratch / ("probe-" + tag + ".out");
    err_ = scratch / ("probe-" + tag + ".err");
    std::vector<std::string> argv_s{TVK_SETUP_GDAL_PROBE, k_build_id};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_s, which must not move or change before
    // posix_spawn returns. The same holds for envp and env_s. Both lists end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files instead of pipes, so a probe can't block on a full pipe while the test
    // sleeps or waits for another probe.
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so both output files are open before the
    // child changes its directory. The test process keeps its own.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // After a failure the content of pid_ is unspecified; -1 tells wait that there is no child to
    // collect.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  // Finding the child ended also reaps it, and a later waitpid for it would fail. The status is
  // therefore kept in finished_, where wait looks first.
  bool running() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    finished_ = status;
    return false;
  }

  // The output is read only once the child has ended, so it is complete. A probe that didn't start
  // gives exit code -1 and empty texts; one killed by a signal also gives -1, but with its output.
  Outcome wait() {
    Outcome o;
    int status = 0;
    if (finished_) {
      status = *finished_;
    } else if (pid_ < 0 || ::waitpid(pid_, &status, 0) != pid_) {
      return o;
    }
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = read_file(out_);
    o.err = read_file(err_);
    return o;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> finished_;
  fs::path out_;
  fs::path err_;
};

Outcome run_probe(const fs::path& scratch, std::vector<std::string> args, std::vector<std::string> env = {},
                  const fs::path& cwd = {}) {
  return Probe(scratch, std::move(args), std::move(env), cwd).wait();
}

// Fits only a start that had to unpack: with a current marker the count would be 0. A failed
// ASSERT leaves just this function, and the calling test goes on.
void expect_filled(const fs::path& dir, const Outcome& o) {
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.unpacked(), k_archive_entries);
  EXPECT_EQ(read_file(dir / "tvk-version.txt"), k_build_id);
  EXPECT_EQ(read_file(dir / "proj.db"), read_file(fs::path(TVK_PROJ_DATA_SOURCE) / "proj.db"));
  for (const char* name :
       {"proj.ini", "nad.lst", "CH", "world", "projjson.schema.json", "BETA2007.gsb", "egm96_15.gtx"})
    EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
  // Nothing of the unpacking is left behind under a temporary name.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  // GDAL works from the unpacked data.
  EXPECT_EQ(o.values().at("point"), "1113194.9079327357 6446275.8410171606");
}

// Tells a kept file from one replaced by a new file with the same bytes, which a comparison of
// content can't do.
ino_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

TEST(ProjDataDirectory, FreshDirectoryAndMissingParentsAreCreatedAndFilled) {
  Scratch scratch;
  const fs::path dir = scratch.path() / "a" / "b" / "proj";
  const Outcome o = run_probe(scratch.path(), {"--internal", dir.string()});
  expect_filled(dir, o);
  EXPECT_EQ(o.values().at("dir"), quoted_form(dir.string()));
}

TEST(ProjDataDirectory, EmptyPathIsTheWorkingDirectory) {
  Scratch scratch;
  const fs::path cwd = scratch.path() / "cwd";
  fs::create_directory(cwd);
  const Outcome o = run_probe(scratch.path(), {"--internal", ""}, {}, cwd);
  expect_filled(cwd, o);
  // The log event shows the path as configured, here empty, although setup_gdal hands GDAL "." in
  // its place.
  EXPECT_EQ(o.values().at("dir"), "\"\"");
}

TEST(ProjDataDirectory, CurrentMarkerSkipsUnpackingAndRestoresNothing) {
  Scratch scratch;
  const fs::path dir = scratch.path() / "proj";
  expect_filled(dir, run_probe(scratch.path(), {"--internal", dir.string()}));
  const ino_t before = inode(dir / "proj.db");
  // fill_directory compares the marker and doesn't look at the data files. The second start finds
  // the marker equal and returns before unpacking, so this file stays missing.
  fs::remove(dir / "nad.lst");

  const Outcome again = run_probe(scratch.path(), {"--internal", dir.string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.unpacked(), 0);
  EXPECT_EQ(inode(dir / "proj.db"), before);
  EXPECT_FALSE(fs::exists(dir / "nad.lst"));
  EXPECT_EQ(read_file(dir / "tvk-version.txt"), k_build_id);
}

TEST(ProjDataDirectory, DataAreReadFromTheDirectoryAlone) {
  Scratch scratch;
  const fs::path dir = scratch.path() / "proj";
  expect_filled(dir, run_probe(scratch.path(), {"--internal", dir.string()}));
  fs::remove(dir / "proj.db");  // the marker is current, so it is not restored
  const Outcome o = run_probe(scratch.path(), {"--internal", dir.string()});
  // Exit code 3 means that setup_gdal succeeded and the transformation failed. Had PROJ found a
  // proj.db elsewhere, the probe would have ended with 0.
  EXPECT_EQ(o.exit_code, 3) << o.out << o.err;
  EXPECT_THAT(o.err, HasSubstr("OSRSetFromUserInput"));
}

TEST(ProjDataDirectory, ForeignMarkerUnpacksAgainAndRewritesIt) {
  // The marker has to equal the build id in full, without trimming or prefix matching. The first
  // and last cases have 13 characters against the id's 12, so rewriting must also drop the surplus
  // one.
  for (const std::string& marker :
       {std::string(k_build_id) + "\n", std::string("ba9876543210"), std::string(), std::string("0123456789abc")}) {
    SCOPED_TRACE(marker);
    Scratch scratch;
    const fs::path dir = scratch.path() / "proj";
    fs::create_directory(dir);
    write_file(dir / "proj.db", "an older proj.db");
    write_file(dir / "tvk-version.txt", marker);
    const Outcome o = run_probe(scratch.path(), {"--internal", dir.string()});
    expect_filled(dir, o);
  }
}

TEST(ProjDataDirectory, UnusableDirectoriesGiveTheirMessages) {
  Scratch scratch;
  const fs::path file = scratch.path() / "a-file";
  write_file(file, "x");
  const Outcome not_dir = run_probe(scratch.path(), {"--internal", file.string()});
  EXPECT_EQ(not_dir.exit_code, 1);
  EXPECT_EQ(not_dir.err, "Couldn't create the directory " + quoted_form(file.string()) + " in `setup_gdal`\n");

  // Here the path itself doesn't exist, but its parent is a regular file, so create_directories
  // can't make the last level.
  const fs::path below_file = file / "proj";
  const Outcome below = run_probe(scratch.path(), {"--internal", below_file.string()});
  EXPECT_EQ(below.exit_code, 1);
  EXPECT_EQ(below.err, "Couldn't create the directory " + quoted_form(below_file.string()) + " in `setup_gdal`\n");

  const fs::path dir = scratch.path() / "proj";
  fs::create_directories(dir / "tvk-version.txt");  // a directory where the version file belongs
  const Outcome no_version = run_probe(scratch.path(), {"--internal", dir.string()});
  EXPECT_EQ(no_version.exit_code, 1);
  EXPECT_EQ(no_version.err, "Couldn't open the version file at " + quoted_form((dir / "tvk-version.txt").string()) +
                                " in `setup_gdal`\n");
}

TEST(ProjDataDirectory, VersionFileThatIsNotUtf8StopsStartUp) {
  Scratch scratch;
  const fs::path dir = scratch.path() / "proj";
  fs::create_directory(dir);
  // Neither byte can occur in UTF-8. The failed read ends the start before the comparison, so such
  // a file isn't treated as a foreign marker and nothing is unpacked.
  write_file(dir / "tvk-version.txt", "\xff\xfe");
  const Outcome o = run_probe(scratch.path(), {"--internal", dir.string()});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "Couldn't read the version file at " + quoted_form((dir / "tvk-version.txt").string()) +
                       " in `setup_gdal`\n");
  EXPECT_FALSE(fs::exists(dir / "proj.db"));
}

TEST(ProjDataDirectory, TemporaryDirectoryIsMadeFilledAndDeletedByItsOwner) {
  Scratch scratch;
  // Without --internal a temporary directory is made, and TMPDIR places it inside the scratch
  // directory.
  const Outcome o = run_probe(scratch.path(), {}, {"TMPDIR=" + scratch.path().string()});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.unpacked(), k_archive_entries);
  EXPECT_EQ(o.values().at("exists"), "1");
  const std::string dir = o.values().at("dir");
  EXPECT_THAT(dir, MatchesRegex("\"" + scratch.path().string() + "/tvk-proj-datadir-[A-Za-z0-9]{6}\""));
  EXPECT_EQ(std::string(k_temporary_dir_prefix).size(), 17u);
  // The probe's owner went when the probe ended.
  EXPECT_FALSE(fs::exists(dir.substr(1, dir.size() - 2)));
}

TEST(ProjDataDirectory, FailedStartUpLeavesNoTemporaryDirectory) {
  Scratch scratch;
  // The probes write their output files into the scratch directory itself, so the check for
  // emptiness needs a directory apart from them.
  const fs::path tmp = scratch.path() / "tmp";
  fs::create_directory(tmp);
  // Fails in the GDAL configuration, after the data were unpacked.
  const Outcome late = run_probe(scratch.path(), {"--gdal-data-with-nul"}, {"TMPDIR=" + tmp.string()});
  EXPECT_EQ(late.exit_code, 1);
  EXPECT_EQ(late.err, "path mustn't contain a nul byte\n");
  EXPECT_TRUE(fs::is_empty(tmp));

  const fs::path not_dir = scratch.path() / "a-file";
  write_file(not_dir, "x");
  const Outcome early = run_probe(scratch.path(), {}, {"TMPDIR=" + not_dir.string()});
  EXPECT_EQ(early.exit_code, 1);
  EXPECT_EQ(early.err, "Failed to create temporary target directory for proj data\n");
}

TEST(ProjDataDirectory, TwoStartsAtOnceBothSucceedAndOneUnpacks) {
  Scratch scratch;
  const fs::path dir = scratch.path() / "proj";
  Probe first(scratch.path(), {"--internal", dir.string()});
  Probe second(scratch.path(), {"--internal", dir.string()});
  const Outcome a = first.wait();
  const Outcome b = second.wait();
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(b.exit_code, 0) << b.err;
  // Whichever probe gets the lock second finds the marker current and unpacks nothing: 17 + 0 or 0
  // + 17. The sum alone would also accept a split such as 5 + 12, which the next check rules out.
  EXPECT_EQ(a.unpacked() + b.unpacked(), k_archive_entries);
  EXPECT_TRUE(a.unpacked() == 0 || b.unpacked() == 0);
  EXPECT_EQ(read_file(dir / "tvk-version.txt"), k_build_id);
}

TEST(ProjDataDirectory, StartWaitsWhileAnotherProcessHoldsTheLock) {
  Scratch scratch;
  const fs::path dir = scratch.path() / "proj";
  fs::create_directory(dir);
  // An inherited descriptor would share this open file description, and with it the lock, which
  // would then outlast the close below.
  const int fd =
      ::open((dir / "tvk-version.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);  // not inherited by the probe
  ASSERT_GE(fd, 0);
  // The zeroed fields matter: start 0 with length 0 covers the whole file, and F_OFD_SETLK
  // requires l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);

  Probe probe(scratch.path(), {"--internal", dir.string()});
  // Gives a start that ignored the lock time to unpack or to end, which the two checks below would
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(probe.running());
  EXPECT_FALSE(fs::exists(dir / "proj.db"));
  // The holder finishes as another build would: with its own marker, so the waiter unpacks.
  ASSERT_EQ(::write(fd, "ba9876543210", 12), 12);
  ::close(fd);

  // Closing the descriptor released the lock. The waiting probe now reads the other build's marker
  // and has to unpack everything, as expect_filled demands.
  const Outcome o = probe.wait();
  expect_filled(dir, o);
}

}  // namespace
}  // namespace tvk::gdal
