/*
 * Writes a banded report to a disk file from description lines, walking a main table record by
 * record or printing one form when there is none. read_layout sorts the lines into detail cells,
 * bands, formats, computed values and plain texts. Report::run takes its settings from the layout
 * string and the texts, publishes the report state as private variables (NOM1, SUM1, CL and the
 * rest), opens a ReportOutput and then loops over groups, pages and records, calling begen for
 * bands and centrus for detail rows. ReportOutput keeps the current line and a write buffer that
 * is flushed in 64 KiB steps. BEGEN, ZAPR and CENTRUS reach the innermost report through the
 * thread-local current_report, and only while its file is open.
 */
#include "common/proci02.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/printcfg.h"
#include "common/procf04.h"
#include "common/publics.h"
#include "common/scrolbar.h"
#include "common/service.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"
#include "platform/rtl/transform.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/screen.h"
#include "platform/ui/form.h"
#include "platform/ui/picture.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

// ---------------------------------------------------------------------------
// The output device.

ReportOutput::~ReportOutput() {
  // Closes a file that close() never closed; text still held in line_ or out_ is not written then.
  if (fd_ >= 0) ::close(fd_);
}

std::string ReportOutput::open(const std::string& path) {
  // O_TRUNC empties an existing file; the 0666 mode is reduced by the process umask.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return std::strerror(errno);
  return {};
}

// Each finished line gets CR LF; the buffer is written out once it holds 65536 bytes or more.
void ReportOutput::end_line() {
  out_ += line_;
  out_ += "\r\n";
  line_.clear();
  if (out_.size() >= (1u << 16)) flush();
}

// Rows below row_ are reached by ending lines one by one, and an earlier row lands on the current
// one. A negative column counts as 0. Example: line "AB" with "X" at column 5 becomes "AB   X";
// line "ABCD" with "ZZZ" at column 1 becomes "AZZZ".
void ReportOutput::put(long row, long col, std::string_view text) {
  while (row_ < row) {
    end_line();
    ++row_;
  }
  size_t c = col < 0 ? 0 : static_cast<size_t>(col);
  if (c >= line_.size()) {
    line_.append(c - line_.size(), ' ');
    line_ += text;
  } else {
    // Text running past the end of the line first pads the line, so replace() covers the whole
    // text.
    if (c + text.size() > line_.size()) line_.resize(c + text.size(), ' ');
    line_.replace(c, text.size(), text);
  }
}

void ReportOutput::form_feed(long row) {
  // Example: row_ is 4 and the line holds "abc"; form_feed(3) puts the form feed on row 5. On an
  // empty current line it goes on that line.
  if (row <= row_ && !line_.empty()) row = row_ + 1;  // never inside a line of text
  put(row, 0, "\f");
}

// Writes until the buffer is out or the first failure; EINTR is retried and a zero-byte write is
// recorded as "no room left". The buffer is cleared in every case, so after a failure later text
// is dropped while failure_ keeps the first reason.
void ReportOutput::flush() {
  size_t done = 0;
  while (fd_ >= 0 && done < out_.size() && failure_.empty()) {
    ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failure_ = n < 0 ? std::strerror(errno) : "no room left";
    else done += static_cast<size_t>(n);
  }
  out_.clear();
}

// With no file open (never opened, or already closed) only the stored failure is returned. A
// close() error is recorded only when nothing failed before, and fd_ is reset so the destructor
// does not close it again.
std::string ReportOutput::close() {
  if (fd_ < 0) return failure_;
  if (!line_.empty()) end_line();
  flush();
  if (::close(fd_) != 0 && failure_.empty()) failure_ = std::strerror(errno);
  fd_ = -1;
  return failure_;
}

