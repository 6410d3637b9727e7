// The bash and zsh completions offer exactly the options of each mode: those of `quorvane`,
// of `quorvane render` and of `quorvane-settings`, as their help lists them, and together
// every option of the table. An option added to the program fails here until both know it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "hosts/common/Options.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

using Names = std::set<std::string>;

std::string readSourceFile(const std::string& path) {
  std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Standard output of a shell command; the exit status must be 0.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return out;
}

Names optionsIn(const std::string& text) {
  Names names;
  const std::regex option("(^|[\\s'(!])(--?[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[2].str());
  }
  return names;
}

// The options a help text lists in its rows (a row starts with two spaces and a dash).
Names helpRows(const std::string& help) {
  Names names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  -")) continue;
    const std::size_t end = line.find("   ", 2);
    const Names row = optionsIn(line.substr(0, end));
    names.insert(row.begin(), row.end());
  }
  return names;
}

std::string helpOf(std::initializer_list<std::string_view> args) {
  const ParseResult r = parseOptions(std::span<const std::string_view>(args.begin(), args.size()));
  EXPECT_EQ(r.kind, ParseResult::Kind::Help);
  return r.text;
}

// The words of a bash variable `_quorvane_NAME_options='...'`.
Names bashList(const std::string& script, const std::string& name) {
  const std::regex list("_quorvane_" + name + "_options='([^']*)'");
  std::smatch match;
  if (!std::regex_search(script, match, list)) return {};
  return optionsIn(match[1].str());
}

// The option names of a zsh array `NAME_options=( ... )`, one spec a line: '--name[...]...'.
Names zshList(const std::string& script, const std::string& name) {
  const std::size_t start = script.find("\n" + name + "_options=(");
  if (start == std::string::npos) return {};
  std::istringstream lines(script.substr(start, script.find("\n)", start) - start));
  const std::regex spec("^\\s*'!?(--?[a-z][a-z-]*)");
  Names names;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, spec)) names.insert(match[1].str());
  }
  return names;
}

Names join(std::initializer_list<Names> sets) {
  Names all;
  for (const Names& s : sets) all.insert(s.begin(), s.end());
  return all;
}

struct Modes {
  Names saver, render, common, ignored, settings;
};

Modes expectedModes() {
  const Names saverHelp = helpRows(helpOf({"--help"}));
  const Names renderHelp = helpRows(helpOf({"render", "--help"}));
  Modes m;
  for (const OptionName& o : optionNames()) {
    const std::string name = (o.ignored ? "-" : "--") + std::string(o.name);
    if (o.ignored) {
      m.ignored.insert(name);
    } else if (saverHelp.count(name) && renderHelp.count(name)) {
      m.common.insert(name);
    } else if (renderHelp.count(name)) {
      m.render.insert(name);
    } else {
      m.saver.insert(name);
    }
  }
  m.common.insert("-h");
  // -background C, as XScreenSaver passes it, is taken by --background's row.
  m.ignored.erase("-background");
  m.settings = helpRows(commandOutput(QUORVANE_SETTINGS_BINARY " --help"));
  m.settings.insert("--display");  // GTK's own, which its help names in a sentence
  return m;
}

TEST(CompletionsTest, BashAndZshOfferTheOptionsOfEachMode) {
  const Modes expected = expectedModes();
  ASSERT_TRUE(expected.render.count("--output"));
  ASSERT_TRUE(expected.saver.count("--root"));
  ASSERT_TRUE(expected.settings.count("--show-options"));
  const std::string bash = readSourceFile("resources/completions/quorvane.bash");
  const std::string zsh = readSourceFile("resources/completions/_quorvane");
  ASSERT_FALSE(bash.empty());
  ASSERT_FALSE(zsh.empty());
  for (const auto& [name, names] :
       std::vector<std::pair<std::string, Names>>{{"saver", expected.saver},
                                                  {"render", expected.render},
                                                  {"common", expected.common},
                                                  {"ignored", expected.ignored},
                                                  {"settings", expected.settings}}) {
    EXPECT_EQ(bashList(bash, name), names) << name << " in quorvane.bash";
    EXPECT_EQ(zshList(zsh, name), names) << name << " in _quorvane";
  }
  // Together they are the whole table.
  Names table;
  for (const OptionName& o : optionNames()) {
    table.insert((o.ignored ? "-" : "--") + std::string(o.name));
  }
  table.erase("-background");
  table.insert("-h");
  EXPECT_EQ(join({expected.saver, expected.render, expected.common, expected.ignored}), table);
}

// What bash offers at a few points of a command line, as a user pressing Tab sees it.
TEST(CompletionsTest, BashCompletesOptionsAndValuesByMode) {
  struct Case {
    std::string words;  // the last word is the one being completed
    std::string offered;
  };
  const Case cases[] = {
      {"quorvane ''", "activate deactivate render"},
      {"quorvane activate ''", ""},
      {"quorvane --l", "--lock-after --lock-before-sleep --lock-command"},
      {"quorvane --f", "--fade --fps --full-repaint --fullscreen"},
      {"quorvane --s", "--scale --seed"},  // no --size: that is render's
      {"quorvane render --s", "--scale --seed --size"},
      {"quorvane render --fps --r", ""},
      {"quorvane -o --animation-type s", "slide-right slide-up"},
      {"quorvane --color-scheme = tr", "triadic"},
      {"quorvane render --bar-count ''", ""},
      {"quorvane-settings --s", "--scale --screenshot --show-options"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string script =
        "source '" QUORVANE_SOURCE_DIR
        "/resources/completions/quorvane.bash'; "
        "COMP_WORDS=(" +
        c.words +
        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        "if [[ ${COMP_WORDS[0]} == quorvane-settings ]]; then _quorvane_settings; "
        "else _quorvane; fi; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '";
    std::string out =
        commandOutput("bash -c '" + std::regex_replace(script, std::regex("'"), "'\\''") + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out, c.offered);
  }
}

TEST(CompletionsTest, TheZshFunctionParses) {
  QUORVANE_REQUIRE(system("command -v zsh >/dev/null") == 0, "zsh is not installed");
  commandOutput("zsh -n '" QUORVANE_SOURCE_DIR "/resources/completions/_quorvane'");
}

}  // namespace
}  // namespace quorvane
