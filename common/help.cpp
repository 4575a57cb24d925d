/*
 * Turns plain help files into topics and shows them, page by page, in a full-screen viewer whose
 * links lead to further topics. split_help_lines and parse_topic build a HelpTopic from the file's
 * bytes. help_view draws it and returns a word or a link target, and helper's loop acts on that
 * result, keeping a HelpPage history for going back. The topic file is found by matching a code
 * built from the procedure stack memvars (MOFF, MSPR, SMP, SPAR, OFFSET) against the HELPS.DBF
 * table. help_print lends the same stack memvars to procedure I20 and puts them back afterwards.
 */
#include "common/help.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/keys.h"
#include "common/menubar.h"
#include "common/net_wait.h"
#include "common/procedures.h"
#include "common/proci20.h"
#include "common/publics.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;
namespace api = store::api;

// Each LF closes a line, and a CR right before it is dropped. Blank lines that end in LF are kept,
// but text after the last LF counts only when it is not blank. For example, "a\r\n\nb" gives {"a",
// "", "b"}, and "a\n  " gives {"a"}.
std::vector<std::string> split_help_lines(std::string_view bytes) {
  std::vector<std::string> out;
  // An end-of-file mark, as editors of the code page left it, is no text.
  if (!bytes.empty() && bytes.back() == '\x1A') bytes.remove_suffix(1);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      std::string last(bytes.substr(start));
      if (!trim_blanks(last).empty()) out.push_back(last);
      break;
    }
    // The lf > start test keeps the CR check inside this line; an empty line ends at lf itself.
    size_t end = lf > start && bytes[lf - 1] == '\r' ? lf - 1 : lf;
    out.emplace_back(bytes.substr(start, end - start));
    start = lf + 1;
  }
  return out;
}

// Only the first line that starts with '!' becomes the title. The erase then removes at most one
// blank line before it and every blank line right after it. For example, {"x", "", "!T", "", "y"}
// becomes {"x", "y"}, and {"", "", "!T", "y"} keeps one leading blank. Link positions are taken
// after this erase, so they match the lines as shown.
HelpTopic parse_topic(std::vector<std::string> lines) {
  HelpTopic t;
  auto bang = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return !l.empty() && l[0] == '!'; });
  if (bang != lines.end()) {
    size_t at = static_cast<size_t>(bang - lines.begin());
    t.title = trim_blanks(bang->substr(1));
    lines.erase(bang);
    // The blank lines at the title's place go with it.
    size_t p = at == 0 ? 0 : at - 1;
    while (p < lines.size() && trim_blanks(lines[p]).empty())
      lines.erase(lines.begin() + static_cast<long>(p));
  }
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string& l = lines[n];
    size_t from = 0;
    for (;;) {
      size_t open = l.find('{', from);
      if (open == std::string::npos) break;
      size_t close = l.find('}', open);
      if (close == std::string::npos) break;  // an unclosed brace ends the links of the line
      std::string inner = l.substr(open + 1, close - open - 1);
      // Only the first '@' splits the link. The target is trimmed, but the shown text is not.
      size_t at = inner.find('@');
      if (at == std::string::npos) {
        from = close + 1;
        continue;
      }
      HelpLink k{inner.substr(0, at), trim_blanks(inner.substr(at + 1)), static_cast<int>(n),
                 static_cast<int>(open)};
      l.replace(open, close - open + 1, k.shown);
      // Resuming after the inserted text keeps a '{' inside the shown text from being read as
      // another link.
      from = open + k.shown.size();
      t.links.push_back(std::move(k));
    }
  }
  t.lines = std::move(lines);
  return t;
}

