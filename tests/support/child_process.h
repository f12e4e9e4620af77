#pragma once
// Programs started as child processes with their output thrown away, for the
// tests that run several at once.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace gaplimit::testing {

// Starts args[0] with args, standard output and error to /dev/null, without
// waiting; -1 when it cannot be started.
inline pid_t start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for a started program: its exit status, or -1 when it did not exit.
inline int finish(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command, standard output and error together: what it printed,
// and its exit status in status (-1 when it did not exit).
inline std::string output_of(const std::string& command, int& status) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                    ("gaplimit-output-" + std::to_string(::getpid()) + ".txt");
  const int raw = std::system((command + " >" + out.string() + " 2>&1").c_str());
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::filesystem::remove(out);
  return text.str();
}

}  // namespace gaplimit::testing
