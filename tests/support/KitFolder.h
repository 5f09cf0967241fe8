#pragma once
// Fixture folders made once by a shell script for all the test programs: a
// lock keeps parallel tests from making one twice, and a copy of the script
// in the folder tells whether it is current.
#include <filesystem>
#include <string>
#include <system_error>

#include "TestText.h"

namespace testsupport {

// True when the folder's copy of the script is the script and not older
// than `newerThan`: a made folder, whose copy is written last.
inline bool KitFolderCurrent(const std::string& dir, const std::string& script, const std::string& newerThan) {
  const std::string copy = dir + "/.script";
  std::error_code missing;
  const auto made = std::filesystem::last_write_time(copy, missing);
  if (missing || ReadFileText(copy) != ReadFileText(script)) return false;
  if (newerThan.empty()) return true;
  const auto input = std::filesystem::last_write_time(newerThan, missing);
  return !missing && input <= made;
}

// Runs `sh script inputs dir` under the folder's lock when the folder is
// missing, was made by another script, or is older than `newerThan` (a file
// path, when given). Returns the folder, or empty when the script fails.
inline std::string MakeKitFolder(const std::string& dir, const std::string& script, const std::string& inputs = "",
                                 const std::string& newerThan = "") {
  // Most calls find the folder made: they need no shell, lock or cmp.
  if (KitFolderCurrent(dir, script, newerThan)) return dir;
  // The lock and the log sit beside the folder, in a parent folder that
  // the build may not have made.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ignored);
  std::string stale = "! cmp -s \"" + script + "\" \"" + dir + "/.script\"";
  if (!newerThan.empty()) stale += " || [ \"" + newerThan + "\" -nt \"" + dir + "/.script\" ]";
  const std::string args = inputs.empty() ? std::string() : "\"" + inputs + "\" ";
  const std::string command = "flock '" + dir + ".lock' sh -c '"
                              "if " + stale + "; then "
                              "rm -rf \"" + dir + "\" && sh \"" + script + "\" " + args + "\"" + dir + "\" >\"" + dir +
                              ".log\" 2>&1 && cp \"" + script + "\" \"" + dir + "/.script\"; fi' && test -f '" + dir +
                              "/.script'";
  bool ok = false;
  RunCommand(command, ok);
  return ok ? dir : std::string();
}

// Runs a command in a fixture folder and returns its output.
inline std::string RunInFolder(const std::string& dir, const std::string& command, bool& ok) {
  return RunCommand("cd '" + dir + "' && " + command + " 2>/dev/null", ok);
}

}  // namespace testsupport
