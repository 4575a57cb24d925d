/*
 * Runs the viewer's printer commands: the settings and print dialog, printing, sheet eject, the
 * test page and the printer's connection command. A single PrintState per runtime holds the
 * configuration text, the profiles, the selected printer's section and the current settings.
 * printer_command first calls load to fill that state. For settings and printing it then runs
 * Dialog, which edits the state against a snapshot and writes changed keys through put_cfg_prm and
 * write_settings. A print goes on through print_start, sheet_prompt and print_run, which hands the
 * document to print_units with hooks for the ready check, the pauses and the converter output.
 */
#include "common/printrun.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/errorlog.h"
#include "common/print_device.h"
#include "common/printcfg.h"
#include "common/procedure.h"
#include "common/publics.h"
#include "common/wprint.h"
#include "platform/eval/eval.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/chooser.h"
#include "platform/ui/lightbar.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

// Keeps the last two digits, right-aligned in two places: 7 gives " 7", 123 gives "23".
std::string two(long n) {
  std::string s = std::to_string(n % 100);
  return s.size() < 2 ? " " + s : s;
}

// Cuts as well as pads: "abc" at width 2 gives "ab".
std::string padded(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// The callers read the answer as a 1-based button position and treat 0 or no value as no choice.
std::optional<int> ask(Runtime& rt, std::vector<std::string> lines,
                       std::vector<std::string> buttons = {}) {
  AlertSpec spec;
  spec.lines = std::move(lines);
  spec.buttons = std::move(buttons);
  return clalert(rt, spec);
}

// A button of the printer boxes: its text and, in colour 8, the shadow the
// boxes draw under it ("▄" after it, "▀" under it one column in).
void button(sc::Screen& scr, int row, int col, const std::string& text, sc::Attr a, sc::Attr shade) {
  // The shadow is drawn in `shade`, the text in `a`.
  scr.write(row, col, text, a);
  scr.write(row, col + static_cast<int>(text.size()), std::string(1, '\xDC'), shade);
  scr.write(row + 1, col + 1, std::string(text.size(), '\xDF'), shade);
}

// A message of the eject and the test page: its lines in a box with an
// "  Ok  " mark, until a key or for 5 seconds.
void told(Runtime& rt, const std::vector<std::string>& lines) {
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  ui::WindowGuard guard(rt);
  sc::Rect box{8, 24, 14, 56};
  sc::Attr c13 = colr_attr(rt, 13);
  scr.clear(box, c13);
  scr.box(box, 1, c13);
  scr.shadow(box);
  // At most three lines, each cut to 31 characters and centred in columns 25 to 55; a 21-character
  // line starts at column 30.
  for (size_t i = 0; i < lines.size() && i < 3; ++i) {
    std::string l = lines[i].substr(0, 31);
    scr.write(9 + static_cast<int>(i), 25 + (31 - static_cast<int>(l.size())) / 2, l, c13);
  }
  button(scr, 12, 37, "  Ok  ", colr_attr(rt, 77), colr_attr(rt, 8));
  // Keys typed earlier are dropped so they cannot close the box at once; the key that ends the
  // wait is not used.
  kb.clear();
  kb.inkey(rt, 5.0);
}

// The not-ready box of the unit loop, waiting up to 5 seconds for a key:
// true to check the printer again (no key, Enter, " Продолжить "), false to
// abandon the copy (Esc, F10, " Отказаться ").
bool not_ready_box(Runtime& rt) {
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  ui::WindowGuard guard(rt);
  sc::Rect box{9, 24, 14, 56};
  sc::Attr c13 = colr_attr(rt, 13), shade = colr_attr(rt, 8);
  scr.clear(box, c13);
  scr.box(box, 1, c13);
  scr.shadow(box);
  scr.write(10, 27, ru("Внимание ! Принтер не готов"), c13);
  const std::string prompts[2] = {ru(" Продолжить "), ru(" Отказаться ")};
  const int cols[2] = {26, 42};
  auto draw = [&](int item, bool current) {
    button(scr, 12, cols[item], prompts[item], current ? colr_attr(rt, 53) : colr_attr(rt, 2), shade);
  };
  // Continue is the lit choice, so a timeout or Enter keeps checking.
  draw(0, true);
  draw(1, false);
  kb.clear();
  int key = kb.inkey(rt, 5.0);
  // A key value of 0 is the 5-second timeout.
  if (key == 0 || key == sc::kKeyEnter) return true;
  if (key == sc::kKeyEsc || key == sc::function_key(10)) return false;
  // Any other key is put back so the light bar handles it as its first keystroke.
  kb.put(key);
  ui::LightBar bar;
  bar.count = 2;
  bar.text = [&](int item) { return prompts[item]; };
  bar.draw = draw;
  bar.handlers = false;
  // Item 0 is " Продолжить ".
  return ui::light_bar(rt, bar, 0).item == 0;
}

// Any non-empty value of the key skips the printer queries.
bool always_ready(const PrintState& st) { return !get_cfg_prm(ru("ВсегдаГотов"), st.section).empty(); }

// Up to `tries` ready queries, `gap` seconds apart.
bool ready(const PrintState& st, int tries, double gap) {
  if (always_ready(st)) return true;
  for (int i = 0; i < tries; ++i) {
    // With a gap of 0 the queries run back to back; 75 tries 1/75 s apart take about one second.
    if (printer_ready(st.device)) return true;
    if (gap > 0) std::this_thread::sleep_for(std::chrono::duration<double>(gap));
  }
  return false;
}

void select_printer(PrintState& st, long n) {
  st.printer = n;
  // A missing section gives "", which also makes the printer a non-converter one.
  st.section = printer_section(n, st.profiles);
  st.windows = is_windows_profile(st.section);
}

bool store_settings(Runtime& rt, PrintState& st) {
  std::string error;
  if (write_settings(rt, st.cfg, &error)) return true;
  ask(rt, {ru("Параметры печати не записаны"), error});
  return false;
}

// The first printer command of a viewer run: the configuration, the
// profiles and the printer (the last of the list when the configured one is
// missing, stored at once).
void load(Runtime& rt, PrintState& st) {
  // The files are read and the keys parsed only on the first command; later commands keep the
  // edited state.
  if (!st.loaded) {
    st.loaded = true;
    st.cfg = read_settings(rt);
    // An empty configuration becomes "1"; no key is found in it, so every setting below reads 0.
    if (st.cfg.empty()) st.cfg = "1";
    st.profiles = read_profiles(rt);
    std::vector<PrinterEntry> list = list_printers(st.profiles);
    long n = cfg_number("i20_Printer=", st.cfg);
    bool listed = false;
    for (const PrinterEntry& e : list) listed = listed || e.number == n;
    // A configured printer absent from the profiles is replaced by the last one listed and saved
    // at once: with printers 1, 3 and 5 and i20_Printer= 2, printer 5 is stored as " 5".
    if (!list.empty() && !listed) {
      n = list.back().number;
      st.cfg = put_cfg_prm("i20_Printer=", two(n), st.cfg);
      store_settings(rt, st);
    }
    st.printer = n;
    st.orientation = cfg_number("i20_Orientation=", st.cfg, true);
    st.mode = cfg_number("i20_Mode=", st.cfg);
    st.margin = cfg_number("i20_Margin=", st.cfg);
    st.feed = cfg_number("i20_ElPause=", st.cfg, true);
    st.eject = cfg_number("i20_ElEject=", st.cfg, true);
    // A nonzero t asks recompute to pick the print mode for that width.
    st.t = st.width;
  }
  // Later commands read the profiles again while they are still empty.
  if (st.profiles.empty()) st.profiles = read_profiles(rt);
  select_printer(st, st.printer);
  // Converter printers always print as a roll with automatic eject, whatever the configuration
  // says.
  if (st.windows) {
    st.feed = 1;
    st.eject = 1;
  }
}

// Publishes the settings that expressions of the profile may read.
void publish(Runtime& rt, const PrintState& st) {
  set(rt, pub::VarName{"ORNT"}, Value::integer(st.orientation));
  set(rt, pub::VarName{"NREG"}, Value::integer(st.mode));
  set(rt, pub::VarName{"MARGIN"}, Value::integer(st.margin));
  set(rt, pub::VarName{"WIDE"}, Value::integer(st.width));
  set(rt, pub::VarName{"CFG"}, Value::string(st.cfg));
  set(rt, pub::VarName{"F1PRN"}, Value::string(st.section));
  set(rt, pub::VarName{"LWIN"}, Value::logical(st.windows));
}

// The trace's title line and the line of settings.
void trace_settings(Runtime& rt, const PrintState& st, const char* title) {
  // The title is one entry, the settings a second, each value after its name.
  tracelog(rt, {Value::string(ru(title))});
  tracelog(rt, {Value::string(ru("Принтер")), Value::integer(st.printer), Value::string(ru("Ориентация")),
                Value::integer(st.orientation), Value::string(ru("Отступ")), Value::integer(st.margin),
                Value::string(ru("Пауза/Рулон")), Value::integer(st.feed),
                Value::string(ru("Автоматический выброс")), Value::integer(st.eject)});
}

StartSettings start_settings(Runtime& rt, const PrintState& st) {
  // The text width is the width to fit.
  StartSettings s{st.orientation, st.mode, st.margin, st.width, false};
  // The text counts as code page 1251 only when the public CPTEXT reads exactly "1251".
  s.cp1251 = text_of(get(rt, pub::VarName{"CPTEXT"})) == "1251";
  return s;
}

// A pick list of texts at (row, col); the chosen index or -1.
int pick(Runtime& rt, int row, int col, const std::vector<std::string>& items, int current) {
  // An empty list opens no box.
  if (items.empty()) return -1;
  size_t w = 1;
  for (const std::string& s : items) w = std::max(w, s.size());
  // The box grows with the list but its bottom stays at kRows - 2: four items from row 9 end at
  // row 14.
  int bottom = std::min(sc::kRows - 2, row + static_cast<int>(items.size()) + 1);
  sc::Rect box{row, col, bottom, col + static_cast<int>(w) + 1};
  ui::WindowGuard guard(rt, box);
  sc::Screen& scr = sc::screen_of(rt);
  scr.box(box, 1, colr_attr(rt, 2));
  ui::ChooserSpec spec;
  spec.area = {row + 1, col + 1, bottom - 1, col + static_cast<int>(w)};
  spec.count = static_cast<int>(items.size());
  spec.item = [&](int i) { return padded(items[static_cast<size_t>(i)], w); };
  // The chooser counts from 1, so the index is shifted on the way in and out; an aborted choice of
  // 0 comes back as -1. A negative current starts on the first item.
  spec.first = std::max(0, current) + 1;
  return ui::choose(rt, spec) - 1;
}

// A number edited in place with a picture of `width` nines.
long edit_number(Runtime& rt, int row, int col, long value, int width, sc::Attr a) {
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  std::string digits;
  for (;;) {
    // Until a digit is typed the old value is shown; typed digits replace it rather than extend
    // it.
    std::string shown = digits.empty() ? std::to_string(value) : digits;
    shown.insert(0, static_cast<size_t>(std::max(0, width - static_cast<int>(shown.size()))), ' ');
    scr.write(row, col, shown, a);
    scr.set_pos(row, col + width - 1);
    int key = kb.inkey(rt, 0);
    // Esc and an Enter with no digits both keep the old value.
    if (key == sc::kKeyEsc) return value;
    if (key == sc::kKeyEnter) return digits.empty() ? value : std::atol(digits.c_str());
    // Digits beyond `width` are ignored, so a width of 2 allows 0 to 99.
    if (key >= '0' && key <= '9' && static_cast<int>(digits.size()) < width) digits += static_cast<char>(key);
    if (key == sc::kKeyBs && !digits.empty()) digits.pop_back();
  }
}

// The dialog's items are numbered 1 to 9 as act and enabled use them; the chooser's own index is
// one less.
struct Dialog {
  Runtime& rt;
  PrintState& st;
  bool print;  // a print command (else settings)
  bool cursor;
  // The settings as last stored or as the dialog began; changed, store and back_to_start compare
  // or restore against it.
  PrintState start;
  std::vector<PrintMode> modes;
  // The cache keys of `modes`; -1 forces the first read.
  long modes_for_printer = -1;
  long modes_for_orientation = -1;

  bool has_line(const char* key) const { return find_cfg_prm(ru(key), st.section).found(); }
  bool mode_ok() const { return !modes.empty(); }
  bool eject_ok() const { return !st.windows && has_line("ВЫБРОС"); }
  bool margin_ok() const { return has_line("ОТСТУП"); }
  const PrintMode* current_mode() const {
    for (const PrintMode& m : modes) {
      if (m.number == st.mode) return &m;
    }
    return nullptr;
  }

  // The availability and the automatic print mode (step 3).
  void recompute() {
    // The modes are read again only when the printer or the orientation differs from the cached
    // ones.
    if (modes_for_printer != st.printer || modes_for_orientation != st.orientation) {
      modes = print_modes(st.section);
      modes_for_printer = st.printer;
      modes_for_orientation = st.orientation;
    }
    // A pending width (t nonzero) picks the automatic mode once and is then cleared; auto_mode
    // cannot give -1 here because the list is not empty.
    if (!modes.empty() && st.t != 0) {
      st.mode = modes[static_cast<size_t>(auto_mode(modes, st.orientation == 1, st.t, st.margin))].number;
      st.t = 0;
    } else if (st.t == 0 && !modes.empty() && !current_mode()) {
      st.mode = modes.front().number;
    }
  }

  std::string value(int item) const {
    std::vector<PrinterEntry> list = list_printers(st.profiles);
    switch (item) {
      case 1:
        for (const PrinterEntry& e : list) {
          if (e.number == st.printer) return e.name;
        }
        return ru("не задан");
      case 2: return ru(st.orientation == 0 ? "книга █" : "альбом ▄▄ ");
      case 3: {
        const PrintMode* m = current_mode();
        if (!m) return ru("Сжатие невозможно");
        long w = st.width;
        std::string s;
        // The width and margin precede the label: width 80 with margin 5 shows "80+5: ", with
        // margin 0 just "80: ".
        if (w != 0) s = std::to_string(w) + (st.margin ? "+" + std::to_string(st.margin) : "") + ": ";
        return s + mode_label(*m, st.orientation == 1);
      }
      case 4: return ru(st.feed == 0 ? "паузы для смены листа" : "рулон/лоток: без пауз");
      case 5:
        // A converter printer shows its forced eject setting even though the item is disabled.
        if (!eject_ok() && !st.windows) return ru("Выброс невозможен");
        return ru(st.eject == 0 ? "без выброса" : "автоматический выброс");
      case 6: return margin_ok() ? two(st.margin) : ru("Отступ невозможен");
      default: return "";
    }
  }

  bool enabled(int item) const {
    switch (item) {
      case 1: return !list_printers(st.profiles).empty();
      case 3: return mode_ok();
      case 5: return eject_ok();
      case 6: return margin_ok();
      // Item 7 is the separator line and can never be chosen.
      case 7: return false;
      default: return true;
    }
  }

  void draw() {
    sc::Screen& scr = sc::screen_of(rt);
    sc::Rect box{6, 12, 16, 66};
    scr.box(box, 1, colr_attr(rt, 2));
    scr.shadow(box);
    // The vertical rule splits the item names from their values.
    for (int r = 7; r <= 15; ++r) scr.put(r, 30, 0xB3, colr_attr(rt, 20));  // │
    if (print) {
      scr.write(6, cursor ? 30 : 36, ru(cursor ? " Печать от курсора " : " Печать "), colr_attr(rt, 20));
    } else {
      scr.write(6, 24, ru(" Настройка параметров печати "), colr_attr(rt, 20));
    }
    scr.write(13, 29, ru("─┼"), colr_attr(rt, 20));
    scr.write(13, 34, ru("─"), colr_attr(rt, 20));
    for (int item = 1; item <= 6; ++item) {
      // Values of disabled items are drawn in colour 20 instead of 18.
      scr.write(6 + item, 32, padded(value(item), 34), colr_attr(rt, enabled(item) ? 18 : 20));
    }
    scr.write(14, 32, ru("Параметры хранятся в "), colr_attr(rt, 2));
    scr.write(14, 53, padded(text_of(get(rt, pub::CFGFILE)).substr(0, 12), 12), colr_attr(rt, 18));
    scr.write(15, 32, ru("Свойства принтеров в "), colr_attr(rt, 2));
    scr.write(15, 53, "printer.cfg ", colr_attr(rt, 18));
  }

  std::string item_text(int i) const {
    static const char* const kItems[] = {" Принтер", " Ориентация", " Сжатие", " Подача бумаги ",
                                         " Выброс бумаги", " Отступ слева", "───────────────"};
    std::string s;
    // Indexes 0 to 6 come from the table, 7 is the print or store item, 8 the copies or cancel
    // item.
    if (i < 7) {
      s = ru(kItems[i]);
    } else if (i == 7) {
      s = ru(print ? "  П Е Ч А Т Ь" : "   Запомнить");
    } else {
      s = print ? ru(" число копий ") + std::to_string(st.copies) : ru("   Отменить");
    }
    return padded(s, 15);
  }

  bool changed() const {
    // The mode counts only when no automatic pick is pending, and feed and eject only for
    // non-converter printers, whose values load and act force.
    return st.printer != start.printer || st.orientation != start.orientation ||
           st.margin != start.margin || (st.t == 0 && st.mode != start.mode) ||
           (!st.windows && (st.feed != start.feed || st.eject != start.eject));
  }

  void store() {
    tracelog(rt, {Value::string(ru("Запись параметров")), Value::string("Windows printer"),
                  Value::logical(st.windows)});
    // Only values that differ from the snapshot are written; wide keys take two() form, others
    // only the last digit.
    auto put = [&](const char* key, const char* name, long v, bool wide, long was) {
      if (v == was) return;
      st.cfg = put_cfg_prm(key, wide ? two(v) : std::to_string(v % 10), st.cfg);
      tracelog(rt, {Value::string(ru(name)), Value::integer(v)});
    };
    put("i20_Printer=", "Принтер", st.printer, true, start.printer);
    put("i20_Orientation=", "Ориентация", st.orientation, false, start.orientation);
    put("i20_Margin=", "Отступ", st.margin, true, start.margin);
    if (!st.windows) {
      put("i20_ElPause=", "Пауза/Рулон", st.feed, false, start.feed);
      put("i20_ElEject=", "Автоматический выброс", st.eject, false, start.eject);
    }
    // A mode still waiting for its automatic pick is not stored.
    if (st.t == 0) put("i20_Mode=", "Mode", st.mode, true, start.mode);
    store_settings(rt, st);
    // The new snapshot makes later changes compare with what was just stored.
    start = st;
  }

  void back_to_start() {
    // The settings revert but the configuration text stays as it is.
    std::string cfg = st.cfg;
    st = start;
    st.cfg = cfg;
  }

  // Runs the dialog; true when the print item was chosen.
  bool run() {
    // The caller's guard gives the screen back: the sheet prompt and the
    // printing notice are drawn over the dialog.
    recompute();  // the automatic print mode is no change of the user's
    // Taken after the first recompute, so the automatic mode does not count as a change.
    start = st;
    // A print command starts on the print item, the settings command on the print mode.
    int last = print ? 8 : 3;
    for (;;) {
      recompute();
      draw();
      ui::ChooserSpec spec;
      spec.area = {7, 14, 15, 28};
      spec.count = 9;
      spec.item = [this](int i) { return item_text(i); };
      spec.enabled = [this](int i) { return enabled(i + 1); };
      spec.first = last;
      // Nine items in nine rows: the current item sits in its own row with no scrolling.
      spec.first_row = last - 1;
      spec.user = [this](int mode, int, int) {
        // Only keys the chooser does not handle itself reach here; Right and Enter select, Esc
        // aborts.
        if (mode != ui::kAcException) return static_cast<int>(ui::kAcContinue);
        int key = sc::keyboard_of(rt).last_key();
        if (key == sc::kKeyRight || key == sc::kKeyEnter) return static_cast<int>(ui::kAcSelect);
        if (key == sc::kKeyEsc) return static_cast<int>(ui::kAcAbort);
        return static_cast<int>(ui::kAcContinue);
      };
      int item = ui::choose(rt, spec);
      if (item == 0) {  // Esc
        // Esc with nothing changed leaves without a question.
        if (!changed()) return false;
        std::optional<int> a = ask(rt, {ru(" Сохранить изменения "), ru("параметров печати ?")},
                                   {ru("  Да  "), ru("  Нет  ")});
        // No answer or 0 returns to the dialog; 1 (Да) stores, any other answer reverts.
        if (!a || *a == 0) continue;
        if (*a == 1) {
          store();
        } else {
          back_to_start();
        }
        return false;
      }
      last = item;
      // Marks the chosen item before its box opens.
      sc::screen_of(rt).write(6 + item, 14, ru("√"), colr_attr(rt, 2));
      if (!act(item)) return true;
    }
  }

  // One item; false when the dialog ends with printing.
  bool act(int item) {
    switch (item) {
      case 1: {
        std::vector<PrinterEntry> list = list_printers(st.profiles);
        std::vector<std::string> names;
        int cur = 0;
        for (size_t i = 0; i < list.size(); ++i) {
          names.push_back(list[i].name);
          if (list[i].number == st.printer) cur = static_cast<int>(i);
        }
        int k = pick(rt, 8, 31, names, cur);
        if (k >= 0) {
          // The new printer's section is loaded; the mode cache is keyed on the printer, so
          // recompute reads its modes again.
          select_printer(st, list[static_cast<size_t>(k)].number);
          if (st.windows) st.feed = st.eject = 1;
          // A new printer, orientation or margin asks for a new automatic mode.
          st.t = st.width;
        }
        return true;
      }
      case 2: {
        int k = pick(rt, 9, 31, {ru("книга █"), ru("альбом ▄▄ ")}, static_cast<int>(st.orientation));
        if (k >= 0) {
          st.orientation = k;
          st.t = st.width;
        }
        return true;
      }
      case 3: {
        std::vector<std::string> labels;
        int cur = 0;
        for (size_t i = 0; i < modes.size(); ++i) {
          labels.push_back(mode_label(modes[i], st.orientation == 1));
          if (modes[i].number == st.mode) cur = static_cast<int>(i);
        }
        int k = pick(rt, 10, 31, labels, cur);
        if (k >= 0) {
          const PrintMode& m = modes[static_cast<size_t>(k)];
          st.mode = m.number;
          // The text width becomes the mode's width less the margin, at least 0: 137 characters
          // with margin 10 gives 127. t = 0 keeps this user choice.
          st.width = std::max(0L, m.width(st.orientation == 1) - st.margin);
          st.t = 0;
        }
        return true;
      }
      case 4: {
        int k = pick(rt, 11, 31, {ru("паузы для смены листа"), ru("рулон/лоток: без пауз")},
                     static_cast<int>(st.feed));
        if (k >= 0) st.feed = k;
        return true;
      }
      case 5: {
        int k = pick(rt, 12, 31, {ru("без выброса"), ru("автоматический выброс")},
                     static_cast<int>(st.eject));
        if (k >= 0) st.eject = k;
        return true;
      }
      case 6:
        // Two digits, so the margin stays within 0 to 99.
        st.margin = edit_number(rt, 12, 32, st.margin, 2, colr_attr(rt, 18));
        st.t = st.width;
        return true;
      case 8:
        // The print item ends the dialog; for settings it stores and the dialog stays open.
        if (print) return false;
        store();
        return true;
      case 9:
        if (print) {
          long c = edit_number(rt, 15, 27, st.copies, 1, colr_attr(rt, 18));
          // One digit clamped to 1..9; a typed 0 gives one copy.
          st.copies = std::clamp(c, 1L, 9L);
        } else {
          // Cancel reverts to the snapshot and keeps the dialog open.
          back_to_start();
        }
        return true;
      default:
        return true;
    }
  }
};

// The sheet prompt: true to print, false to end; `again` for another key.
bool sheet_prompt(Runtime& rt, bool windows, bool* again) {
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  scr.write(14, 31, ru(" Вставьте лист и нажмите          "), colr_attr(rt, 2));
  scr.write(14, 56, ru(" Пробел "), colr_attr(rt, 13));
  scr.write(15, 31, ru(" ESC-выход, другие кл.- настройка "), colr_attr(rt, 2));
  (void)windows;
  kb.clear();
  int key = kb.inkey(rt, 0);
  *again = false;
  // Space prints; Esc or F10 ends; any other key sets `again`, so the caller reopens the dialog.
  if (key == ' ') return true;
  if (key != sc::kKeyEsc && key != sc::function_key(10)) *again = true;
  return false;
}

void printing_screen(Runtime& rt, bool windows) {
  sc::Screen& scr = sc::screen_of(rt);
  auto centred = [](std::string s) {
    // Text of 20 characters gets 7 leading blanks and is padded to 34; longer text is cut.
    size_t pad = s.size() < 34 ? (34 - s.size()) / 2 : 0;
    return padded(std::string(pad, ' ') + s, 34);
  };
  scr.write(14, 31, centred(ru("Ждите, идет печать ...")), colr_attr(rt, 18));
  scr.write(15, 31, centred(windows ? "" : ru("ESC - пауза")), colr_attr(rt, 18));
}

// A pause at a sheet's end or after Esc: true to go on.
bool pause_printing(Runtime& rt, bool sheet_end) {
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  // At a sheet's end the user inserts a sheet; after Esc the user waits for the printer to stop.
  if (sheet_end) {
    scr.write(14, 31, ru(" Вставьте лист и нажмите          "), colr_attr(rt, 2));
    scr.write(14, 56, ru(" Пробел "), colr_attr(rt, 13));
    scr.write(15, 31, ru("            ESC - выход           "), colr_attr(rt, 2));
  } else {
    scr.write(14, 31, ru("   Подождите остановки принтера   "), colr_attr(rt, 2));
    scr.write(15, 31, ru(" Пробел: продолжить,      : выход "), colr_attr(rt, 2));
    scr.write(15, 52, " ESC ", colr_attr(rt, 13));
  }
  kb.clear();
  // Waits with no timeout; keys other than Space, Esc and F10 are ignored.
  for (;;) {
    int key = kb.inkey(rt, 0);
    if (key == ' ') return true;
    if (key == sc::kKeyEsc || key == sc::function_key(10)) return false;
  }
}

// The start of a print command, before the sheet prompt: the trace and the
// ready check; false when the user gives the command up.
bool print_start(Runtime& rt, PrintState& st) {
  trace_settings(rt, st, "Печать");
  // 26 back-to-back queries before the user is asked.
  if (ready(st, 26, 0)) return true;
  std::optional<int> a = ask(rt, {ru(" Внимание ! Принтер не готов ")}, {ru(" Продолжить "), ru(" Отказаться ")});
  // Button 1 (" Продолжить ") goes on; no answer or the other button gives up.
  return a && *a == 1;
}

void print_run(Runtime& rt, PrintState& st, bool from_cursor) {
  std::vector<std::string> ps = viewer_pieces(rt);
  long overlap = number_of(get(rt, pub::VarName{"HVOST"}));
  size_t piece = 0, offset = 0;
  if (from_cursor) {
    // NB is the 1-based piece and NSTR the line in it; an NB out of range leaves the offset at 0.
    piece = static_cast<size_t>(std::max(1L, number_of(get(rt, pub::VarName{"NB"}), 1)) - 1);
    if (piece < ps.size()) offset = line_offset(ps[piece], number_of(get(rt, pub::VarName{"NSTR"}), 1));
  }
  // A negative HVOST counts as 0.
  std::string doc = document_from(ps, static_cast<size_t>(std::max(0L, overlap)), piece, offset);
  // Published first because the start sequences are built from profile expressions that read these
  // values.
  publish(rt, st);
  // Both start sequences are made before printing: the raw one goes through print_units, the
  // converter one with each flush.
  std::string raw_start = start_param(rt, st.section, false, start_settings(rt, st));
  std::string win_start = start_param(rt, st.section, true, start_settings(rt, st));
  printing_screen(rt, st.windows);

  PrintDevice dev(st.device, "kvel");
  sc::Keyboard& kb = sc::keyboard_of(rt);
  PrintHooks hooks;
  hooks.ready = [&] {
    // Each round is about a second of queries, then the not-ready box; declining in it abandons
    // the copy.
    while (!ready(st, 75, 1.0 / 75)) {
      if (!not_ready_box(rt)) return false;
    }
    return true;
  };
  hooks.after_unit = [&](bool sheet_end) {
    int next = kb.next_key(rt);
    // A key other than Esc typed during printing is read away and ignored.
    if (next != 0 && next != sc::kKeyEsc) kb.inkey(rt, -1);  // typed while printing: dropped
    // Printing pauses only for Esc or at a sheet's end; going on redraws the printing notice.
    if (next != sc::kKeyEsc && !sheet_end) return true;
    bool go_on = pause_printing(rt, sheet_end);
    if (go_on) printing_screen(rt, st.windows);
    return go_on;
  };
  hooks.flush = [&](std::string_view text) { wprinttxt(rt, text, win_start, false); };
  // Roll feed and automatic eject are the settings of value 1; the eject sequence comes from the
  // section.
  UnitOptions opt{st.feed == 1, st.eject == 1, get_cfg_prm(ru("ВЫБРОС"), st.section), st.windows};
  bool started = false;
  for (long copy = 0; copy < st.copies; ++copy) {
    // A converter printer in roll mode gets the whole document per copy; a failure stops the
    // remaining copies.
    if (st.windows && st.feed == 1) {
      if (!wprinttxt(rt, doc, win_start, false)) break;
      continue;
    }
    std::string out;
    print_units(doc, opt, raw_start, started, out, hooks);
    // Each copy's units are collected in `out` and then written to the device.
    dev.write(out);
  }
  // Failures of the device surface only at close, in one message.
  if (!dev.close()) ask(rt, {ru("Печать не выполнена"), dev.error()});
}

void eject(Runtime& rt, PrintState& st) {
  std::string seq = get_cfg_prm(ru("ВЫБРОС"), st.section);
  // Without an eject sequence in the profile nothing is sent.
  if (seq.empty()) {
    ask(rt, {ru(" Для выбранного принтера "), ru("выброс листа невозможен"), ru("(смотри printer.cfg)")});
    return;
  }
  std::string error;
  // One ready query only.
  if (!ready(st, 1, 0)) {
    told(rt, {ru(" Принтер не готов !"), ru("Выброс листа не выполнен")});
  } else if (!print_document(st.device, "kvel", seq, kRawFormat, &error)) {
    told(rt, {ru("Выброс листа не выполнен"), error});
  } else {
    told(rt, {ru(" На принтер подана команда "), ru("на выброс листа")});
  }
}

void test_page(Runtime& rt, PrintState& st) {
  if (!ready(st, 75, 1.0 / 75)) {
    told(rt, {ru("Принтер не готов")});
    return;
  }
  const std::string& s = st.section;
  // The page starts with the reset and landscape sequences of the profile.
  std::string page = get_cfg_prm("RESET", s) + get_cfg_prm(ru("АЛЬБОМ"), s);
  std::vector<PrintMode> modes = print_modes(s);
  std::string sample = get_cfg_prm(ru("ПодчеркДа"), s) + ru("подчеркнутая") +
                       get_cfg_prm(ru("ПодчеркНет"), s) + get_cfg_prm(ru("ВыделитьДа"), s) +
                       ru(" выделенная") + get_cfg_prm(ru("ВыделитьНет"), s) + "\r\n";
  // Four blocks with margins 0, 5, 10 and 15; block 3 uses margin 10 and the modes numbered 3.
  for (long k = 1; k <= 4; ++k) {
    page += margin_sequence(rt, s, 5 * (k - 1));
    for (const PrintMode& m : modes) {
      if (m.number == k) page += m.sequence + m.label + " ";
    }
    page += sample;
  }
  // The page ends with the eject sequence.
  page += get_cfg_prm(ru("ВЫБРОС"), s);
  std::string error;
  if (print_document(st.device, "kvel", page, kRawFormat, &error)) {
    told(rt, {ru("Страница пошла")});
  } else {
    told(rt, {ru("Принтер не готов"), error});
  }
}

bool run_command(Runtime& rt, const std::string& command) {
  // The EXECUTE function is preferred when registered, called with the command and 1.
  if (rt.registry().find("EXECUTE")) {
    Value args[2] = {Value::string(command), Value::integer(1)};
    Value r = eval::call_function(rt, "EXECUTE", Args(args, 2));
    // EXECUTE answers whether the command could be started; the command's
    // own success is its exit code.
    if (r.is_logical() && !r.as_logical()) return false;
    // The exit code from SWPERRLEV decides when that function exists: 0 is success.
    if (rt.registry().find("SWPERRLEV")) return number_of(eval::call_function(rt, "SWPERRLEV", Args()), 1) == 0;
    // Otherwise the answer itself decides: a logical as it is, a number when 0.
    return r.is_logical() ? r.as_logical() : number_of(r, 1) == 0;
  }
  // Without EXECUTE the command is converted from code page 866 and run by the system shell; exit
  // status 0 is success.
  std::string utf8 = from866(command);
  int rc = std::system(utf8.c_str());
  return rc == 0;
}

// PRINIT(cfgtext, n): cfgtext by reference receives "i20_PrInit=".
Value prinit_fn(Runtime& rt, Args a) {
  std::string cfg = text_of(a[0]);
  bool ok = prinit(rt, cfg, number_of(a[1]));
  // The updated text is written back only when the first argument was passed by reference.
  if (a.is_ref(0)) a.assign(0, Value::string(cfg));
  return Value::logical(ok);
}

Value printcmd_fn(Runtime& rt, Args a) {
  // The code is one of the kPrint values that printer_command handles; others do nothing.
  printer_command(rt, static_cast<int>(number_of(a[0])));
  return Value();
}

}  // namespace

