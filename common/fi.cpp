/*
 * Implements FI, which rebuilds the indexes listed in a REIND table. fi resolves the setup table,
 * its index and REIND from the arguments, a dialog form or the defaults, opens REIND, indexes it
 * by UPPER(DBF) into a per-process work file, and collects the records to process. The SETUP
 * record is not collected; it only supplies the key for the setup index. In dialog mode choose
 * lets the user unmark records. A Run object then walks the records, reopening a table only when
 * its path and name change, building each index and logging problems, which end up in FI.LOG; the
 * log is deleted when there are none.
 */
#include "common/fi.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/grid_util.h"
#include "common/net.h"
#include "common/net_wait.h"
#include "common/procedure.h"
#include "common/procl03.h"
#include "common/publics.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/ui/callback.h"
#include "platform/ui/form.h"
#include "platform/ui/window.h"

namespace kvel::common {

namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace api = store::api;
namespace fs = std::filesystem;

std::string upper(const std::string& s) { return rtl::cp866::upper(s); }

// Missing or non-string arguments give "".
std::string arg_text(Args a, size_t i) {
  return a.size() > i && a[i].is_string() ? trim_blanks(a[i].as_string()) : std::string();
}

// Returns the memvar's trimmed text; an absent, non-string or blank memvar gives the fallback.
std::string var_or(Runtime& rt, std::string_view name, const std::string& fallback) {
  Value* v = rt.memvars().find(name);
  return v && v->is_string() && !trim_blanks(v->as_string()).empty() ? trim_blanks(v->as_string()) : fallback;
}

// A name without its extension (".DBF", ".NTX", any case).
std::string bare(const std::string& name) {
  std::string u = upper(name);
  // The size check keeps a bare ".DBF" as it is; "A.dbf" gives "A".
  if (u.size() > 4 && (u.ends_with(".DBF") || u.ends_with(".NTX"))) return name.substr(0, name.size() - 4);
  return name;
}

// The directory part of a language name, with its "\" ("" when none).
std::string dir_of(const std::string& name) {
  // "C:\DATA\SETUP" gives "C:\DATA\".
  size_t at = name.find_last_of("\\/:");
  return at == std::string::npos ? std::string() : name.substr(0, at + 1);
}

std::string file_of(const std::string& name) {
  size_t at = name.find_last_of("\\/:");
  return at == std::string::npos ? name : name.substr(at + 1);
}

bool exists(Runtime& rt, const std::string& name, const char* ext) {
  std::error_code ec;
  return fs::is_regular_file(api::path_of(rt, name, ext), ec);
}

// Gives "" when the field is absent or not a string.
std::string field(Runtime& rt, store::WorkArea& w, std::string_view name) {
  if (!api::has_field(w, name)) return {};
  auto v = api::get_field(rt, w, name);
  return v && v->is_string() ? trim_blanks(v->as_string()) : std::string();
}

// "@key": the directory of that setup entry; else the prefix as written.
std::string directory(Runtime& rt, const std::string& spec) {
  if (spec.empty() || spec[0] != '@') return spec;
  SetupEntry e = net_lookup(rt, spec.substr(1), false);
  // A setup entry with no path gives "", which leaves the name without a directory.
  return e.path.empty() ? std::string() : e.path + "\\";
}

// One run of the utility: the log, the open tables and the problems met.
class Run {
 public:
  explicit Run(Runtime& rt) : rt_(rt), st_(store::store(rt)) {}

  // Each problem is stored as one CRLF-terminated line of FI.LOG.
  void problem(const std::string& line) {
    log_ += line + "\r\n";
    ++problems_;
  }
  int problems() const { return problems_; }
  const std::string& log() const { return log_; }

  // "ОШИБКА !" with a name; true: go on.
  bool ask_go_on(const std::string& what, const std::string& name) {
    AlertSpec a;
    a.lines = {ru("ОШИБКА !"), what, name, ru(" Продолжить индексацию ? ")};
    a.buttons = {ru(" Продолжить "), ru(" Прекратить ")};
    // clalert is asked again until it returns a choice, so Esc cannot dismiss the question; button
    // 1 continues.
    for (;;) {
      std::optional<int> c = clalert(rt_, a);
      if (c) return *c == 1;
    }
  }

