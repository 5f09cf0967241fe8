#pragma once
// The shim as a server of its own starts: `bogo_shim -serve NAME READY`
// listens on the abstract socket NAME, creates the file READY once it
// listens, and for each front that connects forks a child that runs
// `run` on the front's arguments, in its folder, on its streams. The runner
// starts a shim per test; a fork of an already initialised process costs a
// fraction of a sanitized program's start. Ends when its parent does.
namespace bogo {

using ShimMain = int (*)(int argc, char** argv);

int ServeShims(const char* name, const char* readyFile, ShimMain run);

}  // namespace bogo
