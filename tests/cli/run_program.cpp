/*
 * Starts a program in a forked child with its standard output and error going to pipes, reads both
 * until they end, then reaps the child and folds its wait status into one number. Exec serves both
 * entry points: in the child it can drop root to user and group 65534, applies unsets before sets,
 * and calls execv, exiting 126 or 127 if a step fails. Drain polls both read ends together, so
 * neither pipe fills up while the other is being read. Wait runs only after draining has finished.
 * Both pipes are close-on-exec, so only the copies made with dup2 reach the program.
 */
#include "tests/cli/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace picvert::testing {

namespace {

[[noreturn]] void Exec(const std::vector<std::string>& args, const ProgramEnv& env) {
  // Supplementary groups and then the group are dropped before the user, because after setuid the
  // process may no longer change them.
  if (env.Unprivileged && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
    _exit(126);
  // Unsets come before sets, so a name given in both lists ends up set.
  for (const auto& name : env.Unset) unsetenv(name.c_str());
  for (const auto& [name, value] : env.Set) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // execv treats argv[0] as the path and does no PATH search; it returns only if it fails.
  execv(argv[0], argv.data());
  _exit(127);
}

// Reads both descriptors to their end; a terminal's end shows as EIO once the child is gone.
void Drain(int outFd, std::string& out, int errFd, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    // Sixty seconds with nothing ready, or a poll error, ends the draining with whatever has been
    // read so far.
    if (poll(fds, 2, 60000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Zero is end of file on a pipe, and any other error (such as the EIO a pseudo-terminal
      // gives) also closes that side; a negative fd makes poll skip it.
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9), for example, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& args, const ProgramEnv& env) {
  int out[2], err[2];
  // If a pipe cannot be made, the result is the default: Status -1 and nothing captured.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    const int in = open(env.StdinPath.empty() ? "/dev/null" : env.StdinPath.c_str(), O_RDONLY);
    dup2(in, STDIN_FILENO);
    if (!env.StdoutPath.empty()) {
      const int out = open(env.StdoutPath.c_str(), O_WRONLY);
      dup2(out, STDOUT_FILENO);
    }
    Exec(args, env);
  }
  // The parent's copies of the write ends must be closed, or the read ends would never reach end
  // of file and Drain would wait until its timeout.
  close(out[1]);
  close(err[1]);
  ProgramResult r;
  Drain(out[0], r.Out, err[0], r.Err);
  close(out[0]);
  close(err[0]);
  r.Status = Wait(pid);
  return r;
}

ProgramResult RunProgramWithTerminal(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  int master = -1;
  // The child gets a new 100 by 30 pseudo-terminal as its standard input, output and error. The
  // next step moves standard output back onto the pipe, so what arrives on the master side is
  // collected as Err.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    Exec(args, {});
  }
  close(out[1]);
  ProgramResult r;
  Drain(out[0], r.Out, master, r.Err);
  close(out[0]);
  close(master);
  r.Status = Wait(pid);
  return r;
}

}  // namespace picvert::testing
