#include "common/copun.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <thread>

#include "common/archiver.h"
#include "common/copun_session.h"
#include "common/cp866_text.h"
#include "common/menubar.h"
#include "common/procedure.h"
#include "common/publics.h"
#include "common/service.h"
#include "common/swprun.h"
#include "platform/eval/eval.h"
#include "platform/os/file.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/form.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The mask's date words in CP866.
struct MaskWords {
  std::string dd = ru("ДД"), mmm = ru("МММ"), mm = ru("ММ"), gg = ru("ГГ");
};
const MaskWords& words() {
  static const MaskWords w;
  return w;
}
const std::string& dd() { return words().dd; }
const std::string& mmm() { return words().mmm; }
const std::string& mm() { return words().mm; }
const std::string& gg() { return words().gg; }
bool date_letter(char c) { return c == ru("Д")[0] || c == ru("М")[0] || c == ru("Г")[0]; }

std::string two(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", ((n % 100) + 100) % 100);
  return b;
}

std::string upper(std::string_view s) { return rtl::cp866::upper(s); }

std::string no_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// Places of the mask's date parts (npos: none).
struct MaskParts {
  size_t day, month, year;
  bool latin_month;
};
MaskParts parts_of(std::string_view mask) {
  MaskParts p{mask.find(dd()), mask.find(mmm()), mask.find(gg()), true};
  if (p.month == std::string_view::npos) {
    p.month = mask.find(mm());
    p.latin_month = false;
  }
  return p;
}

int number_at(std::string_view name, size_t at, size_t len) {
  if (at == std::string_view::npos || at + len > name.size()) return -1;
  int n = 0;
  for (size_t i = at; i < at + len; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

int month_at(std::string_view name, const MaskParts& p) {
  if (!p.latin_month) return number_at(name, p.month, 2);
  if (p.month + 3 > name.size()) return 0;
  std::string m = upper(name.substr(p.month, 3));
  for (int i = 0; i < 12; ++i)
    if (m == kMonths[i]) return i + 1;
  return 0;
}

std::string pad(std::string s, size_t width) {
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

}  // namespace

std::map<std::string, std::string> parse_copun_config(std::string_view text, std::string_view eol) {
  std::map<std::string, std::string> out;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t at = eol.empty() ? std::string_view::npos : text.find(eol, start);
    size_t lf = text.find('\n', start);
    size_t end = std::min(at, lf);
    std::string_view l = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.emplace_back(l);
    if (end == std::string_view::npos) break;
    start = end + (end == at ? eol.size() : 1);
  }
  for (const std::string& l : lines) {
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string k = upper(no_blanks(l.substr(0, eq)));
    if (k.empty() || out.count(k)) continue;
    out[k] = trim_blanks(l.substr(eq + 1));
  }
  return out;
}

std::string cend(long n) {
  long h = ((n % 100) + 100) % 100;
  if (h >= 11 && h <= 14) return ru("й");
  long d = h % 10;
  return ru(d == 1 ? "ю" : d >= 2 && d <= 4 ? "и" : "й");
}

std::string apply_name_mask(std::string_view mask, int day, int month, int year) {
  std::string s(mask);
  if (size_t at = s.find(dd()); at != std::string::npos) s.replace(at, 2, two(day));
  if (size_t at = s.find(mmm()); at != std::string::npos) {
    s.replace(at, 3, month >= 1 && month <= 12 ? kMonths[month - 1] : "???");
  } else if (size_t at2 = s.find(mm()); at2 != std::string::npos) {
    s.replace(at2, 2, two(month));
  }
  if (size_t at = s.find(gg()); at != std::string::npos) s.replace(at, 2, two(year));
  return s;
}

std::string copy_pattern(std::string_view reading_mask, std::string_view extension) {
  std::string s(reading_mask);
  for (char& c : s)
    if (date_letter(c)) c = '?';
  return s + "." + upper(extension);
}

std::string copy_sort_key(std::string_view name, std::string_view mask) {
  MaskParts p = parts_of(mask);
  auto at = [&](size_t pos, size_t len) {
    return pos == std::string_view::npos ? std::string() : std::string(name.substr(std::min(pos, name.size()), len));
  };
  std::string key = at(p.year, 2);
  if (p.month != std::string_view::npos) key += p.latin_month ? two(month_at(name, p)) : at(p.month, 2);
  key += at(p.day, 2);
  for (size_t i = 0; i < 8 && i < name.size(); ++i)
    if (i >= mask.size() || !date_letter(mask[i])) key += name[i];
  return key;
}

std::string copy_entry(std::string_view name, std::string_view mask, const std::vector<std::string>& genitive,
                       const std::vector<std::string>& nominative) {
  MaskParts p = parts_of(mask);
  const bool has_day = p.day != std::string_view::npos, has_month = p.month != std::string_view::npos,
             has_year = p.year != std::string_view::npos;
  std::string entry(name);
  if (!has_day && !has_month && !has_year) return entry;
  int day = has_day ? number_at(name, p.day, 2) : 1;
  int month = has_month ? month_at(name, p) : 1;
  if (day < 1 || day > 31 || month < 1 || month > 12) return entry;
  std::string caption = ru("(за");
  if (has_day) caption += std::string(name.substr(p.day, 2));
  if (has_month) {
    const std::vector<std::string>& names = has_day ? genitive : nominative;
    caption += pad(static_cast<size_t>(month) <= names.size() ? names[month - 1] : "", 10);
  }
  if (has_year) caption += std::string(name.substr(p.year, 2)) + ru("г.");
  return pad(entry + "  ", 12) + caption + ")";
}

std::vector<std::string> removable_mounts(std::string_view proc_mounts) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < proc_mounts.size()) {
    size_t end = proc_mounts.find('\n', start);
    if (end == std::string_view::npos) end = proc_mounts.size();
    std::string_view line = proc_mounts.substr(start, end - start);
    start = end + 1;
    size_t a = line.find(' ');
    if (a == std::string_view::npos) continue;
    size_t b = line.find(' ', a + 1);
    std::string_view field = line.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    std::string dir;
    for (size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size()) {
        int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
        dir += static_cast<char>(v);
        i += 3;
      } else {
        dir += field[i];
      }
    }
    bool under = dir.rfind("/media/", 0) == 0 || dir.rfind("/mnt/", 0) == 0 || dir == "/mnt";
    if (under && std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
  }
  return out;
}