namespace {

// ---------------------------------------------------------------------------
// The description of a report.

struct Line {
  // Row offset added to the report's base row NOM1 when the line is printed.
  long row = 0;
  long col = 0;
  std::string format;   // id, "00" none
  std::string content;  // "&" + expression, "$", or a literal
};

// A detail cell; sum_index counts the 's' and 'r' cells in their order, so the n-th summed cell
// owns entry n of both total arrays.
struct Cell : Line {
  char kind = 'p';          // 'p' printed, 's' printed and summed, 'r' summed only
  std::string condition;    // from its "z" line; "" always
  long sum_index = -1;      // entry of SUM1 and SMS
};

// texts holds every line of no known kind, in order: texts[0] is the group question, [1] the group
// prompt, [2] the output file name and [3] the flags.
struct Layout {
  std::vector<Cell> cells;
  std::vector<Line> headers, columns, footers, group_footers;
  std::map<std::string, std::string> formats;  // id -> what follows it
  std::vector<std::pair<char, std::string>> computed;
  std::optional<std::string> separator;
  std::vector<std::string> texts;
  std::vector<std::string> problems;  // cells whose format is not defined before them
};

// Leading blanks are skipped, one minus is taken, and reading stops at the first non-digit: " 12x"
// gives 12, "" or "ab" gives 0.
long digits(std::string_view s) {
  long n = 0;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = i < s.size() && s[i] == '-';
  if (neg) ++i;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + (s[i] - '0');
  return neg ? -n : n;
}

// Empty when `from` is past the end; substr clamps `len` to what is left.
std::string_view part(std::string_view s, size_t from, size_t len = std::string_view::npos) {
  return from >= s.size() ? std::string_view() : s.substr(from, len);
}

// Fixed columns: kind at 0, row at 1-2, column at 3-5, format id at 6-7, content from 8. Example
// "h0200501&X": row 2, column 5, format "01", content "&X". An id that reads as 0 ("00", blanks,
// letters) means no format.
Line band_line(std::string_view s) {
  Line l;
  l.row = digits(part(s, 1, 2));
  l.col = digits(part(s, 3, 3));
  l.format = std::string(part(s, 6, 2));
  if (digits(l.format) == 0) l.format.clear();
  l.content = std::string(part(s, 8));
  return l;
}

// Each line's first character decides where it goes; an empty line counts as a plain text.
Layout read_layout(const std::vector<std::string>& lines) {
  Layout L;
  std::vector<std::string> conditions;
  long sums = 0;
  for (const std::string& s : lines) {
    char kind = s.empty() ? ' ' : s[0];
    switch (kind) {
      case 'p':
      case 's':
      case 'r': {
        Cell c;
        static_cast<Line&>(c) = band_line(s);
        c.kind = kind;
        if (kind != 'p') c.sum_index = sums++;
        // Only 'x' lines earlier in the list count here; a later definition is still found when
        // printing, but the cell is reported.
        if (!c.format.empty() && !L.formats.count(c.format))
          L.problems.push_back(s);
        L.cells.push_back(std::move(c));
        break;
      }
      case 'z': conditions.emplace_back(part(s, 1)); break;
      case 'h': L.headers.push_back(band_line(s)); break;
      case 't': L.columns.push_back(band_line(s)); break;
      case 'e': L.footers.push_back(band_line(s)); break;
      case 'f': L.group_footers.push_back(band_line(s)); break;
      // Format id at 1-2, its body from 3; a repeated id keeps the last body.
      case 'x': L.formats[std::string(part(s, 1, 2))] = std::string(part(s, 3)); break;
      // Type letter at 1 (default 'N') and the expression from 2; the type only sets KL's starting
      // value.
      case 'k': L.computed.emplace_back(s.size() > 1 ? s[1] : 'N', std::string(part(s, 2))); break;
      case 'l': L.separator = std::string(part(s, 1)); break;
      case 'u': break;
      default: L.texts.push_back(s);
    }
  }
  // Conditions pair with cells by order, not by position in the list: the k-th 'z' line goes to
  // the k-th cell, and any beyond the cell count are dropped.
  for (size_t k = 0; k < conditions.size() && k < L.cells.size(); ++k) L.cells[k].condition = conditions[k];
  return L;
}

// Any non-logical value counts as false.
bool is_true(const Value& v) { return v.is_logical() && v.as_logical(); }

std::string trimmed(std::string_view s) { return std::string(ui::trim(s, " ")); }

// ---------------------------------------------------------------------------
// A report being written.

class Report;
// The innermost report; each Report saves the one before it in outer_ and puts it back on
// destruction, so nested reports unwind in order.
thread_local Report* current_report = nullptr;

class Report {
 public:
  Report(Step& step, Layout layout) : step_(step), rt_(step.rt()), L_(std::move(layout)) {
    outer_ = current_report;
    current_report = this;
  }
  ~Report() { current_report = outer_; }

  void run();
  void begen(size_t n, const std::vector<Line>& lines);
  void zapr(size_t k);
  void centrus(bool noprogress);
  // True only between opening and closing the file, which keeps the script functions from acting
  // before the state variables exist.
  bool running() const { return output_open_; }
  // Any other letter gives the page headers.
  const std::vector<Line>& band(char kind) const {
    switch (kind) {
      case 't': return L_.columns;
      case 'e': return L_.footers;
      case 'f': return L_.group_footers;
      default: return L_.headers;
    }
  }

 private:
  // Declares the private variable and keeps a pointer to it, through which the report reads and
  // writes it directly.
  Value* var(const char* name, Value init) { return &rt_.memvars().declare_private(name, std::move(init)); }
  void set(Value* v, long n) { *v = Value::integer(n); }
  // A non-number reads as 0.
  long num(Value* v) const { return v->is_number() ? static_cast<long>(v->as_int()) : 0; }
  Value call(const eval::Function*& fn, const char* name, std::vector<Value> args = {});
  Value group_value();
  bool skip_holds();
  bool at_eof();
  void skip();
  void skip_passed_over();
  bool ask_group();
  void write_value(long row, long col, const std::string& format, const Value& v);
  std::string literal(const std::string& content, const std::string& format);
  const std::string* format_of(const std::string& id);
  void describe_fault(const std::string& what);
  // Moves the base row down n lines, keeping NOM1 in step for the expressions.
  void grow(long n) {
    nom1_ += n;
    set(NOM1, nom1_);
  }
  void page_end_marks(bool feed);
  void call_intpech();
  bool position_related(bool changed_only);

