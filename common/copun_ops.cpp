// The operations of the backup utility: creating a copy, restoring one,
// deleting copies. A copy is written under a temporary name and renamed
// when the archiver succeeded; a restore extracts into a directory of its
// own beside the tables, with every table of the data directory held
// exclusively, and swaps the files in only when the extraction succeeded.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/archiver.h"
#include "common/copun.h"
#include "common/copun_session.h"
#include "common/cp866_text.h"
#include "common/procedure.h"
#include "common/publics.h"
#include "common/scrolbar.h"
#include "common/service.h"
#include "platform/os/file.h"
#include "platform/os/status.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/files.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/store/locks.h"
#include "platform/store/store.h"

namespace kvel::common {

using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;
namespace fs = std::filesystem;

namespace {

std::string absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path.empty() ? "." : path, ec);
  return ec ? path : p.lexically_normal().string();
}

// The Linux directory of a data-directory value ("": the current one),
// without a trailing separator.
std::string data_dir(Runtime& rt, const std::string& value) {
  std::string d = absolute(rtl::resolve_name(rt, trim_blanks(value).empty() ? "." : trim_blanks(value)).path);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::vector<std::string> matching(const std::string& dir, const std::vector<std::string>& patterns) {
  std::vector<std::string> out;
  for (const std::string& p : patterns) {
    auto l = os::list_dir(dir, p);
    if (!l.ok()) continue;
    for (const os::DirEntry& e : *l)
      if (std::find(out.begin(), out.end(), e.name) == out.end()) out.push_back(e.name);
  }
  return out;
}

std::string extension_of(const std::string& value) { return "." + (value.empty() ? std::string("zip") : value); }

// The archiver of the mode's keys ("C" creating, "U" restoring): the
// program the script runs (zip or unzip for the PKZIP family, else the
// configured one), its options and the redirection. A program that is not
// installed is told and leaves the utility.
ArchiverCall archiver_of(CopunSession& s, bool create) {
  const std::string p = create ? "C" : "U";
  ArchiverCall call;
  call.name = trim_blanks(s.raw(p + "ARCHK"));
  if (call.name.empty()) call.name = create ? "pkzip.exe" : "pkunzip.exe";
  call.family = archiver_family(call.name);
  call.program = call.family == ArchiverFamily::Zip ? find_program(s.rt(), create ? "zip" : "unzip")
                                                    : find_program(s.rt(), call.name);
  if (call.program.empty())
    s.fail({ru(" О Ш И Б К А  ! "), ru(create ? " Нет найден архиватор " : " Нет найден разархиватор "), call.name});
  call.options = trim_blanks(s.raw(p + "ADDIK"));
  call.further = trim_blanks(s.raw(p + "KEYSK"));
  call.redirect = shell_redirect(s.raw("THEREW"));
  return call;
}

// The Linux path of an existing table, "" when there is none.
std::string api_path(Runtime& rt, const std::string& table) {
  std::string p = store::api::path_of(rt, table, ".dbf");
  std::error_code ec;
  return fs::is_regular_file(p, ec) ? p : std::string();
}

// Day, month and year from a date source "TABLE->FIELD": the field of the
// first record of the data directory's table (a date, or a number taken as
// the part itself); today's date when there is no such table; the values
// read last when it cannot be opened.
void read_date_source(Runtime& rt, const std::string& dir, const std::string& source, int which, int& day,
                      int& month, int& year) {
  size_t arrow = source.find("->");
  if (arrow == std::string::npos) return;
  std::string table = dir + "/" + source.substr(0, arrow), field = source.substr(arrow + 2);
  std::optional<Value> v;
  if (std::string path = api_path(rt, table); path.empty()) {
    v = Value::date(rtl::today());
  } else {
    store::Store& st = store::store(rt);
    int caller = st.selected();
    if (int area = store::api::open(rt, 0, {path, "copun", true, true, true}); area) {
      store::WorkArea& a = *st.area(area);
      if (store::api::has_field(a, field)) v = store::api::get_field(rt, a, field);
      store::api::close(rt, area);
    }
    st.select(caller);
  }
  int d = day, m = month, y = year;
  if (v && v->is_date()) {
    rtl::CivilDate c = rtl::civil(v->as_date());
    d = c.day, m = c.month, y = c.year;
  } else if (v && v->is_number()) {
    d = m = y = static_cast<int>(v->as_int());
  } else {
    return;
  }
  if (which == 0 || which == 1) day = d;
  if (which == 0 || which == 2) month = m;
  if (which == 0 || which == 3) year = y % 100;
}

void wait_notice(CopunSession& s, const std::string& text) {
  s.notice({text}, Value::string(colr(s.rt(), 3)));
  sc::Screen& scr = sc::screen_of(s.rt());
  scr.fill({scr.max_row(), 0, scr.max_row(), scr.max_col()}, static_cast<uint8_t>(ru("▒")[0]),
           sc::parse_colour(colr(s.rt(), 18)));
  scr.set_pos(23, 1);
}

// The copies directory of a fixed device, or the device the user chooses,
// until one that is ready or has copies.
template <class Ready>
void device(CopunSession& s, std::string& fixed, const std::string& path, const std::string& title, Ready ready) {
  for (;;) {
    if (fixed == "1" || fixed == "2") {
      s.use_dir(path);
      fixed.clear();
    } else {
      s.choose_target(path, title);
    }
    int r;
    do {
      r = ready();
    } while (r == 1);
    if (r == 3) return;
  }
}

}  // namespace