PrintState& print_state(Runtime& rt) {
  // A PrintState is installed on first use and shared by all later calls on this runtime.
  if (PrintState* s = rt.find<PrintState>()) return *s;
  rt.install(std::make_unique<PrintState>());
  return *rt.find<PrintState>();
}

std::string choose_device(Runtime& rt, bool* available) {
  *available = true;
  // A system default printer is taken without asking.
  std::string def = default_printer();
  if (!def.empty()) {
    tracelog(rt, {Value::string("PRINTER"), Value::string(def)});
    return def;
  }
  std::vector<std::string> names = printer_names();
  if (names.empty()) {
    *available = false;
    ask(rt, {ru("ВНИМАНИЕ! В системе не найдены установленные принтеры."),
             ru("Печать невозможна, только работа с текстом.")});
    return "";
  }
  std::vector<std::string> lines = {ru("Не задан принтер по умолчанию."),
                                    ru("Выберите  принтер  из  списка:"), std::string(30, '\xC4')};
  AlertSpec spec;
  spec.lines = lines;
  for (const std::string& n : names) spec.buttons.push_back(n);
  spec.across = false;
  std::optional<int> k = clalert(rt, spec);
  // The buttons count from 1; no choice or one outside the list leaves printing unavailable.
  if (!k || *k < 1 || static_cast<size_t>(*k) > names.size()) {
    *available = false;
    return "";
  }
  tracelog(rt, {Value::string("PRINTER"), Value::string(names[static_cast<size_t>(*k - 1)])});
  return names[static_cast<size_t>(*k - 1)];
}