  Step& step_;
  Runtime& rt_;
  Layout L_;
  Report* outer_ = nullptr;
  ReportOutput out_;
  bool output_open_ = false;

  // Settings from the layout string and the texts.
  bool has_main_ = false, indexed_ = false;
  // Field number of the group key, from layout characters 4-5; 0 means no grouping.
  long group_field_ = 0;
  // Related work areas kept on the main record, with the seek value each
  // was last positioned by.
  std::vector<long> related_;
  std::vector<Value> related_keys_;
  // extra_ lines follow each detail row and each column-header band, blank_ lines follow bands,
  // page_ is lines per page (0 or less means no paging).
  long extra_ = 0, blank_ = 0, page_ = 0;
  std::string skip_;
  bool no_page_feed_ = false, no_group_feed_ = false, no_progress_ = true;
  std::string log_;

  // State kept here and published by name to the report's expressions.
  long nom1_ = -1, contr_ = 0, list_ = 1, numb_ = 1;
  bool cd_ = false, cl_ = false, cr_ = false;
  Value *NOM1, *M1, *M2, *M3, *LIST, *NUMB, *CONTR, *SUM1, *SMS, *KL, *KLTH, *COL, *STR, *CD, *CL, *CR;
  Value progress_;
  long k_ = 0;  // cell ZAPR works on