void copir(CopunSession& s) {
  Runtime& rt = s.rt();
  std::string fixed = s.key("CONCEK");
  const bool no_pause = fixed == "2";
  const std::string ext = extension_of(s.key("CEXTEN"));
  ArchiverCall call = archiver_of(s, true);
  const std::string dir = data_dir(rt, s.key("CPATHD"));
  s.background();

  std::vector<std::string> files;
  const std::string list = s.key("CLISTF");
  if (list.size() > 1) {
    // The list file names the tables (or patterns) of the data directory.
    if (auto text = os::read_whole(rtl::resolve_name(rt, list.substr(1)).path); text.ok()) {
      std::vector<std::string> patterns;
      for (std::string l : ctoa(*text, "\n")) {
        l = trim_blanks(l);
        while (!l.empty() && l.back() == '\r') l.pop_back();
        size_t sep = l.find_last_of("\\/");
        if (sep != std::string::npos) l = l.substr(sep + 1);
        if (!l.empty()) patterns.push_back(l);
      }
      files = matching(dir, patterns);
    }
  }
  if (files.empty()) files = matching(dir, {"*.db?", "*.ntx"});
  if (files.empty())
    s.fail({ru(" О Ш И Б К А  ! "), ru(" Нет баз и индексов для копирования "),
            ru("в ") + (trim_blanks(s.key("CPATHD")).empty() ? ru("текущей ") : "") + ru("директории"),
            s.key("CPATHD")});

  device(s, fixed, s.key("CPATHK"), ru(" Копирование на устройство "), [&] { return s.readiness(); });

  int32_t today = rtl::today();
  rtl::CivilDate t = rtl::civil(today);
  int day = t.day, month = t.month, year = t.year % 100;
  const char* sources[4] = {"CDATEA", "CDATED", "CDATEM", "CDATEY"};
  for (int i = 0; i < 4; ++i)
    if (!s.key(sources[i]).empty()) read_date_source(rt, dir, s.key(sources[i]), i, day, month, year);

  const std::string mask = s.key("CIDENT");
  const std::string name = apply_name_mask(mask, day, month, year);
  std::string caption = ru("за ");
  const bool has_day = mask.find(ru("ДД")) != std::string::npos;
  const bool has_month = mask.find(ru("ММ")) != std::string::npos;
  if (has_day) caption += std::to_string(day) + " ";
  if (has_month) {
    Value* names = rt.memvars().find(has_day ? "MMES" : "MMES1");
    if (names && names->is_array() && month >= 1 && static_cast<size_t>(month) <= names->as_array()->items.size())
      caption += trim_blanks(text_of(names->as_array()->items[month - 1])) + " ";
  }
  if (mask.find(ru("ГГ")) != std::string::npos) caption += (year < 10 ? "0" : "") + std::to_string(year) + ru(" г.");

  const std::string final_path = s.target_path(name + ext);
  std::error_code ec;
  if (fs::exists(final_path, ec)) {
    // The old copy is replaced only when the new one is complete.
    std::optional<int> k = s.alert({ru("В Н И М А Н И Е !"), ru("Файл ") + s.ustr() + name + ext + ru(" уже существует"),
                                    ru("Переписать?"), ""},
                                   {ru("  Да  "), ru("  Нет  ")}, list_of_colours({13, 2, 77}), true, 2);
    if (k.value_or(0) != 1) throw Leave{1};
  }
  wait_notice(s, ru(" Ждите...  Идет копирование ") + (caption.size() > 4 ? trim_blanks(caption) + " " : ""));

  const std::string temp_path = s.target_path("$$$" + name + ext);
  call.archive = temp_path;
  call.files = files;
  const std::string tmp = shell_word(temp_path), fin = shell_word(final_path);
  s.line("#!/bin/sh");
  s.line("(cd " + shell_word(dir) + " && rm -f " + tmp + " && " + create_command(call) + ")");
  s.line("rc=$?");
  s.line("if [ $rc -eq 0 ] && [ -f " + tmp + " ]; then mv -f " + tmp + " " + fin + " || rc=1; else rm -f " + tmp +
         "; [ $rc -eq 0 ] && rc=1; fi");
  s.line("echo $rc > errorlvl.log");
  s.line("clear 2>/dev/null");
  s.message(box_line('t'));
  s.outcome({ru("█   В Н И М А Н И Е  !!     О Ш И Б К А  !!   █ │"), box_line('s'),
             ru("█   Копия не создана. Повторите копирование   █ │")},
            {ru("█          Копирование прошло УСПЕШНО         █ │")});
  s.eobat(56, no_pause);
}