namespace {

sc::Attr attr_of(Runtime& rt, long n) { return sc::parse_colour(colr(rt, n)); }

// An empty string when the memvar is missing or is not a string.
std::string value_text(Runtime& rt, std::string_view name) {
  Value* v = rt.memvars().find(name);
  return v && v->is_string() ? v->as_string() : std::string();
}

// Null when the memvar is missing or is not an array; item() turns a null list or an index out of
// range into a nil Value.
const eval::ArrayData* list_of(Runtime& rt, std::string_view name) {
  Value* v = rt.memvars().find(name);
  return v && v->is_array() ? v->as_array().get() : nullptr;
}

Value item(const eval::ArrayData* a, size_t i) {
  return a && i < a->items.size() ? a->items[i] : Value();
}

// The text after the last dot, cut or blank-padded to three characters. "MAIN.PRG" gives "PRG",
// "A.B" gives "B  ", and a name without a dot gives three blanks.
std::string extension3(const std::string& file) {
  size_t dot = file.rfind('.');
  std::string e = dot == std::string::npos ? "" : file.substr(dot + 1);
  e.resize(3, ' ');
  return e;
}

// One text per description level: the nested ones saved on the stack, then
// the running one.
struct Level {
  std::string ext;
  std::string spec;  // 7-character transition spec
};

// MOFF and MSPR are paired item by item, up to the shorter list, so each saved level has a
// 3-character extension and a 7-character spec. The running level comes last, and its spec is 13
// characters long: 7 from SPAR, the 3-character code from SMP[1], and 3 entry digits.
std::vector<Level> levels(Runtime& rt) {
  std::vector<Level> out;
  const eval::ArrayData* moff = list_of(rt, "MOFF");
  const eval::ArrayData* mspr = list_of(rt, "MSPR");
  size_t n = std::min(moff ? moff->items.size() : 0, mspr ? mspr->items.size() : 0);
  for (size_t i = 0; i < n; ++i) {
    std::string spec = text_of(item(mspr, i));
    spec.resize(7, ' ');
    out.push_back({extension3(text_of(item(moff, i))), spec});
  }
  const eval::ArrayData* smp = list_of(rt, "SMP");
  const eval::ArrayData* spar = list_of(rt, "SPAR");
  // SMP[2] is a 1-based index into SPAR; a value below 1 leaves the running spec blank.
  long first = number_of(item(smp, 2));
  std::string spec =
      first >= 1 ? text_of(item(spar, static_cast<size_t>(first - 1))) : std::string();
  if (spec.size() < 7) spec.resize(7, ' ');
  std::string running = spec.substr(0, 7);
  // The running level's code and entry as the manager holds them.
  std::string code = text_of(item(smp, 0));
  code.resize(3, ' ');
  long entry = number_of(item(smp, 1));
  char num[8];
  // Keeps only the last three digits, zero-padded: entry 1234 gives "234", and entry 5 gives
  // "005".
  std::snprintf(num, sizeof num, "%03ld", entry % 1000);
  out.push_back({extension3(value_text(rt, "OFFSET")), running + code + num});
  return out;
}

// Each level adds a 9-character text: its extension plus six spec characters. Saved levels use
// spec positions 1 to 6. The running level uses positions 7 to 12, which are its code and entry
// digits. The result is always 10 characters long.
std::string help_code_new(Runtime& rt) {
  std::vector<Level> ls = levels(rt);
  std::vector<std::string> texts;
  for (size_t i = 0; i < ls.size(); ++i) {
    bool running = i + 1 == ls.size();
    texts.push_back(ls[i].ext + (running ? ls[i].spec.substr(7, 6) : ls[i].spec.substr(1, 6)));
  }
  // The first character is the level count mod 10, so 12 levels give '2'.
  std::string out(1, static_cast<char>('0' + texts.size() % 10));
  for (size_t j = 0; j < 9; ++j) {
    long sum = 0;
    for (const std::string& t : texts) sum += j < t.size() ? static_cast<unsigned char>(t[j]) : 0;
    // Position j adds up byte j of every level's text. Taking the sum mod 95 and adding 32 keeps
    // each character between 32 and 126.
    out += static_cast<char>(sum % 95 + 32);
  }
  return out;
}

// {help directory, help file} of a help code.
std::pair<std::string, std::string> help_name(Runtime& rt, const std::string& app,
                                              const std::string& code, long mode) {
  auto configured = [&] {
    return text_of(call_if_present(rt, "CFG_PATH",
                                   {Value::string("HP"), Value::integer(1), Value::string("\\")}));
  };
  auto network = [&] {
    return text_of(call_if_present(rt, "NET_OPN", {Value::string("HLP"), Value::logical(true)}));
  };
  // The mode picks the directory. Mode 0 uses CFG_PATH, mode 1 uses NET_OPN, and mode 2 uses the
  // HLPPATH memvar. Mode 3 tries HLPPATH, then CFG_PATH, then NET_OPN, while it is still empty.
  // Any other mode leaves the directory empty.
  std::string dir;
  if (mode == 0) dir = configured();
  if (mode == 1) dir = network();
  if (mode == 2 || mode == 3) dir = value_text(rt, "HLPPATH");
  if (mode == 3 && dir.empty()) dir = configured();
  if (mode == 3 && dir.empty()) dir = network();
  // Without the table, or when it fails to open, the directory comes back with an empty file name.
  if (!rtl::resolve_name(rt, dir + "HELPS.DBF").exists) return {dir, ""};
  AreaSelect keep(rt, Value());
  int area = api::open(rt, 0, {dir + "HELPS.DBF", "HLP", true, true, false});
  if (area == 0) return {dir, ""};
  store::WorkArea& w = *store::store(rt).area(area);
  // The application is matched on its first two characters, upper-cased.
  std::string want_app = rtl::cp866::upper(app.substr(0, std::min<size_t>(2, app.size())));
  std::string file;
  // A field the table lacks reads as nil, so number_of and text_of see it as empty.
  auto field = [&](const char* name) {
    std::optional<Value> v = api::has_field(w, name) ? api::get_field(rt, w, name) : std::nullopt;
    return v ? *v : Value();
  };
  // Records are read in order, and the first match wins. A record matches when P_U is 0, KP equals
  // the application and KOD equals the code, all compared trimmed. The loop also stops when a
  // record cannot be reached.
  for (uint32_t r = 1; r <= w.count() && file.empty(); ++r) {
    if (!api::go_to(rt, w, r)) break;
    if (number_of(field("P_U")) != 0) continue;
    if (rtl::cp866::upper(trim_blanks(text_of(field("KP")))) != trim_blanks(want_app)) continue;
    if (trim_blanks(text_of(field("KOD"))) != trim_blanks(code)) continue;
    file = trim_blanks(text_of(field("FNAME")));
  }
  api::close(rt, area);
  return {dir, file};
}

// The file part shown for a topic: the lower-case name after the last "\".
std::string file_part(const std::string& path) {
  // With neither separator, the text after the last dot is taken instead; with neither that, the
  // whole path. For example, "C:\HLP\MAIN.TXT" gives "main.txt".
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) cut = path.rfind('.');
  return rtl::cp866::lower(cut == std::string::npos ? path : path.substr(cut + 1));
}