  void build_setup_index(const std::string& setup, const std::string& iset, const std::string& key) {
    // Opens the setup table under alias SET_FI in a free area; if the open fails, nothing is
    // indexed.
    int area = api::open(rt_, 0, {setup, "SET_FI", false, false});
    if (!area) return;
    std::string k = key;
    // The default key is used only when REIND gives no key and the index file does not exist yet.
    if (k.empty() && !exists(rt_, iset, ".ntx")) k = "if(P_U=1,\"\",lower(NAMEF))";
    build_index(rt_, *st_.area(area), "", iset, k, 0, {});
    api::close(rt_, area);
  }

  // Opens the table of a REIND record; false when it is missing (the user
  // may stop: *stop set).
  bool open_table(const std::string& pathdbf, const std::string& name, bool* stop) {
    std::string dir;
    if (!pathdbf.empty()) {
      dir = directory(rt_, pathdbf);
    } else {
      SetupEntry e = net_lookup(rt_, name, false);
      dir = e.path.empty() ? std::string() : e.path + "\\";
    }
    // Remembered only when PATHDBF is empty; records without PATHNTX then index into that
    // looked-up directory, and with PATHDBF given they get "".
    ntx_dir_ = pathdbf.empty() ? dir : std::string();
    if (!exists(rt_, dir + name, ".dbf")) {
      problem(ru("Не найден файл ") + upper(name) + ".DBF");
      *stop = !ask_go_on(ru(" Не найден файл "), upper(name) + ".DBF ");
      return false;
    }
    // The table opens in the area chosen by set_table_area under alias FI_DBF; success is judged
    // by whether that area holds a table afterwards.
    st_.select(table_area_);
    net_use(rt_, dir + name + ";ALIAS FI_DBF", true, "");
    return st_.area(table_area_) != nullptr;
  }

  void set_table_area(int n) { table_area_ = n; }
  int table_area() const { return table_area_; }
  const std::string& ntx_dir() const { return ntx_dir_; }