namespace {

// The tables, indexes and memo files of the data directory held with the
// exclusive share lock of an exclusive open, so that no workstation uses
// them while they are replaced.
class ExclusiveHold {
 public:
  ~ExclusiveHold() {
    for (int fd : fds_) ::close(fd);
  }
  // The name of a file another program has open, or "" when all are held.
  std::string take(const std::string& dir, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      int fd = ::open((dir + "/" + n).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      fds_.push_back(fd);
      if (!store::share_lock(fd, false).ok()) return n;
    }
    return "";
  }

 private:
  std::vector<int> fds_;
};

// The directory the copy is extracted into, removed on every way out.
struct ScratchDir {
  std::string path;
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Moves the extracted files over the data directory's (and, with
// `clear_first`, the other tables, indexes and memos out of it). Every old
// file goes aside first; any failure puts everything back. Returns the
// failure's text, "" on success.
std::string swap_in(const std::string& dir, const std::string& scratch, bool clear_first) {
  const std::string aside = scratch + "/.old";
  if (os::Status st = os::make_dir(aside); !st.ok()) return aside + ": " + file_error_text(st.dos());
  std::vector<std::string> fresh;
  if (auto l = os::list_dir(scratch, "*"); l.ok())
    for (const os::DirEntry& e : *l)
      if (e.attributes.find('D') == std::string::npos) fresh.push_back(e.name);
  std::vector<std::string> old = clear_first ? matching(dir, {"*.dbf", "*.ntx", "*.dbt"}) : std::vector<std::string>{};
  // A file of the copy takes the name the table has on disk, whatever the
  // letter case inside the copy.
  std::vector<std::string> names;
  for (const std::string& f : fresh) {
    std::vector<std::string> same = matching(dir, {f});
    names.push_back(same.empty() ? f : same[0]);
    for (const std::string& o : same)
      if (std::find(old.begin(), old.end(), o) == old.end()) old.push_back(o);
  }
  std::vector<std::pair<std::string, std::string>> done;
  auto undo = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) (void)os::rename_file(it->second, it->first);
  };
  auto move = [&](const std::string& from, const std::string& to) {
    os::Status st = os::rename_file(from, to);
    if (st.ok()) done.emplace_back(from, to);
    return st.ok() ? std::string() : to + ": " + file_error_text(st.dos());
  };
  for (const std::string& o : old) {
    if (std::string e = move(dir + "/" + o, aside + "/" + o); !e.empty()) {
      undo();
      return e;
    }
  }
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (std::string e = move(scratch + "/" + fresh[i], dir + "/" + names[i]); !e.empty()) {
      undo();
      return e;
    }
  }
  return "";
}

}  // namespace

