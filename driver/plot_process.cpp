/*
 * Draws the picture in a child process: the curve goes to Python in a temporary JSON file named on
 * its command line, and what the child prints comes back through a pipe. The order is to find the
 * package, write the file, prepare environment and arguments, start the child, read the pipe to
 * its end and then collect the exit status. A step that fails throws CommandError through refuse,
 * and the temporary file is removed on return and on exception alike. Without GAPLIMIT_PLOT_PYTHON
 * only a refusal is compiled.
 */
#include "driver/plot_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

// Removes the temporary file at the end of the scope.
struct TemporaryFile {
  // Empty means that there is no file to remove.
  std::string path;
  ~TemporaryFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

void write_all(int fd, const std::string& text, const std::string& png_path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is refused as well, since going on without progress could loop for ever. A
    // short write is no error: done advances and the rest follows.
    if (n <= 0)
      refuse(png_path, std::string("cannot write the temporary curve: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}
#endif

}  // namespace

void plot_exclusion_png(const std::string& json, const std::string& png_path) {
#ifndef GAPLIMIT_PLOT_PYTHON
  (void)json;
  refuse(png_path,
         "this gaplimit was built without its Python module (needs python3-dev and "
         "pybind11-dev, not in the sanitizer build)");
#else
  const fs::path folder = package_folder(png_path);

  // The curve as JSON in a file only this user can read.
  const char* tmpdir = std::getenv("TMPDIR");
  // Declared ahead of the file's creation, so that its destructor covers every way out from here
  // on, including the wait for the child that reads the file.
  TemporaryFile curve;
  curve.path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/gaplimit-exclusion-XXXXXX";
  // mkstemp replaces the X's in place, so it needs a writable array that ends in a null character.
  std::vector<char> name(curve.path.begin(), curve.path.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    // path still holds the template and no file was made, so the destructor must have nothing to
    // unlink.
    curve.path.clear();
    refuse(png_path, "cannot create a temporary file in " +
                         std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + ": " + reason);
  }
  curve.path = name.data();
  try {
    write_all(fd, json, png_path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);

  // The environment with the package's folder first on PYTHONPATH.
  const char* old = std::getenv("PYTHONPATH");
  std::vector<std::string> env_text;
  env_text.push_back("PYTHONPATH=" + folder.string() +
                     (old && *old ? ":" + std::string(old) : std::string()));
  for (char** e = environ; *e; ++e) {
    // The inherited entry is left out because its value is already part of the new one; two
    // entries of one name would leave open which counts. The 11 characters compared include the
    // '=', so a variable such as PYTHONPATH2 is kept.
    if (std::strncmp(*e, "PYTHONPATH=", 11) != 0) env_text.emplace_back(*e);
  }
  // The pointers lead into the strings of env_text, which must not change until the child is
  // started. The same holds for args and argv below.
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string python = GAPLIMIT_PLOT_PYTHON;
  std::vector<std::string> args = {python, "-m", "gaplimit.plot_exclusion_cli", curve.path,
                                   png_path};
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Python's standard output and error are read back for the reason of a
  // failure: the table or JSON on our standard output stays clean.
  int pipe_fd[2];
  // Close-on-exec keeps the pipe's own descriptors out of the Python program. The copies that dup2
  // makes as its standard output and error do not carry the flag and stay open.
  if (::pipe2(pipe_fd, O_CLOEXEC) != 0) {
    refuse(png_path, std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's write end has to be closed next as well: while it is open, the read loop below
  // would never see the end of the pipe.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fd[1]);
  // posix_spawn returns the error number itself, so the message is made from spawned and not from
  // errno.
  if (spawned != 0) {
    ::close(pipe_fd[0]);
    refuse(png_path, "cannot run the Python " + python + ": " + std::strerror(spawned));
  }
  std::string said;
  char buf[4096];
  // Read to the end before waiting: a child that prints more than the pipe holds blocks until
  // someone reads, and waiting first would then never finish.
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
  // With the trailing newlines gone, "Traceback ...\nValueError: x" is cut to "ValueError: x".
  // Text of a single line is taken whole, and a child that said nothing is described by its signal
  // or exit status.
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
