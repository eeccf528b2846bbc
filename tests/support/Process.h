#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tunorra::test {

// This process's environment with some variables replaced (a value) or removed (nullopt), as "NAME=value".
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::optional<std::string>>& changes);

// Starts `argv` (argv[0] looked up on PATH) with `env`, standard input from /dev/null and both outputs appended
// to `outputFile`. Returns the process id, or -1 when it could not be started.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& outputFile);

// Ends a child of this process by its id: SIGTERM, then SIGKILL when it has not gone after `graceMs`; reaps it.
// Returns its wait status, or -1 when it was no child.
int StopProcess(pid_t pid, int graceMs = 5000);

// Whether the child has ended (it is reaped then).
bool ProcessEnded(pid_t pid);

struct rRunResult {
  int Status = -1;  // the exit status, or -1 when it did not exit normally
  std::string Out;  // standard output
  std::string Err;  // standard error
};

// Runs `argv` with `env` to its end, with standard input from /dev/null. A process still running after
// `timeoutMs` is killed (the result's Status is then -1).
rRunResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutMs = 60000);

// Writes a sine tone of `seconds` as an MP3 (sox). Fails the calling test when sox does.
void MakeMp3(const std::string& path, int seconds = 3);

// Whether a live process `pid` exists (any parent).
bool ProcessAlive(pid_t pid);

// A loopback TCP port nobody listens on now, 0 when none could be had. Another process may take it before the
// caller binds it: a caller that launches a server on it looks for that and tries another.
unsigned FreePort();

}  // namespace tunorra::test