void uncopir(CopunSession& s) {
  Runtime& rt = s.rt();
  s.password(s.key("UPASSW"), ru("Восстановление копии"));
  ArchiverCall call = archiver_of(s, false);
  const std::string dir = data_dir(rt, s.key("UPATHD"));
  std::string fixed = s.key("UONCEK");
  if (fixed == "2") fixed.clear();
  const std::string mask = s.key("UIDENT"), reading = s.key("UREADK", true);
  device(s, fixed, s.key("UPATHK"), ru(" Восстановление с устройства "),
         [&] { return s.isready(reading, mask, s.key("UEXTEN").empty() ? "zip" : s.key("UEXTEN")); });

  std::vector<std::string> entries = s.entries(mask);
  std::optional<int> k = s.alert({ru("Выберите копию для восстановления"), ""}, entries,
                                  list_of_colours({3, 3, 77}), false);
  if (!k || *k == 0) throw Leave{1};
  const std::string copy = s.copies()[*k - 1];
  k = s.alert({ru(" Восстановление копии ") + entries[*k - 1], ""}, {ru(" Подтвердить "), ru(" Отменить ")},
              Value::string("bg+/b, n/w,,, n/w*"));
  if (k.value_or(0) != 1) throw Leave{1};

  ExclusiveHold hold;
  if (std::string busy = hold.take(dir, matching(dir, {"*.dbf", "*.ntx", "*.dbt"})); !busy.empty())
    s.fail({ru("В Н И М А Н И Е !"), ru("Файл ") + busy + ru(" открыт другой программой"),
            ru("Восстановление невозможно: закройте его на всех рабочих местах")});
  ScratchDir scratch;
  std::string templ = dir + "/.kvel-restore-XXXXXX";
  if (!::mkdtemp(templ.data()))
    s.fail({ru(" О Ш И Б К А  ! "), ru("Не создается рабочий каталог в"), dir, file_error_text(os::dos_error(errno))});
  scratch.path = templ;

  wait_notice(s, ru(" Ждите...  Идет восстановление копии "));
  call.archive = s.target_path(copy);
  call.target = scratch.path;
  s.line("#!/bin/sh");
  s.step(test_command(call));
  s.line("clear 2>/dev/null");
  s.message(box_line('t'));
  s.line("if [ $rc -ne 0 ]; then");
  s.message(ru("█ Копия ИСПОРЧЕНА ! Восстановление невозможно █ │"));
  s.line("else");
  s.step(extract_command(call));
  s.outcome({ru("█ В Н И М А Н И Е !  Копия НЕ ВОССТАНОВЛЕНА ! █ │")},
            {ru("█         Восстановление прошло УСПЕШНО       █ │")});
  s.line("fi");
  s.eobat(57, false);
  if (std::string e = swap_in(dir, scratch.path, s.key("UFIDEL") == "1"); !e.empty())
    s.fail({ru(" О Ш И Б К А  ! "), ru("Копия не восстановлена, таблицы остались прежними:"), e});
  rt.exit_code = 57;
}

