// The command frame: Run, dispatch, global options, the command table.
#pragma once

namespace kivo::cli {

// The whole invocation: runs the command named by argv and returns the exit status.
int Main(int argc, char** argv);

}  // namespace kivo::cli