  const eval::Function *fieldget_ = nullptr, *skip_fn_ = nullptr, *eof_fn_ = nullptr;
};

// The function is looked up once and cached in the member passed by reference; when the registry
// lacks it, every call goes by name through eval::call_function.
Value Report::call(const eval::Function*& fn, const char* name, std::vector<Value> args) {
  if (!fn) fn = rt_.registry().find(name);
  if (!fn) return eval::call_function(rt_, name, Args(args.data(), args.size()));
  return fn->fn(rt_, Args(args.data(), args.size()));
}

Value Report::group_value() {
  if (!has_main_ || group_field_ <= 0) return Value::string("");
  return call(fieldget_, "FIELDGET", {Value::integer(group_field_)});
}

bool Report::at_eof() {
  Value v = call(eof_fn_, "EOF");
  // A non-logical answer counts as end of file, so record loops still stop.
  return !v.is_logical() || v.as_logical();
}

void Report::skip() { call(skip_fn_, "DBSKIP", {Value::integer(1)}); }

// skip_ is the layout's condition from character 11 on; when it is empty no record is passed over.
bool Report::skip_holds() { return !skip_.empty() && is_true(eval::evaluate(rt_, skip_)); }

void Report::skip_passed_over() {
  while (!at_eof() && skip_holds()) skip();
}

// Raises a syntax error (sub-code 1449) carrying the offending text as its argument, marked as
// defaultable.
void Report::describe_fault(const std::string& what) {
  eval::ErrorObject e;
  e.gen_code = eval::kErrSyntax;
  e.sub_code = 1449;
  e.description = "Syntax error";
  e.operation = "PROCI02";
  e.args = std::vector<Value>{Value::string(what)};
  e.can_default = true;
  rt_.raise(e);
}

// An undefined id is raised once and then entered with an empty body, so later uses find it and
// raise nothing.
const std::string* Report::format_of(const std::string& id) {
  if (id.empty()) return nullptr;
  auto it = L_.formats.find(id);
  if (it != L_.formats.end()) return &it->second;
  describe_fault("x" + id);
  L_.formats[id] = "";  // told once; printed without a format from now on
  return nullptr;
}

// The body's leading number repeats the content: body "40" with "-" gives 40 dashes. Repeating
// stops once the text reaches 65535 bytes, so it may end one copy longer.
std::string Report::literal(const std::string& content, const std::string& format) {
  const std::string* f = format_of(format);
  if (!f) return content;
  long n = digits(*f);
  std::string s;
  for (long i = 0; i < n && s.size() < 65535; ++i) s += content;
  return s;
}

// For strings the body gives a 1-based start at 0-2 and a length at 3-4: body "00305" on
// "ABCDEFGH" gives "CDEFG". Start 0 counts as 1 and length 0 gives nothing. Numbers go through the
// body as a picture; values without a format are shown as they are.
void Report::write_value(long row, long col, const std::string& format, const Value& v) {
  const std::string* f = format_of(format);
  std::string text;
  if (f && v.is_string()) {
    long start = digits(part(*f, 0, 3)), len = digits(part(*f, 3, 2));
    const std::string& s = v.as_string();
    size_t from = start > 0 ? static_cast<size_t>(start - 1) : 0;
    text = from < s.size() ? s.substr(from, len > 0 ? static_cast<size_t>(len) : 0) : std::string();
  } else if (f && v.is_number()) {
    text = rtl::transform(rt_, v, *f);
  } else if (v.is_string()) {
    text = v.as_string();
  } else {
    text = ui::display_text(rt_, v, "");
  }
  out_.put(row, col, text);
}

// Prints the first n lines of a band, setting M1, M2 and M3 before each so its expression can see
// its own place. The base row then grows by the last line's row, not the largest. Example: header
// rows 1, 2, 3 with NOM1 -1 print on rows 0-2 and leave NOM1 at 2.
void Report::begen(size_t n, const std::vector<Line>& lines) {
  n = std::min(n, lines.size());
  if (n == 0) return;
  for (size_t i = 0; i < n; ++i) {
    const Line& l = lines[i];
    set(M1, l.row);
    set(M2, l.col);
    *M3 = Value::string(l.format);
    if (l.content == "$") {
      // "$" moves down a line and puts a form feed there.
      grow(1);
      out_.form_feed(nom1_ + l.row);
    } else if (!l.content.empty() && l.content[0] == '&') {
      write_value(nom1_ + l.row, l.col, l.format, eval::evaluate(rt_, std::string_view(l.content).substr(1)));
    } else {
      out_.put(nom1_ + l.row, l.col, literal(l.content, l.format));
    }
  }
  grow(lines[n - 1].row);
  if (page_ > 0) set(CONTR, contr_ += lines[n - 1].row);
}

// M1 to M3 are set before the condition is tested, so even a skipped cell leaves its row in M1 for
// centrus.
void Report::zapr(size_t k) {
  if (k >= L_.cells.size()) return;
  const Cell& c = L_.cells[k];
  set(M1, c.row);
  set(M2, c.col);
  *M3 = Value::string(c.format);
  // A false condition skips both printing and summing.
  if (!c.condition.empty() && !is_true(eval::evaluate(rt_, c.condition))) return;
  bool expr = !c.content.empty() && c.content[0] == '&';
  Value v = expr ? eval::evaluate(rt_, std::string_view(c.content).substr(1)) : Value();
  if (c.kind != 'r') {
    if (expr) write_value(nom1_ + c.row, c.col, c.format, v);
    else out_.put(nom1_ + c.row, c.col, literal(c.content, c.format));
  }
  if (c.sum_index < 0) return;
  double add = 0;
  int dec = 0;
  // Literal content is summed as a number, its decimals counted after the dot; non-numeric
  // expression values add 0.
  if (!expr) {
    add = std::strtod(trimmed(c.content).c_str(), nullptr);
    size_t dot = c.content.find('.');
    if (dot != std::string::npos) dec = static_cast<int>(trimmed(c.content.substr(dot + 1)).size());
  } else if (v.is_number()) {
    add = v.as_double();
    dec = v.is_integer() ? 0 : v.decimals();
  }
  // SUM1 holds page totals and SMS group totals; an entry is skipped when a script replaced the
  // array or shortened it.
  for (Value* list : {SUM1, SMS}) {
    if (!list->is_array()) continue;
    auto& items = list->as_array()->items;
    auto i = static_cast<size_t>(c.sum_index);
    if (i >= items.size()) continue;
    const Value& old = items[i];
    double base = old.is_number() ? old.as_double() : 0;
    // The wider decimal count wins, and a whole total without decimals stays an integer. Example:
    // old 2 plus 1.50 gives 3.50 with 2 decimals.
    int d = std::max(dec, old.is_number() && !old.is_integer() ? old.decimals() : 0);
    double total = base + add;
    items[i] = d == 0 && total == static_cast<double>(static_cast<long long>(total))
                   ? Value::integer(static_cast<long long>(total))
                   : Value::number(total, 0, d);
  }
}

// One detail row: every cell in order with K_ pointing at it, then every KL entry recomputed in
// order.
void Report::centrus(bool noprogress) {
  bool printed = false;
  for (size_t k = 0; k < L_.cells.size(); ++k) {
    k_ = static_cast<long>(k);
    zapr(k);
    // A row counts as printed when any cell is not 'r', whatever the conditions did.
    printed = printed || L_.cells[k].kind != 'r';
  }
  if (KL->is_array()) {
    auto& items = KL->as_array()->items;
    for (size_t i = 0; i < L_.computed.size() && i < items.size(); ++i)
      items[i] = eval::evaluate(rt_, L_.computed[i].second);
  }
  if (printed) {
    long m1 = num(M1);
    // The row advances by the last cell's M1 plus extra_; once CONTR passes the page length, CL is
    // set and LIST counts the new page, which ends run's record loop for this page.
    grow(m1 + extra_);
    set(NUMB, ++numb_);
    if (page_ > 0) {
      set(CONTR, contr_ += m1 + extra_);
      if (contr_ > page_) {
        cl_ = true;
        *CL = Value::logical(true);
        set(LIST, ++list_);
      }
    }
  }
  // With a main table it moves to the next record, passes over skipped ones and advances the
  // progress window unless told not to.
  if (!has_main_) return;
  skip();
  skip_passed_over();
  if (!noprogress && !progress_.is_nil()) scanir(rt_, progress_);
}

// Only with paging: an optional separator line, evaluated when it starts with '&', then a form
// feed when `feed` is set.
void Report::page_end_marks(bool feed) {
  if (page_ <= 0) return;
  if (L_.separator) {
    std::string s = *L_.separator;
    if (!s.empty() && s[0] == '&') s = field_text(rt_, s);
    grow(1);
    out_.put(nom1_, 0, s);
  }
  if (feed) {
    grow(1);
    out_.form_feed(nom1_);
  }
}

// INTPECH names a function called before each record; a blank or non-string name calls nothing.
void Report::call_intpech() {
  Value name = rt_.memvars().get("INTPECH");
  if (name.is_string() && !trimmed(name.as_string()).empty())
    eval::call_function(rt_, trimmed(name.as_string()), Args());
}

// The group value asked for in a box; false on Esc.
bool Report::ask_group() {
  // Asks again until a seek lands on a record of the typed group value; each pass's WindowGuard
  // puts the screen back.
  for (;;) {
    ui::WindowGuard guard(rt_);
    screen::Screen& scr = screen::screen_of(rt_);
    const screen::Rect box{9, 7, 13, 70};
    screen::Attr a = step_.attr(2);
    scr.fill(box, ' ', a);
    scr.box(box, screen::kFrameSingle, a);
    scr.shadow(box);
    std::string prompt = L_.texts.size() > 1 ? L_.texts[1] : std::string();
    scr.write(11, 10, prompt, a);
    Value* klth = KLTH;
    // Block for the edit field: with a non-nil argument it stores it in KLTH, and it always
    // returns KLTH.
    Value block = eval::native_block([klth](Runtime&, Args args) {
      if (args.size() > 0 && !args[0].is_nil()) *klth = args[0];
      return *klth;
    });
    auto field = std::make_shared<ui::GetField>(11, 10 + static_cast<int>(prompt.size()) + 1, block, "KLTH");
    ui::read_modal(rt_, {field});
    if (field->exit_state == ui::kGeEscape) return false;
    Value want = *KLTH;
    call_function(rt_, "DBSEEK", Args(&want, 1));
    if (!at_eof() && eval::equal(rt_, group_value(), want)) return true;
  }
}

void Report::run() {
  Runtime& rt = rt_;
  const std::string layout = step_.param(3);
  // With fewer than three texts the fault is raised and no file is made.
  if (L_.texts.size() < 3) {
    describe_fault(ru("Меньше трёх текстов отчёта"));
    return;
  }
  // Each cell with a not-yet-defined format is raised, but the report goes on.
  for (const std::string& p : L_.problems) describe_fault(p);
  // The screen, colours, cursor and keys come back when the report ends: the
  // progress window and the dialogs leave nothing behind.
  ui::WindowGuard screen_back(rt);

  // Main table, index, group.
  long area = step_.number(std::string(part(layout, 0, 2)));
  // The selected work area is saved here and selected again after the file is closed.
  Value saved_area = eval::call_function(rt, "SELECT", Args());
  has_main_ = area > 0;
  const std::string related = step_.param(2);
  // Related work areas come in two-character fields; blank or non-positive ones are skipped.
  for (size_t at = 0; at < related.size(); at += 2) {
    std::string field = trimmed(part(related, at, 2));
    long n = field.empty() ? 0 : step_.number(field);
    if (n > 0) related_.push_back(n);
  }
  related_keys_.assign(related_.size(), Value());
  if (has_main_) {
    Value a = Value::integer(area);
    eval::call_function(rt, "DBSELECTAREA", Args(&a, 1));
    Value ord = eval::call_function(rt, "INDEXORD", Args());
    indexed_ = ord.is_number() && ord.as_int() > 0;
    // Group field at layout characters 4-5, used only with a main table.
    group_field_ = digits(part(layout, 4, 2));
  }
  extra_ = digits(part(layout, 6, 1));
  blank_ = digits(part(layout, 7, 2));
  std::string len_text = std::string(part(layout, 9, 2));
  // A '~' in characters 9-10 takes the page length from the workstation's printer section, with 40
  // or 60 lines when it gives none.
  if (len_text.find('~') != std::string::npos) {
    // Lines per page of the workstation's printer, landscape or portrait.
    bool album = len_text.find('S') != std::string::npos || len_text.find('s') != std::string::npos;
    std::string cfg = read_settings(rt);
    std::string section = printer_section(cfg_number("i20_Printer=", cfg.empty() ? "1" : cfg),
                                          read_profiles(rt));
    page_ = cfg_number(album ? ru("СТРОКИАЛЬБОМ") : ru("СТРОКИКНИГА"), section);
    if (page_ <= 0) page_ = album ? 40 : 60;
  } else {
    page_ = step_.number(len_text);
  }
  skip_ = trimmed(part(layout, 11));

  // Flags.
  std::string flags = L_.texts.size() > 3 ? L_.texts[3] : std::string();
  long f[3] = {0, 0, 0};
  // Flags come either as ';'-separated numbers or as a digit string where '1' sets a flag: no page
  // feed, no group feed, no progress.
  if (flags.find(';') != std::string::npos) {
    std::vector<std::string> parts = ctoa(flags);
    for (size_t i = 0; i < 3 && i < parts.size(); ++i) f[i] = step_.number(parts[i]);
  } else {
    for (size_t i = 0; i < 3 && i < flags.size(); ++i) f[i] = flags[i] == '1' ? 1 : 0;
  }
  no_page_feed_ = f[0] == 1;
  no_group_feed_ = f[1] == 1;
  no_progress_ = f[2] == 1;

  // Start key and the first record.
  std::string key = step_.options();
  // An unindexed table starts at the top; an indexed one seeks the key, or stays on its record
  // when the key is blank.
  if (has_main_) {
    if (!indexed_) {
      eval::call_function(rt, "DBGOTOP", Args());
    } else if (!trimmed(key).empty()) {
      // The key's first letter is its type: N converts the text to a number, D to a date; '&' text
      // is evaluated first.
      char type = static_cast<char>(ui::upper(static_cast<unsigned char>(trimmed(key)[0])));
      std::string text = trimmed(key).substr(1);
      Value k = text.size() && text[0] == '&' ? step_.value(text) : Value::string(text);
      if (k.is_string() && type == 'N') k = Value::number(std::strtod(trimmed(k.as_string()).c_str(), nullptr), 0, 0);
      if (k.is_string() && type == 'D') k = eval::call_function(rt, "CTOD", Args(&k, 1));
      eval::call_function(rt, "DBSEEK", Args(&k, 1));
    }
  }

  // LOG: one chosen group or all of them.
  if (!has_main_ || !indexed_ || group_field_ <= 0) {
    log_ = "N";
  } else {
    Value existing = rt.memvars().get("LOG");
    if (existing.is_string() && !trimmed(existing.as_string()).empty()) {
      log_ = rtl::cp866::upper(trimmed(existing.as_string()));
    } else {
      AlertSpec a;
      a.lines = {L_.texts[0]};
      a.buttons = {ru("  Да  "), ru("  Нет  ")};
      std::optional<int> answer = clalert(rt, a);
      if (!answer || *answer == 0) return;
      log_ = *answer == 1 ? "Y" : "N";
    }
  }

  // The report state, by name.
  NOM1 = var("NOM1", Value::integer(-1));
  M1 = var("M1", Value::integer(0));
  M2 = var("M2", Value::integer(0));
  M3 = var("M3", Value::string(""));
  LIST = var("LIST", Value::integer(1));
  NUMB = var("NUMB", Value::integer(1));
  CONTR = var("CONTR", Value::integer(0));
  long sums = 0;
  // Same count as the sum indices read_layout handed out, so every index fits both arrays.
  for (const Cell& c : L_.cells) sums += c.sum_index >= 0 ? 1 : 0;
  auto zeros = [](size_t n) {
    Value v = Value::new_array(n);
    for (Value& i : v.as_array()->items) i = Value::integer(0);
    return v;
  };
  SUM1 = var("SUM1", zeros(static_cast<size_t>(sums)));
  SMS = var("SMS", zeros(static_cast<size_t>(sums)));
  Value kl = Value::new_array(L_.computed.size());
  for (size_t i = 0; i < L_.computed.size(); ++i) {
    char t = static_cast<char>(ui::upper(static_cast<unsigned char>(L_.computed[i].first)));
    // KL starts per type letter: C empty string, D empty date, anything else 0.
    kl.as_array()->items[i] = t == 'C' ? Value::string("") : t == 'D' ? Value::date(0) : Value::integer(0);
  }
  KL = var("KL", kl);
  KLTH = var("KLTH", group_value());
  Value frn = has_main_ && group_field_ > 0
                  ? eval::call_function(rt, "FIELDNAME", Args(std::vector<Value>{Value::integer(group_field_)}.data(), 1))
                  : Value::string("");
  var("FRN", frn);
  var("LOG", Value::string(log_));
  COL = var("COL", Value::integer(page_));
  STR = var("STR", Value::integer(extra_));
  Value formats = Value::new_array(0);
  // X lists "x" + id + body for each format, in id order.
  for (const auto& [id, body] : L_.formats) formats.as_array()->items.push_back(Value::string("x" + id + body));
  var("X", formats);
  var("F", Value::integer(has_main_ ? 1 : 0));
  CD = var("CD", Value::logical(false));
  CL = var("CL", Value::logical(false));
  CR = var("CR", Value::logical(false));
  var("K", Value::integer(1));
  // KODER stays 1 unless a related table cannot be positioned.
  rt.memvars().assign("KODER", Value::integer(1));

  // Progress.
  if (has_main_ && log_ == "N" && !no_progress_) {
    long total = 0;
    std::string filter = text_of(eval::call_function(rt, "DBFILTER", Args()));
    if (!trimmed(filter).empty()) {
      Value rec = eval::call_function(rt, "RECNO", Args());
      eval::call_function(rt, "DBGOTOP", Args());
      for (; !at_eof(); skip()) ++total;
      eval::call_function(rt, "DBGOTO", Args(&rec, 1));
    } else {
      total = static_cast<long>(eval::call_function(rt, "RECCOUNT", Args()).as_int());
    }
    ScanSpec s;
    s.total = total;
    s.title = ru(" Печать на диск ");
    progress_ = scan(rt, s);
  }

  // Output file: an expression is evaluated before the free name is sought.
  std::string name = L_.texts[2];
  // The name must start with F; otherwise UPRVIV is used when it does, else "Fforma.out". The F is
  // then dropped.
  if (name.empty() || name[0] != 'F') {
    Value u = rt.memvars().get("UPRVIV");
    std::string uv = u.is_string() ? u.as_string() : std::string();
    name = !uv.empty() && uv[0] == 'F' ? uv : "Fforma.out";
  }
  name = trimmed(std::string_view(name).substr(1));
  if (!name.empty() && name[0] == '&') name = trimmed(field_text(rt, name));
  std::string free = free_name(name, [&rt](const std::string& n) { return rtl::resolve_name(rt, n).exists; });
  if (free.empty() || name.empty()) {
    AlertSpec a;
    a.lines = {ru("Невозможно создать файл отчёта:"), name};
    clalert(rt, a);
    return;
  }
  name = free;
  // The chosen name is kept in UPRVIV with its F prefix.
  rt.memvars().assign("UPRVIV", Value::string("F" + name));
  if (std::string failure = out_.open(rtl::resolve_name(rt, name).path); !failure.empty()) {
    AlertSpec a;
    a.lines = {ru("Невозможно создать файл отчёта:"), name, failure};
    clalert(rt, a);
    return;
  }
  output_open_ = true;

  until_break([&] {
    const bool grouped = has_main_ && indexed_ && group_field_ > 0;
    // Groups run until cr_, pages within a group until cd_, records within a page until cl_ or
    // cd_.
    while (!cr_) {
      // The group.
      if (grouped && log_ == "Y") {
        // Esc in the group box ends the report; each chosen group gets a fresh progress window
        // with no total.
        if (!ask_group()) break;
        if (!no_progress_) {
          ScanSpec s;
          s.total = 0;
          s.title = ru(" Печать на диск ");
          progress_ = scan(rt, s);
        }
      } else {
        *KLTH = group_value();
      }
      // The report ends when no record is left, or, without a main table, when the skip condition
      // holds.
      if (has_main_) {
        skip_passed_over();
        if (at_eof()) break;
      } else if (skip_holds()) {
        break;
      }
      set(NUMB, numb_ = 1);
      set(LIST, list_ = 1);
      if (!position_related(false)) break;
      cd_ = false;
      *CD = Value::logical(false);
      while (!cd_) {
        cl_ = false;
        *CL = Value::logical(false);
        set(CONTR, contr_ = 0);
        if (!cr_) begen(L_.headers.size(), L_.headers);
        // Without a main table the form is one page, with blank_ lines after the headers.
        if (!has_main_) {
          set(LIST, list_ = 1);
          if (!L_.headers.empty()) grow(blank_);
        }
        if (!position_related(true)) {
          cr_ = true;
          break;
        }
        if (!L_.columns.empty()) {
          begen(L_.columns.size(), L_.columns);
          if (has_main_) grow(extra_);
        }
        if (!L_.cells.empty()) {
          while (!cl_ && !cd_) {
            if (!position_related(true)) {
              cd_ = cr_ = true;
              break;
            }
            call_intpech();
            if (!has_main_) {
              centrus(no_progress_);
              cd_ = true;
              if (!L_.columns.empty()) grow(blank_);
              break;
            }
            // A record of another group ends this group; unindexed or ungrouped tables always go
            // on.
            if (!indexed_ || group_field_ <= 0 || eval::equal(rt, group_value(), *KLTH)) {
              centrus(no_progress_);
              if (at_eof()) {
                cd_ = true;
                // At the end of the file the group is done, and so is the report when all groups
                // print or the table is unindexed.
                if (log_ == "N" || !indexed_) cr_ = true;
              }
            } else {
              cd_ = true;
            }
          }
        } else {
          // With no cells each page prints its bands once.
          cd_ = true;
          if (!has_main_ || log_ == "N") cr_ = true;
        }
        *CD = Value::logical(cd_);
        *CR = Value::logical(cr_);
        // End of the page.
        begen(L_.footers.size(), L_.footers);
        // Page marks and blanks follow only pages inside a group; the group's last page gets the
        // group end instead.
        if (has_main_ && !cd_) {
          page_end_marks(!no_page_feed_);
          grow(blank_);
        }
        // Page totals are cleared after every page, group totals after every group.
        for (Value& i : SUM1->as_array()->items) i = Value::integer(0);
      }
      // End of the group.
      if (!has_main_ && !L_.footers.empty()) grow(blank_);
      begen(L_.group_footers.size(), L_.group_footers);
      if (has_main_) {
        page_end_marks(!no_group_feed_);
        // Without a blank count, three lines follow a group.
        grow(blank_ == 0 ? 3 : blank_);
      }
      for (Value& i : SMS->as_array()->items) i = Value::integer(0);
      if (!has_main_) cr_ = true;
      *CR = Value::logical(cr_);
    }
  });

  // The INTPECH name is cleared and the file is closed; a write failure is shown after the work
  // area is restored.
  rt.memvars().assign("INTPECH", Value::string(""));
  output_open_ = false;
  std::string failure = out_.close();
  if (saved_area.is_number()) eval::call_function(rt, "DBSELECTAREA", Args(&saved_area, 1));
  if (!failure.empty()) {
    AlertSpec a;
    a.lines = {ru("ВНИМАНИЕ!"), ru("Ошибка записи файла ") + name, failure};
    clalert(rt, a);
  }
}

// Positions each related table on the main record by its declared search
// (GETINDST), all of them or only those whose seek value changed since.
// False when one cannot be positioned (RETCODE 2): KODER is 0 then and the
// report ends with what it has written.
bool Report::position_related(bool changed_only) {
  // With no related areas there is nothing to position.
  if (related_.empty()) return true;
  Value back = eval::call_function(rt_, "SELECT", Args());
  for (size_t i = 0; i < related_.size(); ++i) {
    Value area = Value::integer(related_[i]);
    eval::call_function(rt_, "DBSELECTAREA", Args(&area, 1));
    Value key = seek_value(rt_, related_[i]);
    // An area counts as unchanged only with an earlier key equal in value and type; nil means it
    // was never positioned.
    bool same = !related_keys_[i].is_nil() && eval::equal(rt_, key, related_keys_[i]) &&
                key.type() == related_keys_[i].type();
    if (!changed_only || !same) {
      getindst(rt_, false);
      related_keys_[i] = key;
      Value rc = rt_.memvars().get("RETCODE");
      if (rc.is_number() && rc.as_int() == 2) {
        rt_.memvars().assign("KODER", Value::integer(0));
        eval::call_function(rt_, "DBSELECTAREA", Args(&back, 1));
        return false;
      }
    }
  }
  eval::call_function(rt_, "DBSELECTAREA", Args(&back, 1));
  return true;
}

// BEGEN(n, kind): the first n lines of the band "h", "t", "e" or "f".
Value begen_fn(Runtime&, Args args) {
  // Calls outside a running report do nothing; n of 0 or less prints nothing and the kind defaults
  // to "h".
  if (!current_report || !current_report->running()) return Value();
  long n = args.size() > 0 && args[0].is_number() ? static_cast<long>(args[0].as_int()) : 0;
  char kind = args.size() > 1 && args[1].is_string() && !args[1].as_string().empty() ? args[1].as_string()[0] : 'h';
  if (n > 0) current_report->begen(static_cast<size_t>(n), current_report->band(kind));
  return Value();
}

// ZAPR(): the cell in K.
Value zapr_fn(Runtime& rt, Args) {
  // K is 1-based; a non-number or a value below 1 prints nothing.
  if (!current_report || !current_report->running()) return Value();
  Value k = rt.memvars().get("K");
  if (k.is_number() && k.as_int() > 0) current_report->zapr(static_cast<size_t>(k.as_int() - 1));
  return Value();
}

// CENTRUS(noprogress)
Value centrus_fn(Runtime&, Args args) {
  if (!current_report || !current_report->running()) return Value();
  // Only a logical true argument turns progress off for this row.
  current_report->centrus(args.size() > 0 && is_true(args[0]));
  return Value();
}

}  // namespace

void proci02(Step& step) {
  step.jump();
  // The description lines are the parameters from the fourth on; min keeps begin() from passing
  // the end when there are fewer.
  std::vector<std::string> lines(step.params().begin() + std::min<size_t>(3, step.count()), step.params().end());
  Report r(step, read_layout(lines));
  r.run();
  // The last key is cleared once the report is done.
  screen::keyboard_of(step.rt()).set_last_key(0);
}

void register_proci02(eval::Registry& reg) {
  reg.function("BEGEN", begen_fn);
  reg.function("ZAPR", zapr_fn);
  reg.function("CENTRUS", centrus_fn);
}

}  // namespace kvel::common