 private:
  Runtime& rt_;
  store::Store& st_;
  std::string log_;
  int problems_ = 0;
  int table_area_ = 0;
  std::string ntx_dir_;
};

constexpr char kShade = '\xB1';  // "▒"

// The utility's screen: "▒" everywhere, the title on row 0.
void backdrop(Runtime& rt, bool embedded) {
  screen::Screen& scr = screen::screen_of(rt);
  scr.fill({0, 0, 24, 79}, static_cast<uint8_t>(kShade), colr_attr(rt, 18));
  scr.clear({0, 0, 0, 79}, colr_attr(rt, 78));
  if (embedded) {
    std::string t = ru("Переиндексация файлов");
    scr.write(0, (80 - static_cast<int>(t.size())) / 2, t, colr_attr(rt, 78));
  } else {
    scr.write(0, 2, ru("Утилита Индексации Файлов  v 6."), colr_attr(rt, 78));
    scr.write(0, 33, "06", colr_attr(rt, 81));
  }
}

// Truncates or pads with blanks to exactly width.
std::string padded(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// The message that a file is missing, with the buttons given; the button
// chosen (1-based), 0 for Esc.
int missing(Runtime& rt, const std::string& name, std::vector<std::string> buttons) {
  AlertSpec a;
  a.lines = {ru("ОШИБКА !"), ru(" Не найден файл "), upper(name)};
  a.buttons = std::move(buttons);
  std::optional<int> c = clalert(rt, a);
  return c ? *c : 0;
}

// The form of the three names: setup table, its index, REIND. Entering the
// index field puts the setup table's directory in front of its file name.
// false on Esc or " Завершить ".
bool name_form(Runtime& rt, std::string& setup, std::string& iset, std::string& reind,
               const std::function<void(std::string&, std::string&, std::string&)>& defaults) {
  screen::Screen& scr = screen::screen_of(rt);
  ui::WindowGuard guard(rt, screen::Rect{5, 13, 19, 68});
  eval::Memvars& mv = rt.memvars();
  size_t frame = mv.open_frame();
  struct Close {
    eval::Memvars& mv;
    size_t frame;
    ~Close() { mv.close_frame(frame); }
  } close{mv, frame};
  const char* names[3] = {"FI_SETUP", "FI_ISET", "FI_REIND"};
  std::string* values[3] = {&setup, &iset, &reind};
  for (int i = 0; i < 3; ++i) mv.declare_private(names[i], Value::string(padded(*values[i], 45)));
  call_if_present(rt, "READINSERT", {Value::logical(true)});
  for (;;) {
    screen::Rect box{5, 13, 18, 66};
    scr.clear(box, colr_attr(rt, 2));
    scr.box(box, 1, colr_attr(rt, 2));
    scr.shadow(box);
    scr.write(7, 16, ru("Полное (с путем) имя файла setup[.dbf]"), colr_attr(rt, 2));
    scr.write(10, 16, ru("Имя индексного файла с тем же путем"), colr_attr(rt, 2));
    scr.write(14, 16, ru("Полное (с путем) имя файла reind[.dbf]"), colr_attr(rt, 2));
    const int rows[3] = {8, 11, 15};
    std::vector<std::shared_ptr<ui::GetField>> fields;
    for (int i = 0; i < 3; ++i) {
      std::string name = names[i];
      // Each field's block writes its memvar when given a non-NIL value and always returns it.
      Value block = eval::native_block([name](Runtime& r, Args x) {
        if (x.size() > 0 && !x[0].is_nil()) r.memvars().assign(name, x[0]);
        return r.memvars().get(name);
      });
      fields.push_back(std::make_shared<ui::GetField>(rows[i], 15, block, name, "",
                                                      colr(rt, 19) + "," + colr(rt, 53)));
    }
    // On entering the index field the setup field's directory replaces the index's own. Setup
    // "C:\DATA\SETUP" with index "OLD\SETIDX" gives "C:\DATA\SETIDX".
    fields[1]->when = eval::native_block([](Runtime& r, Args) {
      std::string first = trim_blanks(r.memvars().get("FI_SETUP").as_string());
      std::string own = file_of(trim_blanks(r.memvars().get("FI_ISET").as_string()));
      r.memvars().assign("FI_ISET", Value::string(padded(dir_of(first) + own, 45)));
      return Value::logical(true);
    });
    for (auto& f : fields) f->display(rt);
    ui::read_modal(rt, fields);
    if (screen::keyboard_of(rt).last_key() == screen::kKeyEsc) return false;
    // After the read the names are trimmed, stripped of ".DBF"/".NTX" and upper-cased; defaults
    // then fill the empty ones.
    for (int i = 0; i < 3; ++i) *values[i] = upper(bare(trim_blanks(mv.get(names[i]).as_string())));
    defaults(setup, iset, reind);
    const std::pair<const std::string*, const char*> files[3] = {
        {&setup, ".dbf"}, {&iset, ".ntx"}, {&reind, ".dbf"}};
    bool all = true;
    // Only the first missing file is reported; " Вернуться " or Esc shows the form again.
    for (const auto& [name, ext] : files) {
      if (exists(rt, *name, ext)) continue;
      all = false;
      // ext[1] being 'd' picks ".DBF" for ".dbf", else ".NTX".
      if (missing(rt, *name + (ext[1] == 'd' ? ".DBF" : ".NTX"), {ru(" Вернуться "), ru(" Завершить ")}) == 2)
        return false;
      break;
    }
    if (all) return true;
  }
}

// Whether the size marks are shown: the second byte of FLAGCO.TXT is "1", or
// the file cannot be read.
bool size_marks(Runtime& rt) {
  std::ifstream in(api::path_of(rt, "FLAGCO.TXT", ""), std::ios::binary);
  char b[2] = {0, 0};
  if (!in || !in.read(b, 2)) return true;
  return b[1] == '1';
}

// The mark of a table's size: large dot above 1000 records, "∙" above 200,
// "·" above 50, else a blank.
char size_mark(uint32_t records) {
  if (records > 1000) return '\x07';
  if (records > 200) return '\xF9';
  if (records > 50) return '\xFA';
  return ' ';
}

std::string log_header(Runtime& rt) {
  // DATE and DTOC are called only when registered; a non-string result leaves the date out.
  Value today = call_if_present(rt, "DTOC", {call_if_present(rt, "DATE")});
  return "\r\n" + ru("               Список ошибок при индексации ") +
         (today.is_string() ? today.as_string() : std::string()) + "\r\n\r\n";
}


// The switch counts anywhere in the text, with either prefix and in either case.
bool has_dialog_switch(const std::string& s) {
  return s.find("/D") != std::string::npos || s.find("-D") != std::string::npos ||
         s.find("/d") != std::string::npos || s.find("-d") != std::string::npos;
}

// The choice of the REIND records to index (all marked at first; Esc keeps
// the marks as they were).
std::vector<uint32_t> choose(Runtime& rt, store::WorkArea& r, const std::vector<uint32_t>& records) {
  screen::Screen& scr = screen::screen_of(rt);
  screen::Rect outer{3, 10, 22, 68};
  scr.clear(outer, colr_attr(rt, 2));
  scr.box(outer, 1, colr_attr(rt, 2));
  scr.shadow(outer);
  scr.write(3, 10, grid::centred(ru("Файлы для переиндексации"), 59, ' '), colr_attr(rt, 78));
  screen::Rect keys{5, 44, 20, 64};
  scr.box(keys, 1, colr_attr(rt, 2));
  scr.write(6, 46, ru("Клавиши:"), colr_attr(rt, 2));
  const char* pairs[4][2] = {{"Space", "пометить/снять"}, {"Gray +", "пометить все"},
                             {"Gray -", "снять все"}, {"Gray *", "инвертировать"}};
  for (int i = 0; i < 4; ++i) {
    scr.write(8 + 3 * i, 46, pairs[i][0], colr_attr(rt, 37));
    scr.write(9 + 3 * i, 47, ru(pairs[i][1]), colr_attr(rt, 66));
  }
  MulticSpec m;
  m.lines = {ru("*.DBF       *.NTX")};
  for (size_t i = 0; i < records.size(); ++i) {
    // If a record cannot be reached, all records are returned unchanged.
    if (!api::go_to(rt, r, records[i])) return records;
    std::string dbf = field(rt, r, "DBF");
    dbf.resize(8, ' ');
    m.items.push_back(dbf + " -> " + field(rt, r, "NTX"));
    m.marks.push_back(static_cast<long>(i + 1));
  }
  m.colour1 = 2;
  m.colour2 = 2;
  m.colour3 = 53;
  m.top = 5;
  m.left = 12;
  m.bottom = 20;
  m.right = 39;
  m.frame = ru("├─┤│┘─└│ ");
  std::optional<std::vector<long>> marks = multic(rt, m);
  if (!marks) return records;
  std::vector<uint32_t> out;
  // Marks are 1-based positions in records; out-of-range marks are ignored, and the result follows
  // the order of the returned marks.
  for (long k : *marks) {
    if (k >= 1 && static_cast<size_t>(k) <= records.size()) out.push_back(records[static_cast<size_t>(k - 1)]);
  }
  return out;
}

// The help of "FI ?": the usage in a framed block on a cleared screen.
void help(Runtime& rt) {
  screen::Screen& scr = screen::screen_of(rt);
  screen::Attr plain = screen::parse_colour("W/N");
  scr.clear({0, 0, 24, 79}, plain);
  const std::vector<std::string> lines = {
      ru("Утилита Индексации Файлов  v 6.06"),
      "",
      "FI [path_setup isetup path_reind] [/d] | /?",
      ru("    │      │        └─ полное (с путем) имя файла reind[.dbf]"),
      ru("    │      └─ имя файла setup[.ntx]"),
      ru("    └─ полное (с путем) имя файла setup[.dbf]"),
      "",
      ru("/d  - диалоговый режим с выборочной индексацией файлов"),
      ru("/?  - справка"),
  };
  // The box height follows the line count: 9 lines put the bottom on row 13.
  screen::Rect box{2, 1, 4 + static_cast<int>(lines.size()), 76};
  scr.fill(box, 0xDB, plain);
  scr.clear({box.top + 1, box.left + 2, box.bottom - 1, box.right - 2}, plain);
  // The first line goes on row 3, the row below the inner top.
  for (size_t i = 0; i < lines.size(); ++i) scr.write(box.top + 2 + static_cast<int>(i) - 1, box.left + 4, lines[i], plain);
  scr.shadow(box);
}

// FI(setup, setup index, reind, options, tables)
Value fi(Runtime& rt, Args a) {
  // A "?" anywhere in the first argument shows the help and ends.
  if (arg_text(a, 0).find('?') != std::string::npos) {
    help(rt);
    return {};
  }
  bool dialog = false;
  for (size_t i = 0; i < 4; ++i) dialog = dialog || has_dialog_switch(arg_text(a, i));
  // An argument carrying the switch counts as no name. The index keeps only its file part, because
  // defaults puts it in the setup table's directory.
  auto given = [&](size_t i) { return has_dialog_switch(arg_text(a, i)) ? std::string() : arg_text(a, i); };
  std::string setup = bare(given(0)), iset = file_of(bare(given(1))), reind = bare(given(2));
  // Names not given: the setup table and index in use, "REIND".
  auto defaults = [&rt](std::string& t, std::string& x, std::string& r) {
    if (t.empty()) t = var_or(rt, "SET_UP", "SETUP");
    x = dir_of(t) + file_of(x.empty() ? var_or(rt, "ISET_UP", "SETUP") : x);
    if (r.empty()) r = "REIND";
  };
  // In dialog mode the defaults wait until the form, so the form shows only what was given.
  if (!dialog) defaults(setup, iset, reind);
  std::vector<std::string> only;
  // A fifth argument that is an array limits the run to the table names it lists, compared
  // upper-case.
  if (a.size() > 4 && a[4].is_array()) {
    for (const Value& v : a[4].as_array()->items)
      if (v.is_string()) only.push_back(upper(trim_blanks(v.as_string())));
  }
  bool embedded = arg_text(a, 3).find('1') != std::string::npos;

  store::Store& st = store::store(rt);
  // The caller's work area, selected again at the end.
  int caller = st.selected();
  ui::WindowGuard guard(rt);
  screen::Screen& scr = screen::screen_of(rt);
  backdrop(rt, embedded);
  if (dialog) {
    if (!name_form(rt, setup, iset, reind, defaults)) return {};
    scr.fill({1, 0, 23, 79}, static_cast<uint8_t>(kShade), colr_attr(rt, 18));
  } else if (!exists(rt, setup, ".dbf") || !exists(rt, reind, ".dbf")) {
    missing(rt, (exists(rt, setup, ".dbf") ? reind : setup) + ".DBF", {ru(" Завершить ")});
    return {};
  }
  make_public(rt, "SET_UP", Value::string(setup));
  make_public(rt, "ISET_UP", Value::string(iset));
  Run run(rt);
  const bool marks = size_marks(rt);
  // If REIND does not open, FI ends quietly.
  int reind_area = api::open(rt, 0, {reind, "REIND", false, false});
  if (!reind_area) return {};
  {
    screen::Rect prep{6, 25, 12, 55};
    scr.clear(prep, colr_attr(rt, 2));
    scr.box(prep, 1, colr_attr(rt, 2));
    scr.shadow(prep);
    scr.write(8, 30, grid::centred(ru("Подготовка к"), 20, ' '), colr_attr(rt, 2));
    scr.write(10, 30, grid::centred(ru("индексации ..."), 20, ' '), colr_attr(rt, 2));
  }
  const screen::Rect mess{17, 20, 20, 59};
  scr.clear(mess, colr_attr(rt, 2));
  scr.box(mess, 1, colr_attr(rt, 2));
  scr.shadow(mess);
  store::WorkArea& r = *st.area(reind_area);
  // The order of the table names, in a work file of this process.
  std::string order = "_ri" + std::to_string(getpid());
  store::IndexSpec by_name;
  by_name.path = api::path_of(rt, order, ".ntx");
  by_name.key_text = "UPPER(DBF)";
  // If the work index cannot be created, the walk below does not run and no records are collected.
  bool ok = api::create_index(rt, r, by_name);
  std::string setup_key;
  long total = 0;
  std::vector<uint32_t> records;
  // A false result from api::run on a move ends the walk.
  for (bool more = ok && api::run(rt, "FI", [&] { return r.go_top(rt); }); more && !r.eof();
       more = api::run(rt, "FI", [&] { return r.skip(rt, 1); })) {
    std::string dbf = upper(field(rt, r, "DBF"));
    if (dbf == "SETUP") {
      setup_key = field(rt, r, "KEY");
      continue;
    }
    if (!only.empty() && std::find(only.begin(), only.end(), dbf) == only.end()) continue;
    records.push_back(r.recno());
    ++total;
  }
  // The setup index is built first, whether or not a fifth argument limits the tables.
  run.build_setup_index(setup, iset, setup_key);
  // Only the chosen records are indexed; total is recounted for the progress display, and the
  // screen behind the message box is redrawn.
  if (dialog && !records.empty()) {
    records = choose(rt, r, records);
    total = static_cast<long>(records.size());
    scr.fill({1, 0, 23, 79}, static_cast<uint8_t>(kShade), colr_attr(rt, 18));
    scr.clear(mess, colr_attr(rt, 2));
    scr.box(mess, 1, colr_attr(rt, 2));
    scr.shadow(mess);
  }
  ScanSpec s;
  s.top = 4;
  s.total = total;
  s.title = ru(" Индексация файлов ");
  Value state = scan(rt, s);
  // Tables open in the lowest area left free after REIND.
  run.set_table_area(st.lowest_free());
  std::string previous;
  bool stopped = false, open = false;
  for (uint32_t rec : records) {
    if (stopped) break;
    if (!api::go_to(rt, r, rec)) break;
    std::string dbf = field(rt, r, "DBF"), ntx = field(rt, r, "NTX"), key = field(rt, r, "KEY");
    std::string pathdbf = field(rt, r, "PATHDBF"), pathntx = field(rt, r, "PATHNTX");
    // Consecutive records with the same PATHDBF and DBF, compared upper-case, reuse the open
    // table; a change closes it and opens the next. After a failed open, the following records for
    // that table are skipped without another message.
    if (upper(pathdbf + dbf) != previous) {
      if (open) api::close(rt, run.table_area());
      previous = upper(pathdbf + dbf);
      open = run.open_table(pathdbf, dbf, &stopped);
    }
    if (open) {
      store::WorkArea* t = st.area(run.table_area());
      scr.write(18, 23, ru("Индексируется файл"), colr_attr(rt, 2));
      // The size mark is shown only when marks are enabled and the area holds a table.
      scr.write(18, 44, std::string(1, marks && t ? size_mark(t->count()) : ' '), colr_attr(rt, 20));
      scr.write(18, 45, padded(upper(dbf), 12), colr_attr(rt, 2));
      // A record with no NTX name is logged without asking the user.
      if (ntx.empty()) {
        scr.write(19, 23, grid::centred(ru("Индекс отсутствует"), 35, ' '), colr_attr(rt, 20));
        run.problem(ru("Нет наименования индексного файла базы ") + dbf + ru(" в базе REIND.DBF"));
      } else {
        scr.write(19, 23, ru("Создается индекс             "), colr_attr(rt, 2));
        scr.write(19, 45, padded(upper(ntx), 12), colr_attr(rt, 2));
        std::string dir = pathntx.empty() ? run.ntx_dir() : directory(rt, pathntx);
        // With no key and no existing index file there is nothing to build from, so the record is
        // logged and the user is asked.
        if (key.empty() && !exists(rt, dir + ntx, ".ntx")) {
          run.problem(ru("Не найден файл ") + ntx + ru(".NTX и нет информации об индексном выражении в базе REIND.DBF"));
          stopped = !run.ask_go_on(ru(" Нет информации о файле "), upper(ntx) + ".NTX ");
        } else {
          // The table's area is selected before its index is built.
          st.select(run.table_area());
          build_index(rt, *st.area(run.table_area()), dir, ntx, key, 0, {});
        }
      }
    }
    // The progress display advances once for each record, including skipped ones.
    scanir(rt, state);
  }
  // Closes the last table and REIND, reselects the caller's area and removes the work index,
  // ignoring any error.
  if (open) api::close(rt, run.table_area());
  api::close(rt, reind_area);
  st.select(caller);
  std::error_code ec;
  fs::remove(api::path_of(rt, order, ".ntx"), ec);
  std::string log_path = api::path_of(rt, "FI.LOG", "");
  // When there were problems, FI.LOG is rewritten with a dated header and a notice follows;
  // otherwise an old FI.LOG is removed and the success box waits for a key.
  if (run.problems()) {
    std::ofstream out(log_path, std::ios::binary);
    out << log_header(rt) << run.log();
    if (!out.flush()) {
      AlertSpec fail;
      fail.lines = {ru("Не удалось записать файл FI.LOG")};
      (void)clalert(rt, fail);
    }
    AlertSpec msg;
    msg.lines = {ru("Ошибки при индексации. Смотри файл FI.LOG")};
    msg.colours = list_of_colours({13, 77});
    msg.top = 16;
    msg.left = 17;
    msg.bottom = 21;
    msg.right = 63;
    (void)clalert(rt, msg);
  } else {
    fs::remove(log_path, ec);
    screen::Rect box{16, 20, 21, 59};
    scr.clear(box, colr_attr(rt, 72));
    scr.box(box, 1, colr_attr(rt, 72));
    scr.shadow(box);
    scr.write(17, 26, ru("Индексация успешно завершена"), colr_attr(rt, 72));
    scr.write(19, 37, "  Ok  ", colr_attr(rt, 77));
    scr.write(19, 43, "\xDC", colr_attr(rt, 67));
    scr.write(20, 38, std::string(6, '\xDF'), colr_attr(rt, 67));
    screen::keyboard_of(rt).inkey(rt, 0);
  }
  return {};
}

}  // namespace

void register_fi(eval::Registry& reg) {
  reg.function("FI", fi);  // rebuild the indexes REIND.DBF lists
}

}  // namespace kvel::common
