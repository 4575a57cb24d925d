#include "common/fi.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/net.h"
#include "common/net_wait.h"
#include "common/procl03.h"
#include "common/publics.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/colour.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/ui/window.h"

namespace kvel::common {

namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace api = store::api;
namespace fs = std::filesystem;

std::string upper(const std::string& s) { return rtl::cp866::upper(s); }

std::string arg_text(Args a, size_t i) {
  return a.size() > i && a[i].is_string() ? trim_blanks(a[i].as_string()) : std::string();
}

std::string var_or(Runtime& rt, std::string_view name, const std::string& fallback) {
  Value* v = rt.memvars().find(name);
  return v && v->is_string() && !trim_blanks(v->as_string()).empty() ? trim_blanks(v->as_string()) : fallback;
}

// A name without its extension (".DBF", ".NTX", any case).
std::string bare(const std::string& name) {
  std::string u = upper(name);
  if (u.size() > 4 && (u.ends_with(".DBF") || u.ends_with(".NTX"))) return name.substr(0, name.size() - 4);
  return name;
}

// The directory part of a language name, with its "\" ("" when none).
std::string dir_of(const std::string& name) {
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

std::string field(Runtime& rt, store::WorkArea& w, std::string_view name) {
  if (!api::has_field(w, name)) return {};
  auto v = api::get_field(rt, w, name);
  return v && v->is_string() ? trim_blanks(v->as_string()) : std::string();
}

// "@key": the directory of that setup entry; else the prefix as written.
std::string directory(Runtime& rt, const std::string& spec) {
  if (spec.empty() || spec[0] != '@') return spec;
  SetupEntry e = net_lookup(rt, spec.substr(1), false);
  return e.path.empty() ? std::string() : e.path + "\\";
}

// One run of the utility: the log, the open tables and the problems met.
class Run {
 public:
  explicit Run(Runtime& rt) : rt_(rt), st_(store::store(rt)) {}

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
    for (;;) {
      std::optional<int> c = clalert(rt_, a);
      if (c) return *c == 1;
    }
  }

  void build_setup_index(const std::string& setup, const std::string& iset, const std::string& key) {
    int area = api::open(rt_, 0, {setup, "SET_FI", false, false});
    if (!area) return;
    std::string k = key;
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
    ntx_dir_ = pathdbf.empty() ? dir : std::string();
    if (!exists(rt_, dir + name, ".dbf")) {
      problem(ru("Не найден файл ") + upper(name) + ".DBF");
      *stop = !ask_go_on(ru(" Не найден файл "), upper(name) + ".DBF ");
      return false;
    }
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

std::string log_header(Runtime& rt) {
  Value today = call_if_present(rt, "DTOC", {call_if_present(rt, "DATE")});
  return "\r\n" + ru("               Список ошибок при индексации ") +
         (today.is_string() ? today.as_string() : std::string()) + "\r\n\r\n";
}

void missing_file(Runtime& rt, const std::string& name) {
  AlertSpec a;
  a.lines = {ru("ОШИБКА !"), ru(" Не найден файл "), upper(name)};
  a.buttons = {ru(" Завершить ")};
  (void)clalert(rt, a);
}

bool has_dialog_switch(const std::string& s) {
  return s.find("/D") != std::string::npos || s.find("-D") != std::string::npos ||
         s.find("/d") != std::string::npos || s.find("-d") != std::string::npos;
}

// The choice of the REIND records to index (all marked at first; Esc keeps
// the marks as they were).
std::vector<uint32_t> choose(Runtime& rt, store::WorkArea& r, const std::vector<uint32_t>& records) {
  MulticSpec m;
  m.lines = {ru("*.DBF       *.NTX")};
  for (size_t i = 0; i < records.size(); ++i) {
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
  screen::Rect box{2, 1, 4 + static_cast<int>(lines.size()), 76};
  scr.fill(box, 0xDB, plain);
  scr.clear({box.top + 1, box.left + 2, box.bottom - 1, box.right - 2}, plain);
  for (size_t i = 0; i < lines.size(); ++i) scr.write(box.top + 2 + static_cast<int>(i) - 1, box.left + 4, lines[i], plain);
  scr.shadow(box);
}

// FI(setup, setup index, reind, options, tables)
Value fi(Runtime& rt, Args a) {
  if (arg_text(a, 0).find('?') != std::string::npos) {
    help(rt);
    return {};
  }
  bool dialog = false;
  for (size_t i = 0; i < 4; ++i) dialog = dialog || has_dialog_switch(arg_text(a, i));
  auto given = [&](size_t i) { return has_dialog_switch(arg_text(a, i)) ? std::string() : arg_text(a, i); };
  std::string setup = bare(given(0));
  if (setup.empty()) setup = var_or(rt, "SET_UP", "SETUP");
  std::string iset = file_of(bare(given(1)));
  if (iset.empty()) iset = file_of(var_or(rt, "ISET_UP", "SETUP"));
  iset = dir_of(setup) + iset;
  std::string reind = bare(given(2));
  if (reind.empty()) reind = "REIND";
  std::vector<std::string> only;
  if (a.size() > 4 && a[4].is_array()) {
    for (const Value& v : a[4].as_array()->items)
      if (v.is_string()) only.push_back(upper(trim_blanks(v.as_string())));
  }
  make_public(rt, "SET_UP", Value::string(setup));
  make_public(rt, "ISET_UP", Value::string(iset));

  store::Store& st = store::store(rt);
  int caller = st.selected();
  ui::WindowGuard guard(rt);
  Run run(rt);
  if (!exists(rt, setup, ".dbf") || !exists(rt, reind, ".dbf")) {
    missing_file(rt, exists(rt, setup, ".dbf") ? reind : setup);
    return {};
  }
  int reind_area = api::open(rt, 0, {reind, "REIND", false, false});
  if (!reind_area) return {};
  store::WorkArea& r = *st.area(reind_area);
  // The order of the table names, in a work file of this process.
  std::string order = "_ri" + std::to_string(getpid());
  store::IndexSpec by_name;
  by_name.path = api::path_of(rt, order, ".ntx");
  by_name.key_text = "UPPER(DBF)";
  bool ok = api::create_index(rt, r, by_name);
  std::string setup_key;
  long total = 0;
  std::vector<uint32_t> records;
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
  run.build_setup_index(setup, iset, setup_key);
  if (dialog && !records.empty()) {
    records = choose(rt, r, records);
    total = static_cast<long>(records.size());
  }
  ScanSpec s;
  s.top = 4;
  s.total = total;
  s.title = ru(" Индексация файлов ");
  Value state = scan(rt, s);
  run.set_table_area(st.lowest_free());
  std::string previous;
  bool stopped = false, open = false;
  for (uint32_t rec : records) {
    if (stopped) break;
    if (!api::go_to(rt, r, rec)) break;
    std::string dbf = field(rt, r, "DBF"), ntx = field(rt, r, "NTX"), key = field(rt, r, "KEY");
    std::string pathdbf = field(rt, r, "PATHDBF"), pathntx = field(rt, r, "PATHNTX");
    if (upper(pathdbf + dbf) != previous) {
      if (open) api::close(rt, run.table_area());
      previous = upper(pathdbf + dbf);
      open = run.open_table(pathdbf, dbf, &stopped);
    }
    if (open) {
      screen::Screen& scr = screen::screen_of(rt);
      scr.write(18, 23, ru("Индексируется файл ") + upper(dbf));
      if (ntx.empty()) {
        run.problem(ru("Нет наименования индексного файла базы ") + dbf + ru(" в базе REIND.DBF"));
      } else {
        std::string dir = pathntx.empty() ? run.ntx_dir() : directory(rt, pathntx);
        if (key.empty() && !exists(rt, dir + ntx, ".ntx")) {
          run.problem(ru("Не найден файл ") + ntx + ru(".NTX и нет информации об индексном выражении в базе REIND.DBF"));
          stopped = !run.ask_go_on(ru(" Нет информации о файле "), upper(ntx) + ".NTX ");
        } else {
          st.select(run.table_area());
          build_index(rt, *st.area(run.table_area()), dir, ntx, key, 0, {});
        }
      }
    }
    scanir(rt, state);
  }
  if (open) api::close(rt, run.table_area());
  api::close(rt, reind_area);
  st.select(caller);
  std::error_code ec;
  fs::remove(api::path_of(rt, order, ".ntx"), ec);
  std::string log_path = api::path_of(rt, "FI.LOG", "");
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
    (void)clalert(rt, msg);
  } else {
    fs::remove(log_path, ec);
    AlertSpec msg;
    msg.lines = {ru("Индексация успешно завершена")};
    (void)clalert(rt, msg);
  }
  return {};
}

}  // namespace

void register_fi(eval::Registry& reg) {
  reg.function("FI", fi);  // rebuild the indexes REIND.DBF lists
}

}  // namespace kvel::common
