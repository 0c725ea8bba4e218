// Metric variables: thread-safe values with a process-wide registry of
// exposed names.
//
// A variable is unexposed until expose()/expose_as(); exposing under a name
// that a live variable already holds fails (logged) and leaves the variable
// unexposed. Destroying a variable hides it. dump_exposed() visits exposed
// variables in ascending byte order of name.

#ifndef YELVO_RPC_VARS_VARIABLE_H_
#define YELVO_RPC_VARS_VARIABLE_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace yrpc::vars {

// Receives (name, value text) pairs from dump_exposed. Returning false stops
// the dump.
class Dumper {
 public:
  virtual ~Dumper() = default;
  virtual bool dump(const std::string& name, std::string_view description) = 0;
};

struct DumpOptions {
  // Strings are written in double quotes.
  bool quote_string = true;
  // Patterns separated by ',' or ';' with '*' (any run) and '?' (one
  // character). Empty white list: every name.
  std::string white_wildcards;
  std::string black_wildcards;
};

class Variable {
 public:
  Variable() = default;
  virtual ~Variable();
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

  // Writes the value: integers in decimal, strings (quoted when asked).
  virtual void describe(std::ostream& os, bool quote_string) const = 0;
  std::string get_description() const;

  // Exposes under name (normalised, see to_underscored_name). An exposed
  // variable is hidden first. Returns 0, or -1 on an empty or taken name.
  int expose(std::string_view name);
  // Exposes under prefix + "_" + name (no "_" added when prefix ends with
  // one), normalised.
  int expose_as(std::string_view prefix, std::string_view name);
  // Returns true when the variable was exposed.
  bool hide();
  bool is_exposed() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

  // Visits the exposed variables selected by options (null: all) in
  // ascending byte order of name. Returns the number dumped.
  static int dump_exposed(Dumper* dumper, const DumpOptions* options);
  static void list_exposed(std::vector<std::string>* names);
  static size_t count_exposed();
  // Writes the value of the variable exposed as name; -1 when none.
  static int describe_exposed(const std::string& name, std::ostream& os, bool quote_string = false);

 private:
  std::string name_;
};

// Lower-case underscored form of a name: an upper-case letter becomes
// lower-case, preceded by '_' unless it is first, follows another upper-case
// letter or the text already ends with '_'; letters and digits are kept; any
// other character becomes '_' unless the text is empty or ends with '_'.
std::string to_underscored_name(std::string_view name);

// True when name matches one of the patterns (see DumpOptions).
bool MatchWildcards(std::string_view patterns, std::string_view name);

}  // namespace yrpc::vars

#endif  // YELVO_RPC_VARS_VARIABLE_H_
