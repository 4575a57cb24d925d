// The frame every generic procedure runs on: the move it leaves with
// (Transition), the step context that hands it its parameter strings, reads
// its fields and colours and sets the way out (Step), the guard of its own
// error action (ErrorAction) and what a break out of its work means to it
// (BreakKind). How to write a procedure on it: doc/procedures.md.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eval/error.h"
#include "platform/eval/memvars.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"
#include "platform/screen/cell.h"

namespace kvel::common {

// A move of the procedure stack, written as the 7-character transition spec
// "DCCCNNN": transition code D (0 return, 2 call, any other replace),
// procedure code CCC, entry number NNN (leading zeros or blanks).
struct Transition {
  long code = 0;
  std::string proc;
  long entry = 0;

  // Numbers are read as a decimal text converts: leading blanks, then digits
  // up to the first other character; none is 0. Characters from 8 on are the
  // procedure's own options and are not read.
  static Transition parse(std::string_view spec);
  // A start record "CCCNNN" (a spec without its digit) as a replace.
  static Transition start_record(std::string_view record);
  // The spec: the code's last digit, the procedure code cut or padded to 3,
  // the entry right-aligned in 3 characters.
  std::string format() const;
  friend bool operator==(const Transition&, const Transition&) = default;
};

// Sets PRSTK, SMP[1] and SMP[2] from the move.
void apply(eval::Runtime& rt, const Transition& t);

// Parameter-string fields. A field that begins with "&" is an expression:
// every "&" removed, the rest evaluated (errors go to the error handler).
eval::Value field_value(eval::Runtime& rt, std::string_view field);
// The same as a text ("" for a value that is no text).
std::string field_text(eval::Runtime& rt, std::string_view field);
// A number field: after leading blanks, digits are read as a number; any
// other field is evaluated ("&" removed); blank, or a value that is no
// number, gives `fallback`.
long field_number(eval::Runtime& rt, std::string_view field, long fallback = 0);

// COLR[n], the colour string of index n; "" outside the table.
std::string colr(eval::Runtime& rt, long n);
// COLR[n] as a screen attribute; the screen's colour when it is empty.
screen::Attr colr_attr(eval::Runtime& rt, long n);

// The running entry's context, made by the manager (run_procedure in
// procedures.h) around each run of a generic procedure. It opens the private
// frame of the procedure: privates declared while it runs are gone when it
// returns. Pre: SMP names the running entry and the procedure's call frame is
// the innermost one.
class Step {
 public:
  explicit Step(eval::Runtime& rt);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  eval::Runtime& rt() const { return rt_; }
  // Entry number and procedure code of SMP when the step began.
  long entry() const { return entry_; }
  // PRSTK was 0: an entry this one called has returned, so state kept across
  // the call (a saved screen, the current item) is to be taken up again.
  bool resumed() const { return resumed_; }

  // SPAR[SMP[3]] .. SPAR[SMP[3] + SMP[4] - 1], read when the step began.
  const std::vector<std::string>& params() const { return params_; }
  size_t count() const { return params_.size(); }
  // String n, 1-based; "" past the last.
  const std::string& param(size_t n) const;
  // The first string's own options: its characters from 8 on.
  std::string options() const;

  eval::Value value(std::string_view field) const { return field_value(rt_, field); }
  std::string text(std::string_view field) const { return field_text(rt_, field); }
  long number(std::string_view field, long fallback = 0) const {
    return field_number(rt_, field, fallback);
  }
  std::string colour(long index) const { return colr(rt_, index); }
  screen::Attr attr(long index) const;

  // The way out. jump(): the transition spec of the first string (what most
  // procedures do first, so that by default they go on to its successor).
  void jump();
  void leave(const Transition& t) { apply(rt_, t); }
  // PRSTK only (a return needs no entry).
  void set_code(long code);
  // SMP[5]: what the procedure chose (a record, an item) for the entry it moves to.
  void set_chosen(eval::Value v);

  // The line shown for the procedure in error reports while a part of its
  // work runs (a statement's number); the entry number again afterwards.
  void set_line(int line);

 private:
  eval::Runtime& rt_;
  size_t frame_;  // index in rt.calls(): calls made below push frames of their own
  int entry_line_;
  long entry_;
  bool resumed_;
  std::vector<std::string> params_;
  eval::PrivateFrame privates_;
};

// The procedure's own error action for as long as the guard lives; it gets
// the action that was in force, which is back when the guard ends, breaks
// included.
class ErrorAction {
 public:
  using Action = std::function<eval::Answer(eval::Runtime&, eval::ErrorObject&,
                                            const eval::ErrorHandler& previous)>;
  ErrorAction(eval::Runtime& rt, Action action);
  ~ErrorAction();
  ErrorAction(const ErrorAction&) = delete;
  ErrorAction& operator=(const ErrorAction&) = delete;
  const eval::ErrorHandler& previous() const { return previous_; }

 private:
  eval::Runtime& rt_;
  eval::ErrorHandler previous_;
};

// What a break out of a procedure's work is for.
enum class BreakKind {
  // A number below 1000 or a text of fewer than 2 characters: an abort
  // (FBRK's, BBRK's) for the recovery point further out, start-up's restart.
  Abort,
  // Anything else (none, an error object, a longer text, a large number):
  // it ends the work of the procedure that catches it, which returns normally.
  EndWork,
};
BreakKind break_kind(const eval::Value& v);

// Runs `work`; a break of kind EndWork stops it quietly, an Abort goes on.
template <class Work>
void until_break(Work&& work) {
  try {
    work();
  } catch (const eval::Break& b) {
    if (break_kind(b.value) == BreakKind::Abort) throw;
  }
}

}  // namespace kvel::common