void delcop(CopunSession& s) {
  Runtime& rt = s.rt();
  s.password(s.key("DPASSW", true), ru("Удаление копий"));
  std::string ext = s.key("DEXTEN", true);
  if (ext.empty()) ext = "zip";
  const std::string mask = s.key("DIDENT", true), reading = s.key("DREADK", true);
  std::string never;
  device(s, never, s.key("DPATHK", true), ru(" Просмотр копий на устройстве "),
         [&] { return s.isready(reading, mask, ext); });
  std::vector<std::string> entries = s.entries(mask);
  MulticSpec m;
  m.lines = {ru("С помощью клавиши <Пробел>"), ru("отметьте [X] копии для удаления:"),
             ru(" Enter - закончить выбор, ESC - отказ "), ""};
  m.items = entries;
  std::optional<std::vector<long>> marks = multic(rt, m);
  s.background();
  if (marks && entries.size() == 1) {
    std::optional<int> k = s.alert({ru("С помощью клавиши <Enter>"), ru("выберите копию для удаления,"),
                                    ru("клавиша <ESC> - отказ"), ""},
                                   {entries[0]}, Value());
    if (k.value_or(0) != 1) marks.reset();
  }
  if (!marks || marks->empty()) throw Leave{1};
  const long n = static_cast<long>(marks->size());
  std::optional<int> k = s.alert({ru("В Н И М А Н И Е !"), ru(" Вы выбрали ") + std::to_string(n) + ru(" копи") +
                                                             cend(n) + ru(" для удаления "), ""},
                                 {ru(" Удалить "), ru(" Отменить ")}, Value::string("W+/R,n/w,,,n/w*"));
  if (k.value_or(0) != 1) throw Leave{1};
  s.notice({ru("  Ждите...   Идет удаление копий  "), "", ru("ESC - остановить")}, Value::string("bg+/b"));
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  scr.fill({scr.max_row(), 0, scr.max_row(), scr.max_col()}, static_cast<uint8_t>(ru("▒")[0]),
           sc::parse_colour(colr(rt, 18)));
  long handled = 0, failures = 0;
  for (long mark : *marks) {
    if (kb.next_key(rt) == sc::kKeyEsc) {
      kb.inkey(rt, 0);
      const long done = handled - failures;
      s.alert({ru("О С Т А Н О В К А !"), ru(" Уже удалили ") + std::to_string(done) + ru(" копи") + cend(done) +
                                               ru(" из ") + std::to_string(n) + " "},
              {}, Value::string("bg+/b, n/w,,, n/w*"));
      throw Leave{1};
    }
    const std::string name = s.copies()[mark - 1];
    std::string shown = name.size() < 12 ? std::string((12 - name.size()) / 2, ' ') + name : name;
    scr.write(5, 35, shown + std::string(12 - std::min<size_t>(12, shown.size()), ' '), sc::parse_colour("bg+/b"));
    if (os::Status st = os::remove_file(s.target_path(name)); !st.ok()) {
      std::optional<int> a = s.alert({ru("О Ш И Б К А !"), ru("Не удаляется файл"), s.ustr() + name,
                                      file_error_text(st.dos()), ""},
                                     {ru(" Игнорировать "), ru("  Выйти  ")}, Value::string("w+/r, n/w,,,n/w*"));
      ++failures;
      ++handled;
      if (a.value_or(0) != 1) break;
      continue;
    }
    ++handled;
  }
  kb.clear();
  const long done = handled - failures;
  s.alert({ru(" Удалили ") + std::to_string(done) + ru(" копи") + cend(done) + ru(" из ") + std::to_string(n) + " ", ""},
          {}, Value::string("bg+/b, n/w,,, n/w*"));
  rt.exit_code = 58;
}

}  // namespace kvel::common
