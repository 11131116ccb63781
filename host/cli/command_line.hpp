// The programs' command lines, read one way: a table of options, each
// "--name VALUE" or "--name=VALUE" (a switch takes none), "-h" for --help,
// "--" ending the options, and every other word (including "-" for stdin)
// an operand.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorda::cli {

// One option. `value` names its argument (null for a switch); `apply`
// takes it and returns what is wrong with it, or "".
template <class Options>
struct Option {
  const char* name;
  const char* value;
  const char* help;
  std::function<std::string(Options&, const std::string&)> apply;
};

// Applies argv[1..argc) to `o`; operand(word) takes each operand. Returns ""
// or the first thing wrong, as the message to print.
template <class Options>
std::string parse_command_line(int argc, char** argv, const std::vector<Option<Options>>& table, Options& o,
                               const std::function<std::string(const std::string&)>& operand) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      if (const std::string problem = operand(arg); !problem.empty()) return problem;
      continue;
    }
    if (arg == "-h") arg = "--help";
    std::string value;
    const size_t eq = arg.find('=');
    const bool inline_value = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
    if (inline_value) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const Option<Options>* option = nullptr;
    for (const Option<Options>& candidate : table)
      if (arg == candidate.name) option = &candidate;
    if (!option) return "unknown option " + arg;
    if (!option->value && inline_value) return "option " + arg + " takes no value";
    if (option->value && !inline_value) {
      if (i + 1 >= argc) return "option " + arg + " needs a value";
      value = argv[++i];
    }
    if (const std::string problem = option->apply(o, value); !problem.empty()) return problem;
  }
  return "";
}

}  // namespace vorda::cli
