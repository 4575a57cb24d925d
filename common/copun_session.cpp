/*
 * Holds one run of the backup utility: the parsed configuration, the copies directory (`ustr_`,
 * mirrored in the USTR memvar), the copies found there (`copies_`) and the shell script being
 * built (`script_`). The operations pick a device with `choose_target`, `readiness` or `isready`,
 * list copies with `entries`, and append script lines with `line`, `message`, `step` and
 * `outcome`. `eobat` must come last: it writes the script to $$$.bat and runs it. `fail` and the
 * cancel paths leave by throwing Leave{1}.
 */
#include "common/copun_session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/archiver.h"
#include "common/copun.h"
#include "common/cp866_text.h"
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
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

// The frame of the outcome box the script prints: 't' is the top with the corner of the shadow,
// 's' a separator, 'b' the bottom, and any other kind the shadow line under the box. Each repeats
// the first byte of the converted character, 45 times (46 for the shadow).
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
  // A directory chosen earlier in the run, held in USTR, is kept, so `target_path` works before
  // any device is chosen.
  if (Value* u = rt_.memvars().find("USTR"); u && u->is_string()) ustr_ = u->as_string();
}

// Declares the memvars the utility's screens read, with empty or zero values, and MMON as the
// month abbreviations. `ustr_` is cleared so it matches the new empty USTR.
void CopunSession::declare_privates() {
  rt_.memvars().declare_private("USTR", Value::string(""));
  rt_.memvars().declare_private("MDIR", Value::new_array(0));
  rt_.memvars().declare_private("OT1", Value::integer(0));
  rt_.memvars().declare_private("BL", Value::string("Echo" + std::string(15, ' ')));
  rt_.memvars().declare_private("MMON", list_of_texts(copy_months()));
  ustr_.clear();
}

// Later `line` calls append to the existing $$$.bat; without that file `script_` keeps what it
// already holds.
void CopunSession::take_script() {
  if (auto old = os::read_whole("$$$.bat"); old.ok()) script_ = *old;
}

// The value exactly as configured; a missing key gives "".
std::string CopunSession::raw(const std::string& name) const {
  auto it = config_.find(name);
  return it == config_.end() ? std::string() : it->second;
}

// Upper-cased in CP866 and, unless `keep_blanks`, stripped of spaces, so " c archk " becomes
// "CARCHK".
std::string CopunSession::key(const std::string& name, bool keep_blanks) const {
  std::string v = rtl::cp866::upper(raw(name));
  if (!keep_blanks) v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
  return v;
}

// Shades rows 1 to the last and leaves row 0. The one-item "Выход" menu is drawn only when both
// functions are registered.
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
  // Repainting first clears the previous box. Callers treat an empty result or 0 as a cancel.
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
  // A single empty button gives a box that is shown without a choice to make.
  alert(std::move(lines), {""}, std::move(colours));
}

// Never returns. Callers go on after `fail` on the basis that a failed check has already left the
// utility.
void CopunSession::fail(std::vector<std::string> lines) {
  lines.push_back("");
  alert(std::move(lines), {}, Value::string("w+/r, n/w*"));
  throw Leave{1};
}

void CopunSession::use_dir(std::string dir) {
  dir = trim_blanks(dir);
  // The separator follows the path's own style: "/media/usb" becomes "/media/usb/", and "A:"
  // becomes "A:\". An empty path stays empty and means the current directory.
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
    // If getcwd fails, the relative path is kept as it is.
    if (::getcwd(cwd, sizeof cwd)) dir = std::string(cwd) + "/" + dir;
  }
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

// Offers the configured path, then each removable mount, each with its free space, and a last
// button to type a path. Returns true once a directory is set and false when typing is escaped. A
// cancelled list throws Leave{1}.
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
      // 3221225472 free bytes are 3072 MB, which is 1024 or more, so the button shows "3.0 ГБ";
      // 500 MB shows "500 МБ".
      if (mb >= 1024)
        std::snprintf(b, sizeof b, "%.1f ", mb / 1024);
      else
        std::snprintf(b, sizeof b, "%.0f ", mb);
      free = std::string(b) + ru(mb >= 1024 ? "ГБ" : "МБ");
    } else {
      free = ru("нет доступа");
    }
    // A path longer than 40 characters keeps its last 37 after "...", so it fits the 40-column
    // field.
    buttons.push_back(" " + ui::fit(d.size() > 40 ? "..." + d.substr(d.size() - 37) : d, 40) + " " + ui::fit(free, 12));
  }
  buttons.push_back(ru(" По запросу "));
  std::optional<int> k = alert({title, ""}, buttons, Value::string("bg+/b,n/w,,,n/w*"), false);
  if (!k || *k == 0) throw Leave{1};
  // Answers 1 to dirs.size() pick a listed directory; the one after them is the typing button.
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
  Value v = Value::string(ui::fit(trim_blanks(path), 50));
  Value* p = &v;
  // The get block reads `v` when called with no argument and stores a non-nil argument into it.
  // `p` points at the local `v`, which outlives `read_modal`.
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