bool prinit(Runtime& rt, std::string& cfg, long n) {
  PrintState& st = print_state(rt);
  // Profiles read here are not kept in the state.
  std::string section = printer_section(n, st.profiles.empty() ? read_profiles(rt) : st.profiles);
  std::string value = get_cfg_prm(ru("ПУСК"), section);
  // A value "text;command" asks the text as a question and runs the command on Да; a value with no
  // ";" is run at once.
  size_t semi = value.find(';');
  std::string command = semi == std::string::npos ? value : value.substr(semi + 1);
  // An empty command connects nothing and stores nothing.
  if (command.empty()) return false;
  if (semi != std::string::npos) {
    std::optional<int> a = ask(rt, {value.substr(0, semi), "(" + command + ")"}, {ru("  Да  "), ru("  Нет  ")});
    if (!a || *a != 1) return false;
  }
  ui::WindowGuard guard(rt);
  {
    // The notice's own guard ends before the settings are written.
    ui::WindowGuard notice(rt, sc::Rect{9, 14, 13, 66});
    sc::Screen& scr = sc::screen_of(rt);
    scr.box(sc::Rect{9, 14, 12, 65}, 1, colr_attr(rt, 2));
    scr.fill(sc::Rect{10, 15, 11, 64}, ' ', colr_attr(rt, 2));
    scr.write(10, 16, ru("Подключение принтера. Ждите ..."), colr_attr(rt, 2));
    scr.write(11, 16, ("(" + command + ")").substr(0, 48), colr_attr(rt, 2));
    scr.flush();
    if (!run_command(rt, command)) {
      ask(rt, {ru("Команда ") + command, ru("не выполнена")});
      return false;
    }
  }
  // Records which printer was last connected, so printer_command does not connect it again.
  cfg = put_cfg_prm("i20_PrInit=", two(n), cfg);
  // When `cfg` is a separate text, the loaded state gets the same key, so a later store does not
  // drop it.
  if (&cfg != &st.cfg && st.loaded) st.cfg = put_cfg_prm("i20_PrInit=", two(n), st.cfg);
  std::string error;
  // A failed write is reported, but the connection still counts as done.
  if (!write_settings(rt, cfg, &error)) ask(rt, {ru("Параметры печати не записаны"), error});
  return true;
}

