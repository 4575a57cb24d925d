/*
 * Logs an operator in against a users table with the fields KOD_POLZ, P_U and PAROLE, lets that
 * operator change the password, and attaches the operator again after tables are closed.
 * LoginState, one per runtime, carries the table's alias, file and directory from the login to the
 * later re-attach and CLOSEALL, together with the title shared by their windows. An operator stays
 * attached through a record lock on the user's row, and a code already locked elsewhere is turned
 * away. Results are left in the publics KOD_ISP, KOD_DOSTUP, PASS_ISP, KOD_JOB, NAME_ISP and
 * KODER. Passwords live either in PAROLE in the shifted form made by secret or, when the access
 * file is hardened, as hashes in that file.
 */
#include "common/procz07.h"

#include <algorithm>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/keys.h"
#include "common/main.h"
#include "common/net.h"
#include "common/net_wait.h"
#include "common/passwords.h"
#include "common/publics.h"
#include "common/runner.h"
#include "common/service.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/ui/lightbar.h"
#include "platform/ui/window.h"
#include "platform/rtl/console_settings.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;
namespace api = store::api;

namespace {

// The shift of the stored form. Every workstation sharing a users table
// must use the same one.
constexpr int kSecretShift = 7;
// Length of the hidden entry field and of the stored password.
constexpr int kPassLen = 10;
// Ten blanks stand for "no password" in the entry buffer, in PASS_ISP and in PAROLE.
const std::string kNoPassword(kPassLen, ' ');

// The users table remembered for the run, shared by the login, the password
// change and the re-attach.
struct LoginState : eval::Service {
  std::string path;  // full "C:\..." path with a trailing "\"
  std::string file;
  std::string alias = "SLY";
  std::string title = ru("Защита персональных данных");
  // Set only by remember_table. reattach with no table parameter depends on it, and ends with a
  // parameter error otherwise.
  bool remembered = false;
};

LoginState& login_state(Runtime& rt) {
  if (LoginState* s = rt.find<LoginState>()) return *s;
  rt.install(std::make_unique<LoginState>());
  return *rt.find<LoginState>();
}

// Never returns: it throws EndRun, so guards on the way out, such as WindowGuard, are unwound.
// Callers rely on control not coming back.
[[noreturn]] void end_program(Runtime& rt) {
  rt.exit_code = 0;
  throw EndRun{0};
}

[[noreturn]] void restart_description() { throw eval::Break{Value::integer(1)}; }

// The tone is sounded only if a TONE function is present; otherwise nothing happens.
void beep(Runtime& rt) { call_if_present(rt, "TONE", {Value::integer(440), Value::integer(10)}); }

sc::Attr attr_of(Runtime& rt, long n) { return sc::parse_colour(colr(rt, n)); }

// Right-aligns to ten columns, so 42 becomes eight blanks followed by "42"; longer numbers are
// kept whole.
std::string str10(long n) {
  std::string s = std::to_string(n);
  return s.size() >= 10 ? s : std::string(10 - s.size(), ' ') + s;
}

// Counts bytes, which equals screen columns only for text with one byte per character.
int width_of(const std::string& s) { return static_cast<int>(s.size()); }

// Column of `word` in line `line` of a window drawn by opwind.
int column_in(const WindowPlace& p, const std::string& line, const std::string& word) {
  // Repeats opwind's centring of a line: with width 40, a line of 30 characters and the word at
  // offset 10, the column is left + 5 + 10. A missing word gives the line's first column.
  int pad = (p.width - width_of(line)) / 2;
  size_t at = line.find(word);
  return p.left + pad + static_cast<int>(at == std::string::npos ? 0 : at);
}

// A window of 7 lines with the title first, in the colours of the login windows.
WindowPlace seven_lines(Runtime& rt, const std::vector<std::string>& lines, long body,
                        long bottom) {
  WindowLines w;
  w.lines = lines;
  // The first line gets colour 81, the last line `bottom`, and the others `body`.
  for (size_t i = 0; i < lines.size(); ++i)
    w.attrs.push_back(attr_of(rt, i == 0 ? 81 : i + 1 == lines.size() ? bottom : body));
  w.min_width = 40;
  // The list of lines is never empty, so opwind always returns a place here.
  return *opwind(rt, w);
}

// A message window with the menu item "Enter" over that word of its last line;
// it waits for Enter or Esc.
void message(Runtime& rt, const std::string& first, const std::string& second,
             const std::string& bottom) {
  ui::WindowGuard guard(rt);
  const std::string& title = login_state(rt).title;
  WindowPlace p = seven_lines(rt, {title, "", first, second, "", "", bottom}, 13, 52);
  // Row top + 6 is the seventh line, the bottom one, where the word "Enter" is drawn over itself
  // as the bar's only item.
  int row = p.top + 6, col = column_in(p, bottom, "Enter");
  sc::Screen& scr = sc::screen_of(rt);
  ui::LightBar bar;
  bar.count = 1;
  bar.text = [](int) { return std::string("Enter"); };
  bar.draw = [&](int, bool current) {
    scr.write(row, col, "Enter", attr_of(rt, current ? 35 : 13));
  };
  bar.handlers = false;
  // Returns on the item being chosen or on Esc; any other end of the bar starts it again.
  for (;;) {
    ui::LightBarEnd end = ui::light_bar(rt, bar, 0);
    if (end.item == 0 || end.key == sc::kKeyEsc) return;
  }
}

// Beeps, tells why and ends the run.
[[noreturn]] void refuse(Runtime& rt, const std::string& second) {
  beep(rt);
  message(rt, ru("В Н И М А Н И Е !"), second, ru("Для выхода нажмите [Enter]"));
  end_program(rt);
}

// The hidden entry; the text and whether it ended with Esc.
struct Typed {
  std::string text;
  bool escaped = false;
};

// `col` is the column just before the field, because positions count from 1: position 1 writes at
// col + 1. Returns the whole ten-byte buffer, blanks included, and puts the cursor shape back.
Typed putpassw(Runtime& rt, int row, int col) {
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  sc::Attr a = attr_of(rt, 77);
  std::string buf = kNoPassword;
  int pos = 1;
  int shape = scr.set_cursor_shape(sc::kCursorNormal);
  for (;;) {
    scr.set_pos(row, col + pos);
    int key = kb.inkey(rt, 0);
    if (key == sc::kKeyEnter || key == sc::kKeyEsc) {
      scr.set_cursor_shape(shape);
      return {buf, key == sc::kKeyEsc};
    }
    if (key == sc::kKeyRight) {
      // The position stops at 10, so further characters overwrite the last cell instead of growing
      // the text.
      pos = std::min(pos + 1, kPassLen);
    } else if (key == sc::kKeyLeft) {
      pos = std::max(pos - 1, 1);
    } else if (key == sc::kKeyDel || key == sc::kKeyBs) {
      // Backspace moves left first and then clears; Del clears under the cursor without moving.
      if (key == sc::kKeyBs) pos = std::max(pos - 1, 1);
      buf[static_cast<size_t>(pos - 1)] = ' ';
      scr.put(row, col + pos, ' ', a);
    } else if (key >= 32 && key <= 255) {
      buf[static_cast<size_t>(pos - 1)] = static_cast<char>(key);
      scr.put(row, col + pos, '*', a);
      pos = std::min(pos + 1, kPassLen);
    }
  }
}

// The password window with its two text lines; the entry centred on row 5.
Typed ask_password(Runtime& rt, const std::string& line1) {
  ui::WindowGuard guard(rt);
  LoginState& s = login_state(rt);
  WindowPlace p = seven_lines(
      rt, {s.title, "", line1, ru("(отображение не выполняется)"), "", "", ru("ESC - выход")}, 2,
      37);
  // Centres the ten cells: with a width of 40, the field starts at left + 15.
  int col = p.left + (p.width - kPassLen) / 2;
  sc::screen_of(rt).write(p.top + 4, col, kNoPassword, attr_of(rt, 77));
  // Type-ahead is discarded so keys pressed earlier are not taken into the password.
  sc::keyboard_of(rt).clear();
  return putpassw(rt, p.top + 4, col - 1);
}

// The code window: the code, or nothing after Esc.
std::optional<long> ask_code(Runtime& rt, int width, bool free_mode) {
  ui::WindowGuard guard(rt);
  LoginState& s = login_state(rt);
  std::string prompt = ru("Введите код исполнителя: ");
  std::string line = prompt + std::string(static_cast<size_t>(width), ' ');
  // An open door is said aloud: with no active user anyone may come in.
  std::string note = free_mode ? ru("Свободный вход: пользователей нет") : "";
  WindowPlace p = seven_lines(rt, {s.title, "", "", line, "", note, ru("ESC - выход")}, 2, 37);
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  int row = p.top + 3, col = column_in(p, line, prompt) + width_of(prompt);
  sc::Attr a = attr_of(rt, 77);
  kb.clear();
  std::string digits;
  bool first = true;
  int shape = scr.set_cursor_shape(sc::kCursorNormal);
  for (;;) {
    // An empty entry is shown as "0", padded with blanks to the field width.
    std::string shown = digits.empty() ? "0" : digits;
    shown.resize(static_cast<size_t>(width), ' ');
    scr.write(row, col, shown, a);
    // The cursor never goes past the last cell of the field.
    scr.set_pos(row, col + std::min(width_of(digits), width - 1));
    int key = kb.inkey(rt, 0);
    if (key == sc::kKeyEsc) {
      scr.set_cursor_shape(shape);
      return std::nullopt;
    }
    if (key == sc::kKeyEnter) break;
    if (key >= '0' && key <= '9') {
      if (first) digits.clear();
      if (width_of(digits) < width) digits += static_cast<char>(key);
    } else if (key == sc::kKeyBs && !digits.empty()) {
      digits.pop_back();
    }
    first = false;
  }
  scr.set_cursor_shape(shape);
  // At most nine digits are converted: "1234567890" gives 123456789.
  return digits.empty() ? 0 : std::stol(digits.substr(0, 9));
}

// Sets all six login publics back to their empty values: 0, ten blanks, or an empty name.
void make_login_publics(Runtime& rt) {
  make_public(rt, "KOD_ISP", Value::integer(0));
  make_public(rt, "KOD_DOSTUP", Value::integer(0));
  make_public(rt, "PASS_ISP", Value::string(kNoPassword));
  make_public(rt, "KOD_JOB", Value::integer(0));
  make_public(rt, "NAME_ISP", Value::string(""));
  make_public(rt, "KODER", Value::integer(0));
}

// A public that does not exist reads as 0, and as an empty text in public_text.
long public_number(Runtime& rt, std::string_view name) {
  Value* v = rt.memvars().find(name);
  return v ? number_of(*v) : 0;
}

std::string public_text(Runtime& rt, std::string_view name) {
  Value* v = rt.memvars().find(name);
  return v ? text_of(*v) : std::string();
}

// Shows the error with a single exit button and then ends the run whatever is pressed.
void parameter_error(Runtime& rt, const std::string& text) {
  AlertSpec a;
  a.lines = {text, ""};
  a.buttons = {ru(" Выход ")};
  a.colours = list_of_colours({13, 2, 77, 13});
  (void)clalert(rt, a);
  end_program(rt);
}

// The opening text and the setup key of a table parameter.
std::pair<std::string, std::string> split_table_parameter(Runtime& rt, const std::string& param) {
  // The last ";" item is the setup key, passed through field_text. "users;alias X;K" gives the
  // spec "users;alias X" and the key's value; text without ";" is the whole spec with an empty
  // key.
  std::vector<std::string> items = ctoa(param, ";");
  if (items.size() < 2) return {trim_blanks(param), ""};
  std::string key = field_text(rt, items.back());
  items.pop_back();
  std::string spec;
  for (size_t i = 0; i < items.size(); ++i) spec += (i ? ";" : "") + items[i];
  return {trim_blanks(spec), trim_blanks(key)};
}

// Opens the users table into `area` (0: the first free one) and checks its
// fields; a table that cannot be opened restarts the description.
store::WorkArea& open_users(Runtime& rt, int area, const std::string& spec,
                            const std::string& key) {
  store::Store& st = store::store(rt);
  // A login while an operator is attached (the menu's "Вход" after the
  // start's login) lets the earlier operator's row go first.
  int earlier = api::area_of(rt, Value::string(login_state(rt).alias));
  if (earlier > 0 && earlier != area) api::close(rt, earlier);
  // The area is selected and emptied before net_use, which opens the table into it.
  if (area <= 0) area = st.lowest_free();
  st.select(area);
  api::close(rt, area);
  net_use(rt, spec, false, key);
  store::WorkArea* w = st.area(area);
  // An open that leaves the area empty closes it and restarts the description.
  if (!w) {
    api::close(rt, area);
    restart_description();
  }
  // Each of the three required fields is checked; a missing one names the table, the first ";"
  // item of the spec, and ends the run.
  for (const char* f : {"KOD_POLZ", "P_U", "PAROLE"}) {
    if (w->dbf().field_index(f) < 0) {
      std::string table = trim_blanks(ctoa(spec, ";")[0]);
      parameter_error(rt, ru("Ошибка: в файле ") + table + ru(" нет поля ") + f);
    }
  }
  return *w;
}

// A missing field reads as 0 in user_number and as an empty text in user_text.
long user_number(Runtime& rt, store::WorkArea& w, std::string_view name) {
  std::optional<Value> v = api::has_field(w, name) ? api::get_field(rt, w, name) : std::nullopt;
  return v ? number_of(*v) : 0;
}

std::string user_text(Runtime& rt, store::WorkArea& w, std::string_view name) {
  std::optional<Value> v = api::has_field(w, name) ? api::get_field(rt, w, name) : std::nullopt;
  return v ? text_of(*v) : std::string();
}

// Active means not deleted and P_U equal to 0. A failed move to a row ends the scan with false.
bool any_active(Runtime& rt, store::WorkArea& w) {
  for (uint32_t r = 1; r <= w.count(); ++r) {
    if (!api::go_to(rt, w, r)) return false;
    if (!w.deleted() && user_number(rt, w, "P_U") == 0) return true;
  }
  return false;
}

// Stands on the user's row: by the controlling index when there is one, else
// the first active row with the code.
bool find_user(Runtime& rt, store::WorkArea& w, long code) {
  // With an index, the seek result is taken as it is; the scan below also skips deleted rows and
  // rows whose P_U is not 0.
  if (w.order() > 0) {
    if (!api::run(rt, "DBSEEK", [&] { return w.seek(rt, Value::integer(code), false, false); }))
      return false;
    return w.found();
  }
  for (uint32_t r = 1; r <= w.count(); ++r) {
    if (!api::go_to(rt, w, r)) return false;
    if (!w.deleted() && user_number(rt, w, "KOD_POLZ") == code && user_number(rt, w, "P_U") == 0)
      return true;
  }
  return false;
}

// Stands on the operator's row and locks it for the run: an unknown code
// ends the run, a code working on another workstation starts the
// description again.
void attach_user(Runtime& rt, store::WorkArea& w, long code, const std::string& unknown) {
  if (!find_user(rt, w, code)) refuse(rt, unknown + str10(code));
  // The record lock, kept for the run, is what marks the code as working.
  if (api::try_lock(rt, w, api::LockKind::Record)) return;
  message(rt, ru("Пользователь с кодом ") + str10(code), ru("уже работает в сети"),
          ru("Для повторения нажмите [Enter]"));
  // The table is closed before the restart so that the next attempt opens it afresh.
  api::close(rt, w.number());
  restart_description();
}

// The installation's access file of the open users table; a workstation that
// insists on the hardened mode refuses a table whose file does not switch it
// on, and a file that cannot be read is never taken for a missing one.
AccessFile access_of(Runtime& rt, store::WorkArea& w) {
  // Any reported problem refuses the run, even when the file is simply absent.
  AccessFile a = read_access(access_path(w.dbf().path()));
  if (!a.problem.empty()) {
    refuse(rt, ru("Файл паролей не читается"));
  }
  if (hardened_required() && !a.hardened) {
    refuse(rt, ru("Не включен защищенный режим паролей"));
  }
  return a;
}

// Code 99 is the master only when the access file holds a master hash; otherwise it is an ordinary
// code.
bool is_master(const AccessFile& a, long code) { return code == 99 && !a.master.empty(); }

// Checks a typed password of the user on the current row. In the hardened
// mode the hash is checked (a user with no hash yet is checked against the
// table's field once and moved to a hash, the field blanked).
bool password_matches(Runtime& rt, store::WorkArea& w, const AccessFile& a, long code,
                      const std::string& typed) {
  std::string stored = trim_blanks(user_text(rt, w, "PAROLE"));
  if (!a.hardened) return trim_blanks(secret(typed)) == stored;
  auto it = a.hashes.find(code);
  // A hash of "-" means the user has no password, so only a blank entry matches.
  if (it != a.hashes.end())
    return it->second == "-" ? trim_blanks(typed).empty()
                             : verify_password(it->second, trim_blanks(typed));
  if (trim_blanks(secret(typed)) != stored) return false;
  std::string why;
  // An empty stored password moves over as "-". If storing fails, the user is still let in after a
  // message and PAROLE is kept.
  std::string hash = stored.empty() ? "-" : hash_password(trim_blanks(typed));
  if (hash.empty() || !store_hash(access_path(w.dbf().path()), code, hash, &why)) {
    message(rt, ru("Пароль не перенесен в файл паролей"), why,
            ru("Для продолжения нажмите [Enter]"));
    return true;
  }
  // The field is blanked only after the hash is stored; a failed write or commit here is not
  // reported.
  if (!stored.empty() && api::put_field(rt, w, "PAROLE", Value::string(kNoPassword)))
    (void)api::commit(rt, w);
  return true;
}

// In the hardened mode, an entry in the access file decides. Without one, a non-blank PAROLE field
// means a password is asked.
bool needs_password(Runtime& rt, store::WorkArea& w, const AccessFile& a, long code) {
  if (a.hardened) {
    auto it = a.hashes.find(code);
    if (it != a.hashes.end()) return it->second != "-";
  }
  return !trim_blanks(user_text(rt, w, "PAROLE")).empty();
}

void remember_table(Runtime& rt, store::WorkArea& w, const std::string& spec) {
  LoginState& s = login_state(rt);
  s.alias = w.alias();
  s.file = name_value(rt, parse_open_spec(spec).table);
  // In an opening text "/" separates the indexes: a directory written with
  // it (a Linux path) is kept with "\", which the path layer reads the same.
  std::replace(s.file.begin(), s.file.end(), '/', '\\');
  // A name that carries its own directory is used as it stands.
  bool has_dir = s.file.find_first_of("\\/:") != std::string::npos;
  // An empty path means the file name is used as it stands. Otherwise the path is NETPATH resolved
  // against asm_pwd, with a trailing "\".
  s.path = has_dir ? std::string() : fullpth(public_text(rt, "NETPATH"), asm_pwd(rt), true);
  s.remembered = true;
}

void login(Runtime& rt, int area, const std::string& table_param, const std::string& title) {
  sc::Screen& scr = sc::screen_of(rt);
  ui::WindowGuard guard(rt);
  AreaSelect keep(rt, Value());
  scr.set_cursor_shape(sc::kCursorNone);
  make_login_publics(rt);
  LoginState& s = login_state(rt);
  if (!title.empty()) s.title = title;
  if (trim_blanks(table_param).empty())
    parameter_error(rt, ru("Ошибка: в PROCZ07() не задан файл"));
  auto [spec, key] = split_table_parameter(rt, table_param);
  store::WorkArea& w = open_users(rt, area, spec, key);
  remember_table(rt, w, spec);
  // The access file is read before the code window, so a refused file ends the run before any code
  // is typed.
  AccessFile access = access_of(rt, w);
  // Free mode means the table has no active user at all.
  bool free_mode = !any_active(rt, w);
  int width =
      std::max(1, w.dbf().fields()[static_cast<size_t>(w.dbf().field_index("KOD_POLZ"))].len);

  long code = 0;
  for (;;) {
    std::optional<long> typed = ask_code(rt, width, free_mode && !access.hardened);
    if (!typed) end_program(rt);
    code = *typed;
    // A code of 0 is accepted only in free mode; otherwise it beeps and asks again.
    if (code != 0 || free_mode) break;
    beep(rt);
  }
  bool master = is_master(access, code);
  // KOD_ISP is set before any check, so refuse paths still leave the typed code in it.
  make_public(rt, "KOD_ISP", Value::integer(code));
  if (free_mode && !master) {
    // The hardened mode lets nobody in without a name and a password.
    if (access.hardened) {
      refuse(rt, ru("В списке пользователей никого нет"));
    }
    // A free entry gets KODER 10 and KOD_ISP 0 and is never asked for a password.
    make_public(rt, "KODER", Value::integer(10));
    make_public(rt, "KOD_ISP", Value::integer(0));
  } else if (!master) {
    attach_user(rt, w, code, ru("Введен неверный код исполнителя:"));
    make_public(rt, "KOD_DOSTUP", Value::integer(user_number(rt, w, "KOD_DOST")));
    make_public(rt, "NAME_ISP", Value::string(trim_blanks(user_text(rt, w, "NAME_POLZ"))));
    make_public(rt, "KOD_JOB", Value::integer(user_number(rt, w, "PR_DOL")));
  }
  if (master || (!free_mode && needs_password(rt, w, access, code))) {
    Typed t = ask_password(rt, ru("Введите пароль для доступа"));
    if (t.escaped) end_program(rt);
    bool ok = master ? verify_password(access.master, trim_blanks(t.text))
                     : password_matches(rt, w, access, code, t.text);
    // PASS_ISP is set before the result is known, so pause_fn can later compare against it: the
    // master's as typed, everyone else's in shifted form.
    make_public(rt, "PASS_ISP",
                Value::string(master ? trim_blanks(t.text) : trim_blanks(secret(t.text))));
    if (!ok) {
      refuse(rt, ru("ПОПЫТКА НЕСАНКЦИОНИРОВАННОГО ДОСТУПА"));
    }
  }
  // Clears keys left from the login so that they do not reach the next screen.
  sc::keyboard_of(rt).clear();
}

// Password change of the logged-in operator.
void change_password(Runtime& rt, int area) {
  AreaSelect keep(rt, Value());
  store::Store& st = store::store(rt);
  // Without a valid area, the call returns silently.
  store::WorkArea* w = area > 0 ? st.area(area) : nullptr;
  if (!w) return;
  st.select(area);
  long code = public_number(rt, "KOD_ISP");
  if (!find_user(rt, *w, code)) return;
  // Retries the row lock until it is granted or Esc is read during a 0.1 second poll of the
  // keyboard.
  if (!api::lock_retrying(
          rt, *w, api::LockKind::Record,
          [&] { return sc::keyboard_of(rt).inkey(rt, 0.1) != sc::kKeyEsc; }, true))
    return;
  AccessFile access = access_of(rt, *w);
  bool confirm = rtl::console_settings(rt).confirm;
  rtl::console_settings(rt).confirm = true;
  Typed now = ask_password(rt, ru("Введите текущий пароль"));
  rtl::console_settings(rt).confirm = confirm;
  if (now.escaped) return;
  // An access-file hash is checked through password_matches; without a hardened entry, the PAROLE
  // field is compared in shifted form.
  bool ok = access.hardened && access.hashes.count(code)
                ? password_matches(rt, *w, access, code, now.text)
                : trim_blanks(secret(now.text)) == trim_blanks(user_text(rt, *w, "PAROLE"));
  // A wrong current password ends the run rather than letting the operator try again.
  if (!ok) {
    beep(rt);
    message(rt, ru("Попытка смены пароля"), ru("несанкционированным пользователем"),
            ru("Для выхода нажмите [Enter]"));
    end_program(rt);
  }
  Typed fresh = ask_password(rt, ru("Введите новое значение пароля"));
  if (fresh.escaped) return;

  {
    ui::WindowGuard guard(rt);
    LoginState& s = login_state(rt);
    std::string buttons = ru("[  Да  ]           [  Нет  ]");
    WindowPlace p =
        seven_lines(rt, {s.title, "", ru("Заменить пароль ?"), "", buttons, ""}, 13, 13);
    sc::Screen& scr = sc::screen_of(rt);
    const std::string items[] = {ru("  Да  "), ru("  Нет  ")};
    int cols[] = {column_in(p, buttons, "[") + 1, column_in(p, buttons, ru("[  Нет")) + 1};
    ui::LightBar bar;
    bar.count = 2;
    bar.text = [&](int i) { return items[i]; };
    bar.draw = [&](int i, bool current) {
      scr.write(p.top + 4, cols[i], items[i], attr_of(rt, current ? 81 : 20));
    };
    bar.handlers = false;
    // The bar starts on item 1, so Enter at once keeps the old password; only item 0 goes on.
    if (ui::light_bar(rt, bar, 1).item != 0) return;
  }
  // A new password left entirely blank clears the password; it is stored as ten blanks and as "-"
  // in the hardened mode.
  bool blank = fresh.text == kNoPassword;
  std::string stored = blank ? kNoPassword : secret(fresh.text);
  if (access.hardened) {
    std::string why, hash = blank ? "-" : hash_password(trim_blanks(fresh.text));
    if (hash.empty() || !store_hash(access_path(w->dbf().path()), code, hash, &why)) {
      message(rt, ru("Пароль не изменен"), why, ru("Для продолжения нажмите [Enter]"));
      return;
    }
    // In the hardened mode the hash alone holds the password and PAROLE is blanked.
    stored = kNoPassword;
  }
  if (!api::put_field(rt, *w, "PAROLE", Value::string(stored)) || !api::commit(rt, *w)) {
    message(rt, ru("Пароль не изменен"), ru("Запись в файл не удалась"),
            ru("Для продолжения нажмите [Enter]"));
    return;
  }
  // PASS_ISP follows the new password only after the write and commit succeed, keeping pause_fn in
  // step with the table.
  make_public(rt, "PASS_ISP", Value::string(blank ? kNoPassword : trim_blanks(secret(fresh.text))));
}

void reattach(Runtime& rt, int area, const std::string& table_param) {
  ui::WindowGuard guard(rt);
  AreaSelect keep(rt, Value());
  // Only missing publics are created, so values from an earlier login survive; KODER alone is
  // always reset to 0.
  for (const char* name : {"KOD_ISP", "KOD_DOSTUP", "PASS_ISP", "KOD_JOB", "NAME_ISP"}) {
    if (!rt.memvars().exists(name)) {
      Value start = std::string_view(name) == "PASS_ISP"   ? Value::string(kNoPassword)
                    : std::string_view(name) == "NAME_ISP" ? Value::string("")
                                                           : Value::integer(0);
      make_public(rt, name, start);
    }
  }
  make_public(rt, "KODER", Value::integer(0));
  long code = public_number(rt, "KOD_ISP");
  LoginState& s = login_state(rt);
  std::string spec, key;
  if (!trim_blanks(table_param).empty()) {
    std::tie(spec, key) = split_table_parameter(rt, table_param);
  } else if (s.remembered) {
    // Rebuilds the opening text from the remembered table: path "C:\app\" and file "USERS" give
    // "C:\app\USERS;alias SLY".
    spec = s.path + s.file + ";alias " + s.alias;
  } else {
    parameter_error(rt, ru("Ошибка: в PROCZ09() не задан файл"));
  }
  store::WorkArea& w = open_users(rt, area, spec, key);
  if (!trim_blanks(table_param).empty()) remember_table(rt, w, spec);
  AccessFile access = access_of(rt, w);
  if (is_master(access, code)) {
    // The master is checked again against the master hash using PASS_ISP, which is kept as typed
    // for it; a mismatch ends the run.
    if (!verify_password(access.master, trim_blanks(public_text(rt, "PASS_ISP")))) end_program(rt);
    return;
  }
  // With no active users, or a code of 0, the operator becomes a free entry: all publics are
  // emptied and KODER is set to 10.
  if (code > 0 && any_active(rt, w)) {
    attach_user(rt, w, code, ru("Неверный код исполнителя:"));
    return;
  }
  make_login_publics(rt);
  make_public(rt, "KODER", Value::integer(10));
}

// The first two characters give the area through field_number, defaulting to 0; callers take the
// table parameter from the third character on.
int area_field(Runtime& rt, const std::string& param) {
  return static_cast<int>(field_number(rt, param.substr(0, std::min<size_t>(2, param.size())), 0));
}

std::string title_of(Runtime& rt, const std::string& field) {
  return trim_blanks(field).empty() ? std::string() : trim_blanks(field_text(rt, field));
}

int users_area(Runtime& rt) {
  int n = api::area_of(rt, Value::string(login_state(rt).alias));
  // Falls back to area 55 when the remembered alias is not open.
  return n > 0 ? n : 55;
}

}  // namespace