// Appends the whole file to out. Returns false when the name does not resolve, the file will not
// open, or a read error occurs.
bool read_file(Runtime& rt, const std::string& name, std::string& out) {
  os::Resolved r = rtl::resolve_name(rt, name);
  if (!r.exists) return false;
  std::FILE* f = std::fopen(r.path.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Clears the typeahead and reads back a pushed blank, so the last key is a blank rather than the
// key that closed the viewer.
void empty_last_key(Runtime& rt) {
  sc::Keyboard& kb = sc::keyboard_of(rt);
  kb.clear();
  kb.put(' ');
  kb.inkey(rt, -1);
}

// The key bar of the help screen, and the one before it back afterwards.
class HelpKeyBar {
 public:
  // NORT is saved before anything else. The bar is built and shown only when both ONORTNEW and
  // ONORTDISP are registered. Its labels 1, 2, 5 and 0 match the F1, F2, F5 and F10 keys that
  // help_view handles.
  explicit HelpKeyBar(Runtime& rt) : rt_(rt), old_(rt.memvars().get("NORT")) {
    if (!rt.registry().find("ONORTNEW") || !rt.registry().find("ONORTDISP")) return;
    Value plain = list_of_texts(
        {"1" + ru("Инфо"), "2" + ru("История"), "5" + ru("Печать"), "0" + ru("Выход")});
    Value args[4] = {plain, Value::new_array(0), Value::new_array(0), Value::new_array(0)};
    Value nort = eval::call_function(rt, "ONORTNEW", Args(args, 4));
    rt.memvars().assign("NORT", nort);
    eval::call_function(rt, "ONORTDISP", Args(&nort, 1));
    shown_ = true;
  }
  // NORT is restored only when this object replaced it. Copying is deleted so that the restore
  // happens once.
  ~HelpKeyBar() {
    if (shown_) rt_.memvars().assign("NORT", old_);
  }
  HelpKeyBar(const HelpKeyBar&) = delete;
  HelpKeyBar& operator=(const HelpKeyBar&) = delete;

 private:
  Runtime& rt_;
  Value old_;
  bool shown_ = false;
};

void help_keys(Runtime& rt, const std::string& file) {
  ui::WindowGuard guard(rt);
  otmena_push(rt);
  sc::Screen& scr = sc::screen_of(rt);
  sc::Attr frame = attr_of(rt, 2), key = attr_of(rt, 18), text = attr_of(rt, 2),
           arrow = attr_of(rt, 40), head = attr_of(rt, 37);
  scr.begin();
  scr.fill(sc::Rect{5, 11, 17, 68}, ' ', frame);
  scr.box(sc::Rect{5, 11, 17, 68}, sc::kFrameSingle, frame);
  scr.shadow(sc::Rect{5, 11, 17, 68});
  scr.write(8, 11, "\xC3\xC4" + std::string(54, '\xC4') + "\xC4\xB4", frame);
  scr.write(5, 13, ru(" Инфо "), head);
  scr.write(8, 13, ru(" Клавиши "), head);
  const eval::ArrayData* akpril = list_of(rt, "AKPRIL");
  std::string app = text_of(item(akpril, 0));
  app = app.empty() ? "??" : rtl::cp866::upper(app.substr(0, std::min<size_t>(2, app.size())));
  const std::pair<std::string, std::string> rows[] = {
      {ru("Приложение"), "- " + app},
      {ru("Файл помощи"), "- " + file_part(file)},
      {"", ""},
      {"PgDn\x19", ru("- листание на следующую страницу")},
      {"PgUp\x18", ru("- листание на предыдущую страницу")},
      {ru("Стрелка вниз"), ru("- перемещение курсора на следующую ссылку")},
      {ru("Стрелка вверх"), ru("- перемещение курсора на предыдущую ссылку")},
      {"Enter", ru("- вызов текста по ссылке")},
      {"\x1B"
       "BackSpace",
       ru("- возврат к тексту по предыдущей ссылке")},
      {"Esc", ru("- выход")},
      {"F10", ru("- выход")},
  };
  for (int i = 0; i < 11; ++i) {
    if (rows[i].first.empty()) continue;
    scr.write(6 + i, 12, rows[i].first, key);
    scr.write(6 + i, 26, rows[i].second, text);
  }
  // Redraws the arrow character inside the key names of rows 3, 4 and 8 in the arrow colour.
  scr.write(9, 16, "\x19", arrow);
  scr.write(10, 16, "\x18", arrow);
  scr.write(14, 12, "\x1B", arrow);
  scr.end();
  sc::keyboard_of(rt).inkey(rt, 0);
  sc::keyboard_of(rt).set_last_key(' ');
}

// One button per visited page: its title followed by the file part in brackets, or the file part
// alone when there is no title. The buttons run down the window, and the choice made is ignored.
void help_history(Runtime& rt, const std::vector<HelpPage>& history) {
  AlertSpec a;
  a.lines = {ru("Какие пункты помощи загружены:"), ""};
  for (const HelpPage& p : history)
    a.buttons.push_back(p.title.empty() ? file_part(p.path)
                                        : p.title + " (" + file_part(p.path) + ")");
  a.across = false;
  a.colours = list_of_colours({2, 18, 53, 4});
  (void)clalert(rt, a);
}

// Puts the procedure stack's state back after the viewer ran on it.
class StackState {
 public:
  // Each of the four memvars is saved. An array is saved as a new array holding a copy of the item
  // list, so resizing the live list or replacing its items leaves the saved copy unchanged.
  explicit StackState(Runtime& rt) : rt_(rt) {
    for (const char* n : {"PRSTK", "SMP", "SPAR", "UPRVIV"}) {
      Value v = rt.memvars().get(n);
      saved_.push_back(v.is_array() ? Value::new_array(0) : v);
      if (v.is_array()) saved_.back().as_array()->items = v.as_array()->items;
    }
  }
  // An array's items are written back into the live array, so every holder of it sees the restored
  // list. Other values are assigned whole, and names that no longer exist are skipped.
  ~StackState() {
    const char* names[] = {"PRSTK", "SMP", "SPAR", "UPRVIV"};
    for (size_t i = 0; i < 4; ++i) {
      Value* v = rt_.memvars().find(names[i]);
      if (!v) continue;
      if (v->is_array() && saved_[i].is_array())
        v->as_array()->items = saved_[i].as_array()->items;
      else
        *v = saved_[i];
    }
  }
  StackState(const StackState&) = delete;
  StackState& operator=(const StackState&) = delete;

 private:
  Runtime& rt_;
  std::vector<Value> saved_;
};

// Prints a topic through the report viewer from a file of its own, so that
// the report the user may be viewing stays as it is, and the running
// procedure's transition and parameters come back afterwards.
void help_print(Runtime& rt, const std::string& title, const std::vector<std::string>& lines) {
  // The process id and a counter that grows per call keep each temporary file name apart.
  static int serial = 0;
  std::string name = "_hlp" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + ".txt";
  std::string text = title + "\r\n\r\n";
  for (const std::string& l : lines) text += l + "\r\n";
  std::string path = rtl::resolve_name(rt, name).path;
  std::string failure = write_replacing(path, text);
  // When writing fails, an alert names the file and the failure text, and the viewer is not run.
  if (!failure.empty()) {
    AlertSpec a;
    a.lines = {ru("ВНИМАНИЕ!"), ru("Невозможно записать файл"), name, failure};
    (void)clalert(rt, a);
    return;
  }
  {
    StackState keep(rt);
    if (!rt.memvars().exists("SMP")) make_public(rt, pub::SMP, empty_list(6));
    if (!rt.memvars().exists("SPAR")) make_public(rt, pub::SPAR, Value::new_array(0));
    if (!rt.memvars().exists("UPRVIV")) make_public(rt, "UPRVIV", Value::string(""));
    eval::ArrayData* smp = list(rt, pub::SMP);
    eval::ArrayData* spar = list(rt, pub::SPAR);
    if (smp && spar) {
      if (smp->items.size() < 6) smp->items.resize(6);
      // SMP[2] is the running entry's first parameter (1-based) and SMP[3] its count. With first 5
      // and count 3, after is 7: SPAR is cut to 7 items, four items are added as parameters 8 to
      // 11, and SMP[2] and SMP[3] become 8 and 4.
      long first = std::max(1L, number_of(smp->items[2], 1));
      long after = first + std::max(0L, number_of(smp->items[3])) - 1;
      // Drops any SPAR items past the running entry's range, or pads it with nils, so the new
      // parameters follow that range directly.
      spar->items.resize(static_cast<size_t>(after));
      for (const char* s : {"0I20000000;a;0;80;a;1;1", "000023790331", "", ""})
        spar->items.push_back(Value::string(s));
      // The third and fourth new parameters (after+2 and after+3, 0-based) get the viewer's
      // caption text and TXTPATH.
      spar->items[static_cast<size_t>(after) + 2] = Value::string(ru("Предварительный просмотр"));
      spar->items[static_cast<size_t>(after) + 3] = Value::string(value_text(rt, "TXTPATH"));
      smp->items[2] = Value::integer(after + 1);
      smp->items[3] = Value::integer(4);
      make_public(rt, "UPRVIV", Value::string("F" + name));
      // The viewer is run only when procedure I20 is registered; otherwise the memvars are still
      // restored and the file removed.
      if (const ProcedureEntry* p = find_procedure("I20")) run_procedure(rt, *p, "help", 0);
    }
  }
  ::unlink(path.c_str());
  sc::keyboard_of(rt).set_last_key(' ');
}

// Shows one topic; the result as HELPER takes it.
std::string help_view(Runtime& rt, HelpPage& st) {
  std::string bytes;
  if (!read_file(rt, st.path, bytes)) return "ERROR";
  std::vector<std::string> raw = split_help_lines(bytes);
  if (raw.empty()) return "";
  HelpTopic t = parse_topic(std::move(raw));
  st.title = t.title;
  // The page count is rounded up and is at least 1: 43 lines give 3 pages, and 0 lines give 1.
  const int pages =
      std::max<int>(1, (static_cast<int>(t.lines.size()) + kHelpPageLines - 1) / kHelpPageLines);
  st.page = std::clamp(st.page, 0, pages - 1);
  // Indices into t.links whose line falls on the given page, in reading order.
  auto on_page = [&](int page) {
    std::vector<int> out;
    for (size_t i = 0; i < t.links.size(); ++i)
      if (t.links[i].line / kHelpPageLines == page) out.push_back(static_cast<int>(i));
    return out;
  };

  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  ui::WindowGuard guard(rt);
  HelpKeyBar bar(rt);
  otmena_push(rt);
  scr.set_cursor_shape(sc::kCursorNone);
  const sc::Attr text = attr_of(rt, 3), frame = attr_of(rt, 50), link = attr_of(rt, 25),
                 chosen = attr_of(rt, 53);

  // Row 0 holds the title centred in 80 columns. Rows 2 to 22 hold the page's 21 lines, cut to 78
  // characters. Links are then redrawn over their own text, with the selected one in its own
  // colour.
  auto draw = [&](int current) {
    scr.begin();
    std::string head(80, ' ');
    std::string title = t.title.substr(0, 80);
    head.replace((80 - title.size()) / 2, title.size(), title);
    scr.write(0, 0, head, attr_of(rt, 77));
    scr.fill(sc::Rect{1, 0, 23, 79}, ' ', text);
    scr.box(sc::Rect{1, 0, 23, 79}, sc::kFrameSingle, frame);
    // The back hint is shown only on a topic reached through a link, where depth is above 0.
    if (st.depth > 0) {
      scr.write(1, 1,
                "\xB4\x1B"
                "BackSpace\xC3",
                frame);
      scr.put(1, 2, 0x1B, text);
    }
    std::string num = std::to_string(st.page + 1);
    scr.write(23, 1, "\xB4" + num + "\xC3\xC4", frame);
    scr.write(23, 2, num, text);
    // The PgUp and PgDn hints appear only when there is a page before or after; otherwise the
    // frame line is drawn through.
    bool more = st.page + 1 < pages;
    scr.write(1, 72, st.page > 0 ? "\xB4PgUp\x18\xC3" : "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF", frame);
    if (st.page > 0) scr.put(1, 77, 0x18, text);
    scr.write(23, 72, more ? "\xB4PgDn\x19\xC3" : "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9", frame);
    if (more) scr.put(23, 77, 0x19, text);
    for (int i = 0; i < kHelpPageLines; ++i) {
      size_t n = static_cast<size_t>(st.page * kHelpPageLines + i);
      if (n < t.lines.size()) scr.write(2 + i, 1, t.lines[n].substr(0, 78), text);
    }
    for (int k : on_page(st.page)) {
      const HelpLink& l = t.links[static_cast<size_t>(k)];
      // A link is clipped at column 78; one starting beyond that is not drawn.
      if (l.col < 78)
        scr.write(2 + l.line % kHelpPageLines, 1 + l.col,
                  l.shown.substr(0, static_cast<size_t>(78 - l.col)), k == current ? chosen : link);
    }
    scr.end();
  };

  // The selected link as an index into t.links (-1: none on the page).
  auto first_of = [&](int page, bool last) {
    std::vector<int> ks = on_page(page);
    return ks.empty() ? -1 : last ? ks.back() : ks.front();
  };
  int current = -1;
  {
    std::vector<int> ks = on_page(st.page);
    if (!ks.empty())
      current = ks[static_cast<size_t>(std::clamp(st.link, 1, static_cast<int>(ks.size())) - 1)];
  }
  for (;;) {
    draw(current);
    int key = kb.inkey(rt, 0);
    std::vector<int> ks = on_page(st.page);
    auto pos = std::find(ks.begin(), ks.end(), current);
    // PgDn selects the new page's first link, and PgUp the new page's last one.
    if (key == sc::kKeyPgDn) {
      if (st.page + 1 < pages) current = first_of(++st.page, false);
    } else if (key == sc::kKeyPgUp) {
      if (st.page > 0) current = first_of(--st.page, true);
    } else if (key == sc::kKeyDown || key == sc::kKeyUp) {
      bool down = key == sc::kKeyDown;
      if (pos != ks.end() && (down ? pos + 1 != ks.end() : pos != ks.begin())) {
        current = down ? *(pos + 1) : *(pos - 1);
      } else {
        // Past the page's links: on to the page of the next (or previous) link.
        int found = -1;
        for (size_t i = 0; i < t.links.size(); ++i) {
          int page = t.links[i].line / kHelpPageLines;
          if (down ? page > st.page : page < st.page) {
            found = static_cast<int>(i);
            if (down) break;
          }
        }
        if (found >= 0) {
          st.page = t.links[static_cast<size_t>(found)].line / kHelpPageLines;
          current = found;
        } else if (!ks.empty()) {
          current = ks.back();
        }
      }
    } else if (key == sc::kKeyLeft || key == sc::kKeyRight) {
      if (pos != ks.end() && key == sc::kKeyLeft && pos != ks.begin()) current = *(pos - 1);
      if (pos != ks.end() && key == sc::kKeyRight && pos + 1 != ks.end()) current = *(pos + 1);
    } else if (key == sc::kKeyHome || key == sc::kKeyEnd) {
      if (!ks.empty()) current = key == sc::kKeyHome ? ks.front() : ks.back();
    } else if (key == sc::kKeyEnter) {
      // Enter with no link on the page closes the view with "".
      if (current < 0) return "";
      // The link's 1-based position is stored so that returning to this page selects it again.
      st.link = static_cast<int>(pos - ks.begin()) + 1;
      return t.links[static_cast<size_t>(current)].target;
    } else if (key == sc::kKeyBs) {
      return "BACK";
    } else if (key == sc::kKeyEsc || key == sc::function_key(10)) {
      return "EXIT";
    } else if (key == sc::function_key(2)) {
      // The link is stored so that the topic reopens on it after the history window.
      st.link = pos == ks.end() ? 1 : static_cast<int>(pos - ks.begin()) + 1;
      return "HISTORY";
    } else if (key == sc::function_key(5)) {
      // Printing and the keys window return to this loop, and the page is redrawn.
      help_print(rt, t.title, t.lines);
    } else if (key == sc::kKeyF1) {
      help_keys(rt, st.path);
    }
  }
}

// Private variables declared here, such as HLPPATH, last only as long as frame. A directory given
// without a trailing slash gets a backslash.
std::string helper(Runtime& rt, const std::string& dir_in, const std::string& file_in) {
  eval::PrivateFrame frame(rt.memvars());
  std::string dir = trim_blanks(dir_in), file = trim_blanks(file_in);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  if (!dir.empty()) rt.memvars().declare_private("HLPPATH", Value::string(dir));
  // Mode 2 reads HLPPATH, whether it was declared just now or already visible.
  long mode = rt.memvars().exists("HLPPATH") ? 2 : 0;
  // A missing directory or file is taken from HELPS.DBF, using HELP_POS or else help_code. Without
  // a usable AKPRIL and with no file given, the result is "ERROR".
  if (dir.empty() || file.empty()) {
    const eval::ArrayData* akpril = list_of(rt, "AKPRIL");
    if (akpril && !akpril->items.empty()) {
      std::string code = trim_blanks(value_text(rt, "HELP_POS"));
      if (code.empty()) code = help_code(rt);
      auto [d, f] = help_name(rt, text_of(akpril->items[0]), code, mode);
      if (dir.empty()) dir = d;
      if (file.empty()) file = f;
    }
    if (file.empty()) return "ERROR";
  }
  ui::WindowGuard guard(rt);
  std::vector<HelpPage> history;
  HelpPage st{dir + file, "", 0, 1, 0};
  std::string result;
  for (;;) {
    // The result is upper-cased, so a link target opens as an upper-case file name in the same
    // directory.
    result = rtl::cp866::upper(help_view(rt, st));
    if (result.empty() || result == "EXIT") break;
    // BACK and ERROR go back to the previous topic, or end when there is none. An unreadable first
    // topic therefore returns "ERROR".
    if (result == "BACK" || result == "ERROR") {
      if (history.empty()) break;
      st = history.back();
      history.pop_back();
    } else if (result == "HISTORY") {
      // The history window lists the current topic after the visited ones.
      std::vector<HelpPage> all = history;
      all.push_back(st);
      help_history(rt, all);
    } else {
      std::string target = result;
      history.push_back(st);
      // The new topic starts on page 0 at link 1, with depth equal to the number of topics left
      // behind it.
      st = HelpPage{dir + target, "", 0, 1, static_cast<int>(history.size())};
    }
  }
  // The last result is returned: "", "EXIT", "BACK" or "ERROR".
  empty_last_key(rt);
  return result;
}

// HELPER(directory, file)
Value helper_fn(Runtime& rt, Args a) {
  return Value::string(helper(rt, text_of(a[0]), text_of(a[1])));
}

// The list is {path, title, page, link, depth}. A missing link defaults to 1, and a value that is
// not an array gives the HelpPage defaults.
HelpPage page_of(const Value& v) {
  HelpPage p;
  if (!v.is_array()) return p;
  p.path = text_of(item(v.as_array().get(), 0));
  p.title = text_of(item(v.as_array().get(), 1));
  p.page = static_cast<int>(number_of(item(v.as_array().get(), 2)));
  p.link = static_cast<int>(number_of(item(v.as_array().get(), 3), 1));
  p.depth = static_cast<int>(number_of(item(v.as_array().get(), 4)));
  return p;
}

// HELP_VIEW(page state): the state list is updated in place.
Value help_view_fn(Runtime& rt, Args a) {
  HelpPage p = page_of(a[0]);
  std::string r = help_view(rt, p);
  // The list grows to at least five items so that every field can be written back.
  if (a[0].is_array()) {
    auto& it = a[0].as_array()->items;
    it.resize(std::max<size_t>(it.size(), 5));
    it[0] = Value::string(p.path);
    it[1] = Value::string(p.title);
    it[2] = Value::integer(p.page);
    it[3] = Value::integer(p.link);
    it[4] = Value::integer(p.depth);
  }
  return Value::string(r);
}

// HELP_NAME(application code, help code, directory mode)
Value help_name_fn(Runtime& rt, Args a) {
  auto [d, f] = help_name(rt, text_of(a[0]), text_of(a[1]), number_of(a[2]));
  return list_of_texts({d, f});
}

Value help_code_fn(Runtime& rt, Args) { return Value::string(help_code(rt)); }
Value help_code_new_fn(Runtime& rt, Args) { return Value::string(help_code_new(rt)); }

// HELP_READ(file, @lines)
Value help_read_fn(Runtime& rt, Args a) {
  std::string bytes;
  // On a read failure the second argument is left as it was.
  if (!read_file(rt, text_of(a[0]), bytes)) return Value::logical(false);
  a.assign(1, list_of_texts(split_help_lines(bytes)));
  return Value::logical(true);
}

// HELP_HISTORY(history): the list of page states.
Value help_history_fn(Runtime& rt, Args a) {
  std::vector<HelpPage> h;
  if (a[0].is_array())
    for (const Value& v : a[0].as_array()->items) h.push_back(page_of(v));
  help_history(rt, h);
  return {};
}

Value help_keys_fn(Runtime& rt, Args a) {
  help_keys(rt, text_of(a[0]));
  return {};
}

// HELP_PRINT(title, lines)
Value help_print_fn(Runtime& rt, Args a) {
  help_print(rt, text_of(a[0]), texts_of(a[1]));
  return {};
}

}  // namespace

// Each level adds its 3-character extension and the first 7 spec characters, so the running
// entry's code and entry digits are left out. Every byte is written as three decimal digits, and
// digit i (from 0) is weighted by i + 1. For example, a byte of 65 gives "065", which adds 0·1 +
// 6·2 + 5·3 = 27 when it comes first.
std::string help_code(Runtime& rt) {
  std::string digits;
  for (const Level& l : levels(rt)) {
    for (unsigned char c : l.ext + l.spec.substr(0, 7)) {
      char three[4];
      std::snprintf(three, sizeof three, "%03u", static_cast<unsigned>(c));
      digits += three;
    }
  }
  long sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * static_cast<long>(i + 1);
  return std::to_string(sum);
}

void register_help(eval::Registry& reg) {
  reg.function("HELPER", helper_fn);                // context help
  reg.function("HELP_VIEW", help_view_fn);          // one topic on the screen
  reg.function("HELP_NAME", help_name_fn);          // {directory, file} of a help code
  reg.function("HELP_CODE", help_code_fn);          // the code of the screen in use
  reg.function("HELP_CODE_NEW", help_code_new_fn);  // the 10-character code of the screen
  reg.function("HELP_READ", help_read_fn);          // the lines of a help file
  reg.function("HELP_HISTORY", help_history_fn);    // the visited topics
  reg.function("HELP_KEYS", help_keys_fn);          // the information and keys window
  reg.function("HELP_PRINT", help_print_fn);        // a topic through the viewer
}

}  // namespace kvel::common