void printer_command(Runtime& rt, int code) {
  PrintState& st = print_state(rt);
  // Runs on every command: the first reads the files, later ones reselect the printer's section.
  load(rt, st);
  ui::WindowGuard guard(rt);
  switch (code) {
    case kPrintSettings:
    case kPrintAll:
    case kPrintFromCursor: {
      bool print = code != kPrintSettings;
      trace_settings(rt, st, "Подготовка печати");
      // The queued Enter selects the print item on which the dialog starts, so a print command
      // prints at once unless the user returns to the dialog.
      if (print) sc::keyboard_of(rt).put(sc::kKeyEnter);
      Dialog d{rt, st, print, code == kPrintFromCursor, {}, {}, -1, -1};
      for (;;) {
        bool go = d.run();
        if (go) {
          bool again = false;
          // Declining at the not-ready question ends the command.
          if (!print_start(rt, st)) break;
          if (sheet_prompt(rt, st.windows, &again)) {
            print_run(rt, st, code == kPrintFromCursor);
          } else if (again) {
            // Another key at the sheet prompt opens the dialog again.
            continue;
          }
        }
        break;
      }
      // Publishes the final settings after every dialog, printed or not.
      publish(rt, st);
      // A printer other than the last connected one runs its connection command.
      if (st.printer != cfg_number("i20_PrInit=", st.cfg)) prinit(rt, st.cfg, st.printer);
      break;
    }
    case kPrintEject: eject(rt, st); break;
    case kPrintConnect: prinit(rt, st.cfg, st.printer); break;
    case kPrintTestPage: test_page(rt, st); break;
    default: break;
  }
}

void register_printrun(eval::Registry& reg) {
  reg.function("PRINIT", prinit_fn);      // the printer's connection command
  // The codes map to printer_command.
  reg.function("PRINTCMD", printcmd_fn);  // a printer command of the viewer (201-206)
}

}  // namespace kvel::common