// Shifts each byte down by kSecretShift modulo 256: 'A' (65) becomes 58 (':'), and byte 3 becomes
// 252. Adding 256 first keeps the sum non-negative.
std::string secret(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>((static_cast<unsigned char>(c) + 256 - kSecretShift) % 256);
  return out;
}

// Resolves `path_in` against `current`. A path starting with "\" or holding a drive in its first
// part is returned as given. With `sep`, exactly one trailing "\" is ensured: "DATA" with current
// "C:\APP" gives "C:\APP\DATA\".
std::string fullpth(std::string_view path_in, std::string_view current, bool sep) {
  std::string path = trim_blanks(path_in);
  auto with_sep = [sep](std::string s) {
    if (sep && (s.empty() || s.back() != '\\')) s += '\\';
    return s;
  };
  if (!path.empty() && path[0] == '\\') return with_sep(path);
  std::string cur(current);
  while (cur.size() > 3 && cur.back() == '\\') cur.pop_back();
  if (path.empty()) return with_sep(cur);
  std::vector<std::string> parts = ctoa(path, "\\");
  if (parts[0].find(':') != std::string::npos) return with_sep(path);
  std::string out = cur;
  size_t from = 0;
  // Only a leading ".." is handled, and it climbs one level: "C:\A\B" gives "C:\A". The cut keeps
  // at least two characters, so from "C:\" it gives "C:" before the rest is added.
  if (parts[0] == "..") {
    size_t cut = out.find_last_of('\\');
    if (cut != std::string::npos) out.resize(std::max<size_t>(cut, 2));
    from = 1;
  } else if (parts[0] == ".") {
    from = 1;
  }
  for (size_t i = from; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    if (out.empty() || out.back() != '\\') out += '\\';
    out += parts[i];
  }
  return with_sep(out);
}