// ---------------------------------------------------------------------------

std::string box_line(char kind) {
  switch (kind) {
    case 't':
      return ru("█") + std::string(45, ru("▀")[0]) + ru("█─┐");
    case 's':
      return ru("█") + std::string(45, ru("─")[0]) + ru("█ │");
    case 'b':
      return ru("█") + std::string(45, ru("▄")[0]) + ru("█ │");
    default:
      return ru(" └") + std::string(46, ru("─")[0]) + ru("┘");
  }
}

CopunSession::CopunSession(Runtime& rt, std::map<std::string, std::string> config)
    : rt_(rt), config_(std::move(config)) {
  if (Value* u = rt_.memvars().find("USTR"); u && u->is_string()) ustr_ = u->as_string();
}

void CopunSession::declare_privates() {
  rt_.memvars().declare_private("USTR", Value::string(""));
  rt_.memvars().declare_private("MDIR", Value::new_array(0));
  rt_.memvars().declare_private("OT1", Value::integer(0));
  rt_.memvars().declare_private("BL", Value::string("Echo" + std::string(15, ' ')));
  std::vector<std::string> months(kMonths, kMonths + 12);
  rt_.memvars().declare_private("MMON", list_of_texts(months));
  ustr_.clear();
}

void CopunSession::take_script() {
  if (auto old = os::read_whole("$$$.bat"); old.ok()) script_ = *old;
}

std::string CopunSession::raw(const std::string& name) const {
  auto it = config_.find(name);
  return it == config_.end() ? std::string() : it->second;
}

std::string CopunSession::key(const std::string& name, bool keep_blanks) const {
  std::string v = upper(raw(name));
  return keep_blanks ? v : no_blanks(v);
}

void CopunSession::background() {
  sc::Screen& scr = sc::screen_of(rt_);
  scr.fill({1, 0, scr.max_row(), scr.max_col()}, static_cast<uint8_t>(ru("▒")[0]),
           sc::parse_colour(colr(rt_, 18)));
  if (rt_.registry().find("ONORTNEW") && rt_.registry().find("ONORTDISP")) {
    Value items = list_of_texts({"0" + ru("Выход")});
    Value nort = eval::call_function(rt_, "ONORTNEW", Args(&items, 1));
    eval::call_function(rt_, "ONORTDISP", Args(&nort, 1));
  }
}

