/*
 * Runs parameter strings as statements one after another. classify_statement sorts each into a
 * declaration or an expression and collects the names it declares or assigns. run_statement checks
 * declared names, then declares, releases, or makes assigned names that do not exist yet private
 * before evaluating. While the list runs, an error action puts the procedure name, its call line
 * and the current statement into the error's cargo and hands the error on; ERRORHANDLERN10 exposes
 * that action to the language.
 */
#include "common/procn10.h"

#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/ui/text.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

std::string trim(std::string_view s) { return std::string(ui::trim(s, " \t")); }

// The word must have at least three letters and be no longer than the keyword: "PRIV" and "priv"
// abbreviate PRIVATE, "PR" and "PRIVATES" do not.
bool abbreviates(const std::string& word, const char* keyword) {
  std::string k = keyword;
  return word.size() >= 3 && word.size() <= k.size() &&
         rtl::cp866::upper(word) == k.substr(0, word.size());
}

std::vector<std::string> name_list(const std::string& rest) {
  std::vector<std::string> names;
  for (const std::string& part : ui::split(rest, ',')) {
    std::string n = trim(part);
    if (!n.empty()) names.push_back(n);
  }
  return names;
}

// Only ASCII letters, digits and underscore are allowed, with no leading digit, so a Cyrillic name
// fails.
bool is_name(const std::string& n) {
  auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (n.empty() || !start(n[0])) return false;
  for (char c : n) {
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A declaration whose list holds something other than names ("PRIV := 5",
// "PUBLIC x := 1") would create variables no expression can name and drop the
// rest of the statement without a word: it is a syntax error of the statement
// instead, which the user may skip.
bool names_valid(Runtime& rt, const Statement& st) {
  // Stops at the first bad name, so a statement raises one error at most and is dropped whole.
  for (const auto& n : st.names) {
    if (is_name(n)) continue;
    eval::ErrorObject e;
    e.gen_code = eval::kErrSyntax;
    e.sub_code = 1449;
    e.description = "Syntax error";
    e.operation = "PROCN10";
    e.args = std::vector<Value>{Value::string(n)};
    e.can_default = true;
    rt.raise(e);
    return false;
  }
  return true;
}

}  // namespace

Statement classify_statement(const std::string& raw) {
  Statement st;
  std::string text = trim(raw);
  // A statement without a blank or tab can only be an expression.
  size_t blank = text.find_first_of(" \t");
  if (blank != std::string::npos) {
    std::string word = text.substr(0, blank);
    Statement::Kind kind = Statement::Kind::Expression;
    if (abbreviates(word, "PRIVATE")) kind = Statement::Kind::Private;
    if (abbreviates(word, "PUBLIC")) kind = Statement::Kind::Public;
    if (abbreviates(word, "RELEASE")) kind = Statement::Kind::Release;
    if (kind != Statement::Kind::Expression) {
      st.kind = kind;
      st.names = name_list(text.substr(blank + 1));
      return st;
    }
  }
  // Each ":=" contributes the name just before it: "a := b := 1" gives a, then b, while in "arr[1]
  // := 2" the part after '[' is "1]", which is rejected.
  for (size_t p = text.find(":="); p != std::string::npos; p = text.find(":=", p + 2)) {
    std::string before = trim(text.substr(0, p));
    size_t cut = before.find_last_of("|[(, ");
    std::string name = cut == std::string::npos ? before : before.substr(cut + 1);
    if (name.empty() || name.find_first_of(">]\"") != std::string::npos) continue;
    st.names.push_back(name);
  }
  return st;
}

eval::Answer errorhandlern10(Runtime& rt, eval::ErrorObject& e, const eval::ErrorHandler& previous,
                             const std::string& statement) {
  std::string name = "PROCN10";
  int line = 0;
  // The innermost call named PROCN10 supplies the line; it stays 0 when none is on the call stack.
  for (auto it = rt.calls().rbegin(); it != rt.calls().rend(); ++it) {
    if (it->name == name) {
      line = it->line;
      break;
    }
  }
  e.cargo = {Value::string(name), Value::integer(line), Value::string(statement)};
  // With no previous action, the error breaks out as a value.
  if (!previous) throw eval::Break{eval::error_value(e)};
  return previous(rt, e);
}

namespace {

void run_statement(Step& step, const std::string& text) {
  Runtime& rt = step.rt();
  eval::Memvars& mv = rt.memvars();
  Statement st = classify_statement(text);
  if (st.kind != Statement::Kind::Expression && !names_valid(rt, st)) return;
  switch (st.kind) {
    case Statement::Kind::Private:
      for (const auto& n : st.names) mv.declare_private(n);
      break;
    case Statement::Kind::Public:
      for (const auto& n : st.names) mv.declare_public(n);
      break;
    case Statement::Kind::Release:
      for (const auto& n : st.names) mv.release(n);
      break;
    case Statement::Kind::Expression:
      for (const auto& n : st.names) {
        // Assigned names not yet visible are declared private first, so the variable exists before
        // evaluation.
        if (!mv.exists(n)) mv.declare_private(n);
      }
      if (!trim(text).empty()) eval::evaluate(rt, text);
      break;
  }
}

}  // namespace

void procn10(Step& step) {
  std::string current;
  ErrorAction action(
      step.rt(), [&current](Runtime& r, eval::ErrorObject& e, const eval::ErrorHandler& previous) {
        return errorhandlern10(r, e, previous, current);
      });
  step.jump();
  // A break stops the remaining statements; an abort goes on to the restart.
  until_break([&] {
    for (size_t i = 2; i <= step.count(); ++i) {
      // The error action reads current by reference, so it must be set before the statement runs.
      current = step.param(i);
      step.set_line(static_cast<int>(i));
      run_statement(step, current);
    }
  });
}

namespace {

// ERRORHANDLERN10(error, previous, statement) for the description: the
// previous action is a block of the language here.
Value errorhandlern10_fn(Runtime& rt, Args args) {
  eval::ErrorObject* e = eval::error_of(args[0]);
  if (!e) return Value::logical(false);
  Value prev = args[1];
  eval::ErrorHandler h;
  // With a block as the previous action, logical true asks for a retry, false for the fallback,
  // and any other value replaces the failed result; otherwise the current error action is used.
  if (prev.is_block()) {
    h = [prev](Runtime& r, eval::ErrorObject& err) {
      Value v = eval::call_block(r, prev, {eval::error_value(err)});
      if (v.is_logical()) return v.as_logical() ? eval::Answer::retry() : eval::Answer::fallback();
      return eval::Answer::substitute(v);
    };
  } else {
    h = rt.error_handler();
  }
  eval::Answer a = errorhandlern10(rt, *e, h, text_of(args[2]));
  // A substitute value is returned as is; otherwise true means retry and false anything else.
  if (a.is_substitute()) return a.value;
  return Value::logical(a.is_retry());
}

}  // namespace

void register_procn10(eval::Registry& reg) {
  reg.function("ERRORHANDLERN10", errorhandlern10_fn);  // its error action
}

}  // namespace kvel::common