std::optional<WindowPlace> opwind(Runtime& rt, const WindowLines& w) {
  if (w.lines.empty()) return std::nullopt;
  sc::Screen& scr = sc::screen_of(rt);
  int longest = 0;
  for (const std::string& l : w.lines) longest = std::max(longest, width_of(l));
  // A shadow takes two columns, so the window is narrowed to leave room for it.
  int limit = scr.max_col() + 1 - (w.shadow ? 2 : 0);
  // Lines get one blank of margin on each side, then the result is raised to min_width and capped
  // at the screen width.
  int width = std::min(std::max(longest + 2, w.min_width), limit);
  int rows = static_cast<int>(w.lines.size());
  WindowPlace p;
  p.width = width;
  p.top = w.top.value_or((scr.max_row() + 1 - rows) / 2);
  p.left = w.left.value_or((scr.max_col() + 1 - width) / 2);
  scr.begin();
  for (int i = 0; i < rows; ++i) {
    std::string l = w.lines[static_cast<size_t>(i)].substr(0, static_cast<size_t>(width));
    int room = width - width_of(l);
    char how = static_cast<size_t>(i) < w.aligns.size() ? w.aligns[static_cast<size_t>(i)] : 'c';
    // 'l' or 'L' puts all free room before the text, 'r' or 'R' puts none, and any other letter,
    // or no letter, splits it in half.
    int before = how == 'l' || how == 'L' ? room : how == 'r' || how == 'R' ? 0 : room / 2;
    std::string shown = std::string(static_cast<size_t>(before), ' ') + l;
    shown.resize(static_cast<size_t>(width), ' ');
    sc::Attr a =
        static_cast<size_t>(i) < w.attrs.size() ? w.attrs[static_cast<size_t>(i)] : scr.colour();
    scr.write(p.top + i, p.left, shown, a);
  }
  if (w.shadow) scr.shadow(sc::Rect{p.top, p.left, p.top + rows - 1, p.left + width - 1});
  scr.end();
  return p;
}