std::optional<int> CopunSession::alert(std::vector<std::string> lines, std::vector<std::string> buttons,
                                       Value colours, bool across, int first) {
  background();
  AlertSpec a;
  a.lines = std::move(lines);
  a.buttons = std::move(buttons);
  a.colours = std::move(colours);
  a.across = across;
  a.first = first;
  return clalert(rt_, a);
}

void CopunSession::notice(std::vector<std::string> lines, Value colours) {
  alert(std::move(lines), {""}, std::move(colours));
}

void CopunSession::fail(std::vector<std::string> lines) {
  lines.push_back("");
  alert(std::move(lines), {}, Value::string("w+/r, n/w*"));
  throw Leave{1};
}

void CopunSession::use_dir(std::string dir) {
  dir = trim_blanks(dir);
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
    dir += dir.find('/') != std::string::npos ? '/' : '\\';
  ustr_ = dir;
  rt_.memvars().assign("USTR", Value::string(dir));
}

std::string CopunSession::target_path(const std::string& name) const {
  std::string dir = rtl::resolve_name(rt_, ustr_.empty() ? "." : ustr_).path;
  // The script runs the archiver in the data directory: the path is absolute.
  if (dir.empty() || dir[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) dir = std::string(cwd) + "/" + dir;
  }
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

bool CopunSession::target(const std::string& path, const std::string& title) {
  std::vector<std::string> dirs;
  if (!trim_blanks(path).empty()) dirs.push_back(trim_blanks(path));
  if (auto m = os::read_whole("/proc/mounts"); m.ok())
    for (const std::string& d : removable_mounts(*m)) dirs.push_back(d);
  std::vector<std::string> buttons;
  for (const std::string& d : dirs) {
    std::string free;
    if (auto f = os::disk_free(rtl::resolve_name(rt_, d).path); f.ok()) {
      char b[32];
      double mb = static_cast<double>(*f) / (1024.0 * 1024.0);
      if (mb >= 1024)
        std::snprintf(b, sizeof b, "%.1f ", mb / 1024);
      else
        std::snprintf(b, sizeof b, "%.0f ", mb);
      free = std::string(b) + ru(mb >= 1024 ? "ГБ" : "МБ");
    } else {
      free = ru("нет доступа");
    }
    buttons.push_back(" " + pad(d.size() > 40 ? "..." + d.substr(d.size() - 37) : d, 40) + " " + pad(free, 12));
  }
  buttons.push_back(ru(" По запросу "));
  std::optional<int> k = alert({title, ""}, buttons, Value::string("bg+/b,n/w,,,n/w*"), false);
  if (!k || *k == 0) throw Leave{1};
  if (static_cast<size_t>(*k) <= dirs.size()) {
    use_dir(dirs[*k - 1]);
    background();
    return true;
  }
  // The path typed by the user, starting from the configured one.
  ui::WindowGuard guard(rt_);
  sc::Screen& scr = sc::screen_of(rt_);
  const sc::Rect box{9, 12, 11, 68};
  sc::Attr a = sc::parse_colour(colr(rt_, 3));
  scr.fill(box, ' ', a);
  scr.box(box, sc::kFrameSingle, a);
  scr.write(10, 15, ru("Укажите путь к копиям"), a);
  Value v = Value::string(pad(trim_blanks(path), 50));
  Value* p = &v;
  Value block = eval::native_block([p](Runtime&, Args args) {
    if (args.size() > 0 && !args[0].is_nil()) *p = args[0];
    return *p;
  });
  auto field = std::make_shared<ui::GetField>(10, 39, block, "PATH", "@S27", "bg+/b,n/w*");
  scr.set_cursor_shape(sc::kCursorNormal);
  ui::read_modal(rt_, {field});
  if (field->exit_state == ui::kGeEscape) return false;
  use_dir(text_of(v));
  background();
  return true;
}

void CopunSession::choose_target(const std::string& path, const std::string& title) {
  while (!target(path, title)) {
  }
}

void CopunSession::password(const std::string& password, const std::string& title) {
  if (trim_blanks(password).empty()) return;
  if (!ask_password(password, title)) throw Leave{1};
  background();
}

bool CopunSession::ask_password(const std::string& password, const std::string& title) {
  sc::Screen& scr = sc::screen_of(rt_);
  sc::Keyboard& kb = sc::keyboard_of(rt_);
  ui::WindowGuard guard(rt_, sc::Rect{7, 20, 20, 60});
  const sc::Attr box = sc::parse_colour(colr(rt_, 13));
  const sc::Rect top{7, 20, 11, 58};
  scr.fill(top, ' ', box);
  scr.box(top, sc::kFrameSingle, box);
  scr.shadow(top);
  std::string shown = title.size() >= 30 ? title.substr(0, 30) : std::string((30 - title.size()) / 2, ' ') + title;
  // The title flashes with a tone; a key typed ahead (the space bar is
  // taken) stops it.
  for (int step = 1; step <= 7; ++step) {
    if (step % 2) {
      scr.write(9, 25, pad(shown, 30), sc::parse_colour(colr(rt_, 35)));
      scr.backend().bell();
    } else {
      scr.fill({9, 25, 10, 55}, ' ', box);
    }
    scr.flush();
    if (int k = kb.next_key(rt_); k != 0) {
      if (k == ' ') kb.inkey(rt_, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  scr.write(9, 25, pad(shown, 30), sc::parse_colour(colr(rt_, 35)));
  const sc::Rect ask{15, 20, 17, 58};
  scr.fill(ask, ' ', box);
  scr.box(ask, sc::kFrameSingle, box);
  const std::string prompt = ru("Введите пароль  ");
  scr.write(16, 25, prompt, box);
  Value v = Value::string(std::string(10, ' '));
  Value* p = &v;
  Value block = eval::native_block([p](Runtime&, Args args) {
    if (args.size() > 0 && !args[0].is_nil()) *p = args[0];
    return *p;
  });
  std::string c = colr(rt_, 77);
  auto field = std::make_shared<ui::GetField>(16, 25 + static_cast<int>(prompt.size()) + 1, block, "PASSW",
                                              "", c + "," + c);
  scr.set_cursor_shape(sc::kCursorNormal);
  ui::read_modal(rt_, {field});
  if (field->exit_state == ui::kGeEscape) return false;
  if (upper(trim_blanks(text_of(v))) == upper(trim_blanks(password))) return true;
  std::string wrong = ru("Пароль неверен !");
  scr.fill({16, 21, 16, 57}, ' ', box);
  scr.write(16, 25, pad(std::string((30 - wrong.size()) / 2, ' ') + wrong, 30), box);
  scr.backend().bell();
  kb.inkey(rt_, 5);
  return false;
}

int CopunSession::readiness() {
  notice({ru(" Проверка готовности устройства "), ustr_}, Value::string("bg+/b"));
  const std::string probe = target_path("$$$.$$$");
  bool ok = os::write_whole(probe, "abcd").ok();
  if (ok) {
    auto back = os::read_whole(probe);
    ok = back.ok() && *back == "abcd";
  }
  if (ok) {
    (void)os::remove_file(probe);  // a probe that stays harms nothing
    background();
    return 3;
  }
  std::optional<int> k = alert({ru("Устройство ") + ustr_ + ru(" не готово"), " "},
                               {ru(" Повторить "), ru(" Сменить устройство "), ru(" Завершить ")},
                               Value::string("w+/r, n/w,,,n/w*"));
  if (!k || *k == 0 || *k == 3) throw Leave{1};
  return *k;
}

int CopunSession::isready(const std::string& reading_mask, const std::string& name_mask,
                          const std::string& extension) {
  notice({ru(" Проверка готовности устройства "), ustr_}, Value::string("bg+/b"));
  std::string mask = reading_mask.empty() ? name_mask : reading_mask;
  copies_.clear();
  std::string dir = rtl::resolve_name(rt_, ustr_.empty() ? "." : ustr_).path;
  if (auto l = os::list_dir(dir, copy_pattern(mask, extension)); l.ok())
    for (const os::DirEntry& e : *l) copies_.push_back(e.name);
  if (copies_.empty()) {
    std::optional<int> k = alert({ru("Копии не найдены"), ru("или устройство ") + ustr_ + ru(" не готово"), ""},
                                 {ru(" Повторить "), ru(" Сменить устройство "), ru(" Завершить ")},
                                 Value::string("w+/r, n/w,,,n/w*"));
    if (!k || *k == 0 || *k == 3) throw Leave{1};
    rt_.memvars().assign("OT1", Value::integer(*k));
    return *k;
  }
  std::stable_sort(copies_.begin(), copies_.end(), [&](const std::string& a, const std::string& b) {
    return copy_sort_key(a, name_mask) < copy_sort_key(b, name_mask);
  });
  Value mdir = Value::new_array(0);
  for (const std::string& c : copies_) mdir.as_array()->items.push_back(list_of_texts({c}));
  rt_.memvars().assign("MDIR", mdir);
  background();
  return 3;
}

std::vector<std::string> CopunSession::entries(const std::string& name_mask) const {
  auto names = [&](const char* var) {
    std::vector<std::string> out;
    Value* v = rt_.memvars().find(var);
    if (v && v->is_array())
      for (const Value& m : v->as_array()->items) out.push_back(trim_blanks(text_of(m)));
    return out;
  };
  std::vector<std::string> gen = names("MMES"), nom = names("MMES1");
  std::vector<std::string> out;
  for (const std::string& c : copies_) out.push_back(copy_entry(c, name_mask, gen, nom));
  return out;
}

void CopunSession::line(const std::string& text) { script_ += text + "\n"; }

void CopunSession::message(const std::string& box) {
  // The script speaks to the terminal, which reads UTF-8.
  line("echo " + shell_word("               " + from866(box)));
}

void CopunSession::step(const std::string& command) {
  line(command);
  line("rc=$?");
  line("echo $rc > errorlvl.log");
}

void CopunSession::outcome(const std::vector<std::string>& failed, const std::vector<std::string>& succeeded) {
  line("if [ $rc -ne 0 ]; then");
  for (const std::string& m : failed) message(m);
  line("else");
  for (const std::string& m : succeeded) message(m);
  line("fi");
}

void CopunSession::eobat(int code, bool no_pause) {
  message(box_line('b'));
  message(box_line('w'));
  message(ru("            Нажмите любую клавишу..."));
  if (!no_pause)
    line("if [ -t 0 ]; then old=$(stty -g); stty -icanon -echo min 1; "
         "dd bs=1 count=1 >/dev/null 2>&1; stty \"$old\"; fi");
  line("exit $rc");
  if (os::Status w = os::write_whole("$$$.bat", script_); !w.ok())
    fail({ru(" О Ш И Б К А  ! "), ru("Не записывается файл $$$.bat"), file_error_text(w.dos())});
  rt_.exit_code = code;
  int level = swprun(rt_, "sh './$$$.bat'");
  if (level != 0 && level != code) throw Leave{1};
  rt_.exit_code = code;
}

// ---------------------------------------------------------------------------

namespace {

std::string eol_of(Runtime& rt) {
  Value* v = rt.memvars().find("EOL");
  return v && v->is_string() ? v->as_string() : std::string("\r\n");
}

void header(Runtime& rt, long mode, bool title) {
  sc::Screen& scr = sc::screen_of(rt);
  static const char* const kNames[3] = {"Создание копии", "Восстановление копии", "Удаление копий"};
  if (title) {
    scr.write(0, 0, pad(ru(" Утилита работы с копиями"), 80), sc::parse_colour(colr(rt, 78)));
    scr.write(0, 26, ru("(версия    )"), sc::parse_colour(colr(rt, 80)));
    scr.write(0, 34, "7.0", sc::parse_colour("r/w*"));
    if (mode >= 1 && mode <= 3) {
      static const char* const kLower[3] = {"создание копии      ", "восстановление копии",
                                            "удаление копий      "};
      scr.write(0, 38, ":", sc::parse_colour(colr(rt, 80)));
      scr.write(0, 40, ru(kLower[mode - 1]), sc::parse_colour(colr(rt, 81)));
    }
    return;
  }
  std::string name = ru(kNames[mode - 1]);
  std::string line((80 - name.size()) / 2, ' ');
  scr.write(0, 0, pad(line + name, 80), sc::parse_colour(colr(rt, 78)));
}

// COPUN(configuration, mode, stand-alone)
Value copun_fn(Runtime& rt, Args args) {
  eval::PrivateFrame privates(rt.memvars());
  ui::WindowGuard screen_back(rt);
  sc::Screen& scr = sc::screen_of(rt);
  scr.set_cursor_shape(sc::kCursorNone);
  if (!rt.memvars().find("EOL")) rt.memvars().declare_private("EOL", Value::string("\r\n"));
  const bool alone = args.size() > 2 && !args[2].is_nil();
  Value mode_v = args.size() > 1 ? args[1] : Value();
  if (alone) {
    if (rt.registry().find("LOADVAR")) eval::call_function(rt, "LOADVAR", Args());
    if (mode_v.is_string() && !trim_blanks(mode_v.as_string()).empty())
      mode_v = field_value(rt, "&" + mode_v.as_string());
  }
  long mode = mode_v.is_number() ? mode_v.as_int() : mode_v.is_string() ? std::atol(mode_v.as_string().c_str()) : 0;
  if (mode < 1 || mode > 3) mode = 0;
  std::string cfg = args.size() > 0 && args[0].is_string() && !trim_blanks(args[0].as_string()).empty()
                        ? trim_blanks(args[0].as_string())
                        : "COPUN.CFG";
  int level = 1;
  try {
    auto text = os::read_whole(rtl::resolve_name(rt, cfg).path);
    if (!text.ok() || text->empty()) {
      AlertSpec a;
      a.lines = {ru("О Ш И Б К А !"), ru(" Не найден файл конфигурации "), cfg, ""};
      a.colours = Value::string("w+/r, n/w*");
      clalert(rt, a);
      throw Leave{1};
    }
    CopunSession s(rt, parse_copun_config(*text, eol_of(rt)));
    s.declare_privates();
    const bool title = alone || mode == 0;
    scr.fill({0, 0, 0, scr.max_col()}, ' ', sc::parse_colour(colr(rt, 78)));
    header(rt, mode, title);
    s.background();
    if (mode == 0) {
      std::optional<int> k = s.alert({ru("Выберите:"), ""},
                                     {ru("    Создание копии     "), ru(" Восстановление копии  "),
                                      ru(" Удаление старых копий ")},
                                     list_of_colours({3, 2, 77}), false);
      if (!k || *k == 0) throw Leave{1};
      mode = *k;
      header(rt, mode, true);
    }
    if (mode == 1) copir(s);
    if (mode == 2) uncopir(s);
    if (mode == 3) delcop(s);
    level = rt.exit_code;
  } catch (const Leave& l) {
    level = l.level;
  }
  rt.exit_code = level;
  if (alone) {
    screen_back.keep_picture();
    scr.set_colour(colr(rt, 1));
    scr.clear_all();
    scr.set_pos(0, 0);
  }
  return Value();
}

Value cend_fn(Runtime&, Args args) { return Value::string(cend(number_of(args[0]))); }

// The utility's steps called by name outside COPUN: leaving the utility is
// the exit code and a result of .F..
template <class Step>
Value outside(Runtime& rt, Step step) {
  try {
    CopunSession s(rt, {});
    return step(s);
  } catch (const Leave& l) {
    rt.exit_code = l.level;
    return Value::logical(false);
  }
}

Value target_fn(Runtime& rt, Args args) {
  return outside(rt, [&](CopunSession& s) { return Value::logical(s.target(text_of(args[0]), text_of(args[1]))); });
}

Value password_fn(Runtime& rt, Args args) {
  return outside(rt, [&](CopunSession& s) {
    s.password(text_of(args[0]), text_of(args[1]));
    return Value::logical(true);
  });
}

Value isready_fn(Runtime& rt, Args args) {
  return outside(rt, [&](CopunSession& s) {
    return Value::integer(s.isready(text_of(args[0]), text_of(args[1]), text_of(args[2])));
  });
}

// EOBAT(code, no pause): the tail added to "$$$.bat" as it stands, and the run.
Value eobat_fn(Runtime& rt, Args args) {
  return outside(rt, [&](CopunSession& s) {
    s.take_script();
    s.eobat(static_cast<int>(number_of(args[0])), args[1].is_logical() ? args[1].as_logical() : !args[1].is_nil());
    return Value::logical(true);
  });
}

}  // namespace

void register_copun(eval::Registry& reg) {
  reg.function("COPUN", copun_fn);        // the backup copies utility
  reg.function("CEND", cend_fn);          // the ending of " копи" for a count
  reg.function("TARGET", target_fn);      // the device of the copies into USTR
  reg.function("PASSWORD", password_fn);  // the access check
  reg.function("ISREADY", isready_fn);    // the copies found into MDIR
  reg.function("EOBAT", eobat_fn);        // the script's tail, and its run
}

}  // namespace kvel::common
