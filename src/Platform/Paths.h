#pragma once

#include <string>

namespace plovex {

// A path as people read it (journal, result box, standard error, the
// command line's answers): the core keeps "/" between the parts on every
// system; on Windows people expect "\\", as Explorer and cmd show it.
std::string DisplayPath(const std::string& path);

// Directory of the running executable, with a trailing "/".
std::string ExecutableDir();

// The running executable's name without folder and extension ("plovex-cli").
std::string ExecutableName();

// The file name of a program of this system, given its bare name:
// "plovex" here, "plovex.exe" on Windows.
std::string ExecutableFileName(const std::string& name);

// Directory holding SMS.json, sms.txt and smsLog.txt: the executable's
// directory unless a front end (the start-up rule, plovex-cli --dir, tests)
// chose another.
std::string ProgramDir();
void SetProgramDir(const std::string& dir);

// Where the start-up rule found the program folder.
enum class TProgramDirSource {
  Environment, // PLOVEX_DIR
  StartPath,   // the folder of the path the program was started by
  DataHome,    // started by its bare name through PATH: $XDG_DATA_HOME/plovex
  WorkingDir,  // a command typed by its bare name: the folder it was typed in
  Executable,  // no usable start path: the executable's own folder
};

// What a start by the bare name means: the desktop's start of plovex has no
// folder of its own (the data-home folder), a command typed in a terminal
// works where it is typed.
enum class TBareStart { DataHome, WorkingDir };

struct TProgramDirChoice {
  std::string dir; // with a trailing "/"
  TProgramDirSource source = TProgramDirSource::Executable;
};

// The program folder rule, from the first word of the command line as given
// (argv[0]): PLOVEX_DIR when set; else the folder of that path, made absolute
// against the current directory and with symbolic links left as they are, so
// a shop folder holding a link to the installed program is that shop's
// folder; a bare name (found through PATH, as a desktop entry starts it)
// gives $XDG_DATA_HOME/plovex (~/.local/share/plovex); on Windows, which has
// no such folder, it gives the executable's folder, where a shop installs
// the program. A path that names no file gives the executable's folder.
// argv0 is UTF-8. With TBareStart::WorkingDir a bare name gives the current
// directory instead, on every system. Decides only; touches nothing.
TProgramDirChoice ChooseProgramDir(const char* argv0, TBareStart bare = TBareStart::DataHome);

// Applies the rule for a program just started: the data-home folder is
// created (mode 0700) and becomes the current directory, since nothing else
// gives a bare start a folder of its own; then it is the program folder.
// Returns a problem to tell the person, or an empty text.
std::string UseStartedProgramDir(const char* argv0, TProgramDirChoice* chosen = nullptr,
                                 TBareStart bare = TBareStart::DataHome);

} // namespace plovex