// Escaping from a typed path shows the device list again, until a directory is set or the list
// itself is cancelled.
void CopunSession::choose_target(const std::string& path, const std::string& title) {
  while (!target(path, title)) {
  }
}

// An empty password skips the check. A wrong or escaped password leaves the utility.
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
      scr.write(9, 25, ui::fit(shown, 30), sc::parse_colour(colr(rt_, 35)));
      scr.backend().bell();
    } else {
      scr.fill({9, 25, 10, 55}, ' ', box);
    }
    scr.flush();
    if (int k = kb.next_key(rt_); k != 0) {
      // A space is swallowed so it does not reach the password field; any other key stays queued
      // for it.
      if (k == ' ') kb.inkey(rt_, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  scr.write(9, 25, ui::fit(shown, 30), sc::parse_colour(colr(rt_, 35)));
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
  // Case and surrounding blanks are ignored on both sides.
  if (rtl::cp866::upper(trim_blanks(text_of(v))) == rtl::cp866::upper(trim_blanks(password))) return true;
  std::string wrong = ru("Пароль неверен !");
  scr.fill({16, 21, 16, 57}, ' ', box);
  scr.write(16, 25, ui::fit(std::string((30 - wrong.size()) / 2, ' ') + wrong, 30), box);
  scr.backend().bell();
  kb.inkey(rt_, 5);
  return false;
}

// Writes "abcd" to $$$.$$$ in the target directory, reads it back and removes it. Returns 3 when
// the device is ready. Otherwise it returns the user's answer: 1 retries the probe and 2 chooses
// the device again, which is how `device` in the operations loops on it.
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
  // Cancelling or choosing "Завершить" leaves the utility.
  if (!k || *k == 0 || *k == 3) throw Leave{1};
  return *k;
}

// Fills `copies_` from the files matching the pattern of the reading mask, or of the name mask
// when the reading mask is empty. It gives the same 1/2/3 answers as `readiness`, and also stores
// the answer in OT1 when nothing is found.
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
  // Sorting uses the name mask's date places, so copies run from oldest to newest. A stable sort
  // keeps the listing order for equal keys.
  std::stable_sort(copies_.begin(), copies_.end(), [&](const std::string& a, const std::string& b) {
    return copy_sort_key(a, name_mask) < copy_sort_key(b, name_mask);
  });
  Value mdir = Value::new_array(0);
  // MDIR receives each name as a one-element array, in the sorted order.
  for (const std::string& c : copies_) mdir.as_array()->items.push_back(list_of_texts({c}));
  rt_.memvars().assign("MDIR", mdir);
  background();
  return 3;
}

// One line per entry of `copies_`, in the same order, so choice k of a list maps to copies()[k-1].
// A missing MMES or MMES1 array gives an empty name list.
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

// `box` is CP866; it is converted for the UTF-8 terminal, indented by 15 spaces and quoted as a
// single shell word.
void CopunSession::message(const std::string& box) {
  // The script speaks to the terminal, which reads UTF-8.
  line("echo " + shell_word("               " + from866(box)));
}

// Keeps the command's status in rc and in errorlvl.log, for `outcome` and the final exit.
void CopunSession::step(const std::string& command) {
  line(command);
  line("rc=$?");
  line("echo $rc > errorlvl.log");
}

// Chooses its messages by rc, so it must follow a `step` or a line that sets rc.
void CopunSession::outcome(const std::vector<std::string>& failed, const std::vector<std::string>& succeeded) {
  line("if [ $rc -ne 0 ]; then");
  for (const std::string& m : failed) message(m);
  line("else");
  for (const std::string& m : succeeded) message(m);
  line("fi");
}

// Closes the box, optionally waits for a key, exits with rc, and writes and runs $$$.bat from the
// current directory. A write failure leaves through `fail`.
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
  // The run is accepted when the script returns 0 or `code`; any other level, such as the rc 1 of
  // a failed archiver, leaves with 1. On acceptance, `code` becomes the exit code.
  if (level != 0 && level != code) throw Leave{1};
  rt_.exit_code = code;
}

}  // namespace kvel::common
