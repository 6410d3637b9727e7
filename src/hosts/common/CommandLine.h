// The option tables of the programs (`quorvane`, `quorvane render`, `quorvane-settings`) and the
// one reading of a command line they share: every option with one dash or two, its value as
// `--opt value` or `--opt=value`, and a help that lists each row of a table in two columns.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

enum class Value { None, Required, Optional };
// What an option asks for instead of a run.
enum class Stop { None, Help, Version };

template <class State>
struct Row;

// One option met on the command line, for its row's handler.
template <class State>
struct Call {
  State& state;
  const Row<State>& row;
  std::optional<std::string_view> value;  // unset only for an Optional value not given
  std::string error;                      // set by a handler that rejects its value
  Stop stop = Stop::None;

  // The one-line error of a handler, after its option's name: "--frames: reason".
  void reject(std::string_view reason) {
    error = "--" + std::string(row.name) + ": " + std::string(reason);
  }
  void badValue(std::string_view expected) {
    reject("'" + std::string(value.value_or("")) + "' is not " + std::string(expected));
  }
};

template <class State>
struct Row {
  std::string_view name;       // without dashes
  std::string_view valueName;  // shown in the help; empty for a flag
  int group;                   // the table's own sections (help sections, modes)
  std::string_view help;
  void (*apply)(Call<State>&);
  Value value = valueName.empty() ? Value::None : Value::Required;
  std::string_view alias = {};
};

// "--name VALUE, -alias": a row as the help shows it.
template <class State>
std::string label(const Row<State>& row) {
  std::string text = "--" + std::string(row.name);
  if (!row.valueName.empty()) text += " " + std::string(row.valueName);
  if (!row.alias.empty()) text += ", -" + std::string(row.alias);
  return text;
}

// One line of a help: the label in one column, the text wrapped at `width` beside it.
void appendHelpRow(std::string& out, std::string label, std::string_view help,
                   std::size_t width = 96);

struct Outcome {
  Stop stop = Stop::None;
  std::string error;  // one line, without the program's name; empty when the line was read
};

// How a program reads what its table does not: `help` names the help that lists the options
// ("quorvane render --help"), for the hints of the errors.
template <class State>
struct Reading {
  std::string_view help;
  // An error for a row this command line does not take, or empty.
  std::function<std::string(const Row<State>&)> refuse = {};
  // An error for an argument that is not an option (at `index`), or empty for the usual one.
  std::function<std::string(std::string_view argument, std::size_t index)> positional = {};
};

// Reads every argument through the table, stopping at the first error or at help and version.
template <class State>
Outcome read(std::span<const std::string_view> args, const std::vector<Row<State>>& table,
             State& state, const Reading<State>& reading) {
  Outcome outcome;
  const std::string hint = " (see " + std::string(reading.help) + ")";
  for (std::size_t i = 0; i < args.size(); i++) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") {
      if (reading.positional) outcome.error = reading.positional(arg, i);
      if (outcome.error.empty()) {
        outcome.error = "unexpected argument '" + std::string(arg) + "'" + hint;
      }
      return outcome;
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string_view> inlineValue;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const auto row = std::find_if(table.begin(), table.end(), [&](const Row<State>& r) {
      return r.name == name || (!r.alias.empty() && r.alias == name);
    });
    if (row == table.end()) {
      outcome.error = "unknown option '" + std::string(arg) + "'" + hint;
      return outcome;
    }
    if (reading.refuse) {
      outcome.error = reading.refuse(*row);
      if (!outcome.error.empty()) return outcome;
    }
    const std::string option = "--" + std::string(row->name);
    Call<State> call{state, *row, std::nullopt, {}};
    if (row->value == Value::None) {
      if (inlineValue) {
        outcome.error = option + " takes no value";
        return outcome;
      }
    } else if (inlineValue) {
      call.value = inlineValue;
    } else if (i + 1 < args.size() &&
               (row->value == Value::Required || args[i + 1].substr(0, 1) != "-")) {
      call.value = args[++i];
    } else if (row->value == Value::Required) {
      outcome.error = option + " needs a value";
      return outcome;
    }
    if (row->apply) row->apply(call);
    if (!call.error.empty()) {
      outcome.error = std::move(call.error);
      return outcome;
    }
    if (call.stop != Stop::None) {
      outcome.stop = call.stop;
      return outcome;
    }
  }
  return outcome;
}

}  // namespace quorvane::cli