void procz07(Step& step) {
  step.jump();
  const std::string& p2 = step.param(2);
  // The users table and area come from parameter 2, the window title from parameter 3.
  login(step.rt(), area_field(step.rt(), p2), p2.size() > 2 ? p2.substr(2) : "",
        title_of(step.rt(), step.param(3)));
}

void procz08(Step& step) {
  step.jump();
  // A missing or zero area number makes change_password return without doing anything.
  change_password(step.rt(), static_cast<int>(step.number(step.param(2), 0)));
}

void procz09(Step& step) {
  step.jump();
  const std::string& p2 = step.param(2);
  int area = area_field(step.rt(), p2);
  // Area 0 from the parameter is replaced by 55 before the re-attach.
  reattach(step.rt(), area > 0 ? area : 55, p2.size() > 2 ? p2.substr(2) : "");
}

Value procz07_fn(Runtime& rt, Args a) {
  login(rt, int_of(a[0]).value_or(0), text_of(a[1]), title_of(rt, text_of(a[2])));
  return {};
}

Value procz08_fn(Runtime& rt, Args a) {
  // Without a numeric area, the area holding the remembered alias is used, or 55.
  change_password(rt, a[0].is_number() ? static_cast<int>(a[0].as_int()) : users_area(rt));
  return {};
}

