cmake_minimum_required(VERSION 3.25)
# Run at every build (cmake -P): writes OUT, a source file that defines kivo::cli::kBuildCommit as
# the commit the source tree SRC is at, with "-dirty" when tracked files differ from it, or as
# "" outside a git checkout. The file is rewritten only when that text changes, so a build after
# a commit compiles one small file again and nothing else.
set(commit "")
find_program(git_program git)
if(git_program)
  execute_process(COMMAND "${git_program}" -C "${SRC}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE head_result ERROR_QUIET)
  if(head_result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
    execute_process(COMMAND "${git_program}" -C "${SRC}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE status_result ERROR_QUIET)
    if(status_result EQUAL 0 AND NOT changes STREQUAL "")
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${OUT}" CONTENT
     "// Written by cmake/build_commit.cmake at build time.\nnamespace kivo::cli {\nextern const char* const kBuildCommit;\nconst char* const kBuildCommit = \"@commit@\";\n}  // namespace kivo::cli\n"
     @ONLY)
