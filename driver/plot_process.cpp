#include "driver/plot_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/shard_limits.h"
#include "driver/subcommand.h"

extern char** environ;

namespace gaplimit::driver {
namespace {

namespace fs = std::filesystem;

// The noreturn mark lets a function with a result end on this call, as package_folder does.
[[noreturn]] void refuse(const std::string& png_path, const std::string& reason) {
  throw CommandError("--plot " + png_path + ": " + reason);
}

#ifdef GAPLIMIT_PLOT_PYTHON
// The folder that holds the package gaplimit: the installed one beside this
// program (<prefix>/bin/gaplimit and <prefix>/lib/python3.N/dist-packages),
// else the build tree's.
fs::path package_folder(const std::string& png_path) {
  const fs::path module = fs::path("gaplimit") / "plot_exclusion_cli.py";
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  std::vector<fs::path> tried;
  // Two steps up from the program: /usr/bin/gaplimit gives /usr, to which the install folder is
  // joined. If the link cannot be read, only the build folder is tried.
  if (!ec) tried.push_back(program.parent_path().parent_path() / GAPLIMIT_PLOT_INSTALL_DIR);
  tried.emplace_back(GAPLIMIT_PLOT_BUILD_DIR);
  for (const fs::path& dir : tried) {
    // With the error code, a folder that is missing or unreadable counts as not found and does not
    // throw.
    if (fs::is_regular_file(dir / module, ec)) return dir;
  }
  std::string looked;
  for (const fs::path& dir : tried) looked += (looked.empty() ? "" : ", ") + dir.string();
  refuse(png_path, "the Python package gaplimit is not found (looked in " + looked + ")");
}

void write_all(int fd, const std::string& text, const std::string& png_path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      refuse(png_path, std::string("cannot write the temporary curve: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

// Closes the descriptor at the end of the scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The descriptor the curve's JSON reaches the interpreter on, as /dev/fd/3.
constexpr int kCurveFd = 3;
#endif

#ifdef GAPLIMIT_PLOT_PYTHON
// The path's suffix in lower case, without its dot ("" for none).
std::string suffix_of(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}
#endif

}  // namespace

void check_plot_path(const std::string& png_path) {
#ifndef GAPLIMIT_PLOT_PYTHON
  refuse(png_path,
         "this gaplimit was built without its Python module (needs python3-dev and "
         "pybind11-dev, not in the sanitizer build)");
#else
  if (png_path == "-") {
    refuse(png_path,
           "a picture goes to a file, not to standard output; give a file name such "
           "as exclusion.png");
  }
  std::error_code ec;
  if (png_path.empty() || png_path.back() == '/' || fs::is_directory(png_path, ec)) {
    refuse(png_path, "is a folder; give the name of the file to write in it, such as " +
                         (fs::path(png_path) / "exclusion.png").string());
  }
  const std::string ext = suffix_of(png_path);
  if (!ext.empty() &&
      std::find(kPlotFormats.begin(), kPlotFormats.end(), ext) == kPlotFormats.end()) {
    std::string formats;
    for (const char* f : kPlotFormats) formats += (formats.empty() ? "" : ", ") + std::string(f);
    refuse(png_path, "cannot draw a ." + ext + " file; the formats are " + formats +
                         ", chosen by the file's suffix (none: png)");
  }
  // A device, a folder where no file can be made: refused now, not after
  // every pseudo-experiment.
  check_writable(png_path, "--plot");
  (void)package_folder(png_path);
#endif
}

void plot_exclusion_png(const std::string& json, const std::string& png_path) {
#ifndef GAPLIMIT_PLOT_PYTHON
  (void)json;
  refuse(png_path,
         "this gaplimit was built without its Python module (needs python3-dev and "
         "pybind11-dev, not in the sanitizer build)");
#else
  const fs::path folder = package_folder(png_path);

  // The curve as JSON in a file that has no name: nothing is left behind,
  // whatever ends this program. The interpreter reads it as /dev/fd/3.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
  std::string name = dir + "/gaplimit-exclusion-XXXXXX";
  Descriptor curve{::mkostemp(name.data(), O_CLOEXEC)};
  if (curve.fd < 0) {
    refuse(png_path, "cannot create a temporary file in " + dir + ": " + std::strerror(errno));
  }
  ::unlink(name.c_str());
  write_all(curve.fd, json, png_path);
  if (::lseek(curve.fd, 0, SEEK_SET) != 0) {
    refuse(png_path, std::string("cannot read back the temporary curve: ") + std::strerror(errno));
  }

  // The environment with the package's folder first on PYTHONPATH.
  const char* old = std::getenv("PYTHONPATH");
  std::vector<std::string> env_text;
  env_text.push_back("PYTHONPATH=" + folder.string() +
                     (old && *old ? ":" + std::string(old) : std::string()));
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "PYTHONPATH=", 11) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string python = GAPLIMIT_PLOT_PYTHON;
  std::vector<std::string> args = {python, "-m", "gaplimit.plot_exclusion_cli",
                                   "/dev/fd/" + std::to_string(kCurveFd), png_path};
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Python's standard output and error are read back for the reason of a
  // failure: the table or JSON on our standard output stays clean.
  int pipe_fd[2];
  if (::pipe2(pipe_fd, O_CLOEXEC) != 0) {
    refuse(png_path, std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only calls safe after fork until exec. It ends with this
    // program (TERM when it dies, however), so that no orphan writes the
    // picture; the interpreter then removes what it began.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(pipe_fd[1], STDOUT_FILENO) < 0 ||
        ::dup2(pipe_fd[1], STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    if (curve.fd == kCurveFd ? ::fcntl(kCurveFd, F_SETFD, 0) != 0
                             : ::dup2(curve.fd, kCurveFd) < 0) {
      ::_exit(127);
    }
    ::execve(python.c_str(), argv.data(), envp.data());
    const char failed[] = "cannot run the Python interpreter\n";
    [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, failed, sizeof failed - 1);
    ::_exit(127);
  }
  const int fork_error = errno;
  if (null_fd >= 0) ::close(null_fd);
  ::close(pipe_fd[1]);
  if (pid < 0) {
    ::close(pipe_fd[0]);
    refuse(png_path, "cannot run the Python " + python + ": " + std::strerror(fork_error));
  }
  std::string said;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  // The last line Python wrote: its one-line reason, or a traceback's last.
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  const std::size_t cut = said.rfind('\n');
  std::string reason = cut == std::string::npos ? said : said.substr(cut + 1);
  if (reason.empty()) {
    reason = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                 : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  refuse(png_path, python + " -m gaplimit.plot_exclusion_cli failed: " + reason);
#endif
}

}  // namespace gaplimit::driver