Value procz09_fn(Runtime& rt, Args a) {
  reattach(rt, int_of(a[0]).value_or(55), text_of(a[1]));
  return {};
}

namespace {

// CLOSEALL(area): every table closed, the operator attached again in `area`.
Value closeall_fn(Runtime& rt, Args a) {
  int area = int_of(a[0]).value_or(0);
  // Only a nil argument looks up the remembered alias; an explicit 0 skips the re-attach.
  if (a[0].is_nil()) area = api::area_of(rt, Value::string(login_state(rt).alias));
  call_if_present(rt, "DBCLOSEALL");
  // The empty table parameter makes reattach use the table remembered at the login.
  if (area > 0) reattach(rt, area, "");
  store::Store& st = store::store(rt);
  // Leaves the lowest free area selected for whatever runs next.
  st.select(st.lowest_free());
  return Value::logical(true);
}

// The pause screen, bound to a hot key.
Value pause_fn(Runtime& rt, Args) {
  if (!rt.memvars().exists("FLAG_FUNC")) make_public(rt, "FLAG_FUNC", Value::integer(0));
  // FLAG_FUNC blocks a second pause from starting while one is already shown.
  if (public_number(rt, "FLAG_FUNC") == 1) return {};
  make_public(rt, "FLAG_FUNC", Value::integer(1));
  sc::Keyboard& kb = sc::keyboard_of(rt);
  int hot = kb.last_key();
  // The hot key's handler is removed during the pause and restored after it, so the key cannot
  // open the pause again.
  Value handler = kb.set_handler(hot, Value());
  {
    ui::WindowGuard guard(rt);
    otmena_push(rt);
    sc::Screen& scr = sc::screen_of(rt);
    std::string pass = trim_blanks(public_text(rt, "PASS_ISP"));
    bool master = public_number(rt, "KOD_ISP") == 99;
    for (;;) {
      scr.fill(sc::Rect{0, 0, scr.max_row(), scr.max_col()}, 0xB1, attr_of(rt, 18));
      AlertSpec msg;
      msg.lines = {ru("Исполнитель:"), public_text(rt, "NAME_ISP"), ru("Пауза в работе"),
                   std::string(50, '\xC4')};
      msg.buttons = {ru("Для продолжения работы нажмите <Enter> ...")};
      msg.colours = list_of_colours({2, 2});
      (void)clalert(rt, msg);
      // An operator with an empty PASS_ISP sees the message once and returns; otherwise the loop
      // repeats until the password matches, and Esc ends the run.
      if (pass.empty()) break;
      Typed t = ask_password(rt, ru("Введите пароль для доступа"));
      if (t.escaped) end_program(rt);
      // The master's password is kept as typed, the others' in stored form.
      if ((master ? trim_blanks(t.text) : trim_blanks(secret(t.text))) == pass) break;
      beep(rt);
    }
    kb.clear();
    kb.put(' ');
    kb.inkey(rt, -1);
    otmena_pop(rt);
  }
  kb.set_handler(hot, handler);
  make_public(rt, "FLAG_FUNC", Value::integer(0));
  return {};
}

// FULLPTH(path, with separator)
Value fullpth_fn(Runtime& rt, Args a) {
  // Any non-nil second argument asks for the trailing separator.
  return Value::string(fullpth(text_of(a[0]), asm_pwd(rt), !a[1].is_nil()));
}

sc::Attr colour_value(Runtime& rt, const Value& v) {
  // A number is a colour index looked up through colr; a text is parsed as a colour itself.
  return v.is_number() ? attr_of(rt, number_of(v)) : sc::parse_colour(text_of(v));
}

// OPWIND(lines, colours, width, alignments, shadow)
Value opwind_fn(Runtime& rt, Args a) {
  WindowLines w;
  w.lines = texts_of(a[0]);
  for (size_t i = 0; i < w.lines.size(); ++i) {
    Value c;
    if (a[1].is_array()) {
      const auto& items = a[1].as_array()->items;
      // An array gives one colour per line; a single value other than the number 0 colours every
      // line.
      if (i < items.size()) c = items[i];
    } else if (!(a[1].is_number() && a[1].as_int() == 0)) {
      c = a[1];
    }
    // Missing or empty colours default to 81 for the first line and 2 for the others.
    if (c.is_nil() || (c.is_string() && c.as_string().empty())) c = Value::integer(i == 0 ? 81 : 2);
    w.attrs.push_back(colour_value(rt, c));
  }
  if (a[2].is_number()) w.min_width = static_cast<int>(a[2].as_int());
  // An array here gives top, left and width in that order; a single number sets the width only.
  if (a[2].is_array()) {
    const auto& items = a[2].as_array()->items;
    if (items.size() > 0 && items[0].is_number()) w.top = static_cast<int>(items[0].as_int());
    if (items.size() > 1 && items[1].is_number()) w.left = static_cast<int>(items[1].as_int());
    if (items.size() > 2 && items[2].is_number()) w.min_width = static_cast<int>(items[2].as_int());
  }
  if (a[3].is_array()) {
    // From an array, each alignment is the first letter of its item, and an empty item centres.
    for (const std::string& s : texts_of(a[3])) w.aligns += s.empty() ? 'c' : s[0];
  } else {
    w.aligns = text_of(a[3]);
  }
  // The shadow is drawn unless the logical false is passed.
  w.shadow = !(a[4].is_logical() && !a[4].as_logical());
  std::optional<WindowPlace> p = opwind(rt, w);
  if (!p) return {};
  Value out = Value::new_array(0);
  // Returns {top, left, width}, or nil when there were no lines.
  out.as_array()->items = {Value::integer(p->top), Value::integer(p->left),
                           Value::integer(p->width)};
  return out;
}

// PUTPASSW(row, column)
Value putpassw_fn(Runtime& rt, Args a) {
  // Only the ten-byte text is returned, so Esc cannot be told apart from Enter here.
  return Value::string(putpassw(rt, int_of(a[0]).value_or(0), int_of(a[1]).value_or(0)).text);
}

Value secret_fn(Runtime&, Args a) { return Value::string(secret(text_of(a[0]))); }

}  // namespace

void register_procz07(eval::Registry& reg) {
  reg.function("CLOSEALL", closeall_fn);  // close every table, attach the operator again
  reg.function("PAUSE", pause_fn);        // the pause screen asking for the password
  reg.function("FULLPTH", fullpth_fn);    // full path of a directory
  reg.function("OPWIND", opwind_fn);      // centred window of lines
  reg.function("PUTPASSW", putpassw_fn);  // hidden entry of a password
  reg.function("SECRET", secret_fn);      // the stored form of a password
}

}  // namespace kvel::common
