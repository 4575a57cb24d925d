/*
 * Implements the language's GET field object and the modal read that moves between fields. A field
 * reaches its variable only through its getter/setter block. Its EditBuffer exists only while it
 * has the focus: set_focus fills it from the variable, assign writes it back when changed, and
 * update_buffer reloads it. read_modal walks a field list: pre_validate runs WHEN, then read_field
 * feeds keys through apply_key and post_validate until an exit state holds, and that exit state
 * picks the next field. The UiState shared by all reads holds the active field, the updated and
 * kill flags, the nesting count and the READKEY code.
 */
#include "platform/ui/form.h"

#include "platform/eval/eval.h"

#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/callback.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_state.h"
#include "platform/rtl/console_settings.h"

namespace kvel::ui {

using eval::Value;
namespace sc = kvel::screen;

namespace {

// Control keys the reader knows beyond keys.h.
constexpr int kCtrlT = 20;
constexpr int kCtrlU = 21;
constexpr int kCtrlY = 25;

// READKEY codes.
constexpr int kReadUp = 5;
constexpr int kReadDown = 2;
constexpr int kReadPgUp = 6;
constexpr int kReadPgDn = 7;
constexpr int kReadCtrlW = 14;
constexpr int kReadEsc = 12;
constexpr int kReadEnter = 15;

// The cursor shape follows the console insert flag, so this runs again whenever that flag flips.
int cursor_shape_for(eval::Runtime& rt) {
  return rtl::console_settings(rt).insert ? sc::kCursorInsert : sc::kCursorNormal;
}

}  // namespace

GetField::GetField(int r, int c, Value b, std::string n, std::string pic, std::string colr)
    : row(r),
      col(c),
      name(std::move(n)),
      picture(std::move(pic)),
      colour(std::move(colr)),
      block(std::move(b)) {}

// The block is called without arguments to read. A field without a block reads as NIL, and var_put
// then does nothing.
Value GetField::var_get(eval::Runtime& rt) {
  return block.is_block() ? eval::call_if_block(rt, block) : Value();
}

void GetField::var_put(eval::Runtime& rt, const Value& v) {
  if (block.is_block()) eval::call_if_block(rt, block, {v});
}

// The buffer is built from the picture only here, so a PICTURE set while focused takes effect at
// the next focus.
void GetField::set_focus(eval::Runtime& rt) {
  buffer_.emplace(rt, var_get(rt), picture);
  exit_state = kGeNoExit;
  display(rt);
}

void GetField::kill_focus(eval::Runtime& rt) {
  buffer_.reset();
  display(rt);
}

void GetField::assign(eval::Runtime& rt) {
  if (buffer_ && buffer_->changed()) var_put(rt, buffer_->value());
}

// Whether the buffer had been edited is taken before the reset. The cursor is put back after it,
// and an edited buffer gets its clear flag turned off.
void GetField::update_buffer(eval::Runtime& rt) {
  if (!buffer_) return;
  int p = buffer_->pos();
  bool changed = buffer_->changed();
  buffer_->reset(var_get(rt));
  buffer_->set_pos(p);
  if (changed) buffer_->set_clear(false);
}

std::string GetField::shown_text(eval::Runtime& rt) {
  std::string s = display_text(rt, var_get(rt), picture);
  Picture p = parse_picture(picture);
  // A scroll width in the picture cuts the unfocused text. For example, scroll 10 over a
  // 20-character value shows the first 10.
  return p.scroll > 0 ? s.substr(0, static_cast<size_t>(p.scroll)) : s;
}

void GetField::display(eval::Runtime& rt) {
  sc::Screen& scr = sc::screen_of(rt);
  // The colour spec is split at commas into unfocused and focused parts. A missing or all-blank
  // part keeps the screen default.
  std::vector<std::string> parts = split(colour, ',');
  sc::Attr normal = scr.colour(sc::kUnselected), focused = scr.colour(sc::kEnhanced);
  if (!parts.empty() && parts[0].find_first_not_of(' ') != std::string::npos)
    normal = sc::parse_colour(parts[0], normal);
  if (parts.size() > 1 && parts[1].find_first_not_of(' ') != std::string::npos)
    focused = sc::parse_colour(parts[1], focused);
  // The edited and the shown forms may differ in width ("(12)" against "-12",
  // " CR" after a number): what the other form left beyond this one is blanked.
  std::string s = buffer_ ? buffer_->shown() : shown_text(rt);
  const int width = static_cast<int>(s.size());
  // For example, if the last draw was 5 columns and this one is 3, two spaces are written from
  // col+3.
  if (width < drawn_) scr.write(row, col + width, std::string(drawn_ - width, ' '), normal);
  drawn_ = width;
  if (buffer_) {
    scr.write(row, col, s, focused);
    // The cursor column subtracts the buffer's scroll offset. For example, col 10, pos 7 and
    // offset 3 put it at column 14.
    scr.set_pos(row, col + buffer_->pos() - buffer_->scroll_offset());
  } else {
    scr.write(row, col, s, normal);
  }
}

// Property names are matched case-insensitively. State that needs the buffer reads as NIL or false
// while the field is unfocused.
Value GetField::get(eval::Runtime& rt, std::string_view n) {
  std::string m = eval::upper_name(n);
  EditBuffer* b = buffer();
  if (m == "ROW") return Value::integer(row);
  if (m == "COL") return Value::integer(col);
  if (m == "NAME") return Value::string(name);
  if (m == "PICTURE") return picture.empty() ? Value() : Value::string(picture);
  if (m == "COLORSPEC") return Value::string(colour);
  if (m == "BLOCK") return block;
  if (m == "PREBLOCK") return when;
  if (m == "POSTBLOCK") return valid;
  if (m == "CARGO") return cargo;
  if (m == "EXITSTATE") return Value::integer(exit_state);
  if (m == "HASFOCUS") return Value::logical(b != nullptr);
  // Without the focus, BUFFER gives the formatted text rather than raw edit text.
  if (m == "BUFFER") return b ? Value::string(b->text()) : Value::string(shown_text(rt));
  // The buffer position is 0-based and is reported 1-based, so position 0 reads as POS 1.
  if (m == "POS") return b ? Value::integer(b->pos() + 1) : Value();
  if (m == "CHANGED") return Value::logical(b && b->changed());
  if (m == "ORIGINAL") return var_get(rt);
  if (m == "TYPE") {
    Value v = var_get(rt);
    // A memo value reports its type as 'C'.
    char t = v.valtype() == 'M' ? 'C' : v.valtype();
    return Value::string(std::string(1, t));
  }
  // A negative decimal position means there is none, which reads as NIL.
  if (m == "DECPOS") return b && b->dec_pos() >= 0 ? Value::integer(b->dec_pos() + 1) : Value();
  if (m == "CLEAR") return Value::logical(b && b->clear_pending());
  if (m == "MINUS") return Value::logical(b && b->minus());
  if (m == "TYPEOUT") return Value::logical(b && b->typed_out());
  if (m == "REJECTED") return Value::logical(b && b->rejected());
  if (m == "BADDATE") return Value::logical(b && b->bad_date());
  if (m == "SUBSCRIPT" || m == "READER") return {};
  if (m == "VARGET") return var_get(rt);
  raise_no_method(rt, n);
  return {};
}

// ROW, COL, EXITSTATE, POS and CLEAR take effect only with the right value type. Any other type
// falls to the last branch and raises the no-method error.
void GetField::set(eval::Runtime& rt, std::string_view n, const Value& v) {
  std::string m = eval::upper_name(n);
  auto text = [&] { return v.is_string() ? v.as_string() : std::string(); };
  if (m == "ROW" && v.is_number()) {
    row = static_cast<int>(v.as_int());
  } else if (m == "COL" && v.is_number()) {
    col = static_cast<int>(v.as_int());
  } else if (m == "NAME") {
    name = text();
  } else if (m == "PICTURE") {
    picture = text();
  } else if (m == "COLORSPEC") {
    colour = text();
  } else if (m == "BLOCK") {
    block = v;
  } else if (m == "PREBLOCK") {
    when = v;
  } else if (m == "POSTBLOCK") {
    valid = v;
  } else if (m == "CARGO") {
    cargo = v;
  } else if (m == "EXITSTATE" && v.is_number()) {
    exit_state = static_cast<int>(v.as_int());
  } else if (m == "POS" && v.is_number()) {
    // POS comes in 1-based and is stored 0-based. It is ignored while unfocused.
    if (buffer_) buffer_->set_pos(static_cast<int>(v.as_int()) - 1);
  } else if (m == "CLEAR" && v.is_logical()) {
    if (buffer_) buffer_->set_clear(v.as_logical());
  } else {
    raise_no_method(rt, n);
  }
}

// Each method returns the field itself so calls can be chained. Names that are not methods fall
// through to get, which raises on unknown names.
Value GetField::call(eval::Runtime& rt, std::string_view n, eval::Args args) {
  std::string m = eval::upper_name(n);
  EditBuffer* b = buffer();
  auto self = [&] { return Value::object(shared_from_this()); };
  if (m == "VARGET") return var_get(rt);
  if (m == "VARPUT") {
    var_put(rt, args[0]);
    return args[0];
  }
  if (m == "DISPLAY") {
    display(rt);
    return self();
  }
  if (m == "SETFOCUS") {
    // SETFOCUS and KILLFOCUS act only on a change of focus, so a repeated call neither reloads nor
    // discards the buffer.
    if (!b) set_focus(rt);
    return self();
  }
  if (m == "KILLFOCUS") {
    if (b) kill_focus(rt);
    return self();
  }
  if (m == "ASSIGN") {
    assign(rt);
    return self();
  }
  if (m == "UPDATEBUFFER") {
    update_buffer(rt);
    display(rt);
    return self();
  }
  // UNTRANSFORM gives the buffer's value while focused and the variable's value otherwise.
  if (m == "UNTRANSFORM") return b ? b->value() : var_get(rt);
  if (m == "RESET" || m == "UNDO") {
    if (b) {
      if (m == "UNDO") {
        b->undo();
      } else {
        update_buffer(rt);
        b->home();
      }
      display(rt);
    }
    return self();
  }
  // The editing methods below need the buffer. Without the focus they are looked up as properties
  // instead.
  if (!b) return get(rt, n);
  if (m == "INSERT" || m == "OVERSTRIKE") {
    const Value& c = args[0];
    if (c.is_string()) {
      // Each character of the string is put in turn, inserting or overstriking by method name.
      for (unsigned char ch : c.as_string()) b->put(ch, m == "INSERT");
    }
  } else if (m == "LEFT") {
    b->left();
  } else if (m == "RIGHT") {
    b->right();
  } else if (m == "HOME") {
    b->home();
  } else if (m == "END") {
    b->end();
  } else if (m == "WORDLEFT") {
    b->word_left();
  } else if (m == "WORDRIGHT") {
    b->word_right();
  } else if (m == "BACKSPACE") {
    b->backspace();
  } else if (m == "DELETE") {
    b->del();
  } else if (m == "DELEND") {
    b->del_end();
  } else if (m == "DELWORDRIGHT") {
    b->del_word_right();
  } else if (m == "TODECPOS") {
    b->to_dec_pos();
  } else {
    return get(rt, n);
  }
  display(rt);
  return self();
}

// A non-array gives an empty list. Items that are not objects, or are objects of another class,
// are skipped.
std::vector<std::shared_ptr<GetField>> fields_of(const Value& list) {
  std::vector<std::shared_ptr<GetField>> out;
  if (!list.is_array()) return out;
  for (const Value& v : list.as_array()->items) {
    if (!v.is_object()) continue;
    if (auto g = std::dynamic_pointer_cast<GetField>(v.as_object())) out.push_back(std::move(g));
  }
  return out;
}

void apply_key(eval::Runtime& rt, GetField& f, int key) {
  sc::Keyboard& kb = sc::keyboard_of(rt);
  UiState& st = ui_state(rt);
  // A key with a handler never edits the buffer. A changed buffer is stored first so the handler
  // sees the new value, and the buffer is reloaded afterwards in case the handler changed the
  // variable.
  if (!kb.handler(key).is_nil()) {
    if (f.buffer() && f.buffer()->changed()) {
      f.assign(rt);
      st.updated = true;
    }
    kb.run_handler(rt, key, f.name);
    if (f.has_focus()) {
      f.update_buffer(rt);
      f.display(rt);
    }
    if (st.kill_read) f.exit_state = kGeEscape;
    return;
  }
  EditBuffer* b = f.buffer();
  // An unfocused field ignores every other key.
  if (!b) return;
  rtl::ConsoleSettings& set = rtl::console_settings(rt);
  switch (key) {
    case sc::kKeyUp:
    case sc::kKeyShiftTab:
      f.exit_state = kGeUp;
      break;
    case sc::kKeyDown:
    case sc::kKeyTab:
      f.exit_state = kGeDown;
      break;
    case sc::kKeyEnter:
      f.exit_state = kGeEnter;
      break;
    case sc::kKeyEsc:
      // Esc leaves only while the console escape setting is on. The undo restores the buffer, so
      // nothing typed is stored.
      if (set.escape) {
        b->undo();
        f.exit_state = kGeEscape;
      }
      break;
    case sc::kKeyPgUp:
    case sc::kKeyPgDn:
    case sc::kKeyCtrlEnd:
      f.exit_state = kGeWrite;
      break;
    case sc::kKeyCtrlHome:
      f.exit_state = kGeTop;
      break;
    case sc::kKeyIns:
      set.insert = !set.insert;
      sc::screen_of(rt).set_cursor_shape(cursor_shape_for(rt));
      break;
    case kCtrlU:
      b->undo();
      break;
    case sc::kKeyHome:
      b->home();
      break;
    case sc::kKeyEnd:
      b->end();
      break;
    case sc::kKeyRight:
      b->right();
      break;
    case sc::kKeyLeft:
      b->left();
      break;
    case sc::kKeyCtrlRight:
      b->word_right();
      break;
    case sc::kKeyCtrlLeft:
      b->word_left();
      break;
    case sc::kKeyBs:
      b->backspace();
      break;
    case sc::kKeyDel:
      b->del();
      break;
    case kCtrlT:
      b->del_word_right();
      break;
    case kCtrlY:
      b->del_end();
      break;
    // Ctrl+Backspace is built from two steps: move a word left, then delete the word to the right
    // of the cursor.
    case sc::kKeyCtrlBs:
      b->word_left();
      b->del_word_right();
      break;
    default:
      if (key >= 32 && key <= 255) {
        // In a numeric field, '.' and ',' move the cursor to the decimal position instead of being
        // typed.
        if (b->type() == 'N' && (key == '.' || key == ',')) {
          b->to_dec_pos();
        } else {
          b->put(static_cast<unsigned char>(key), set.insert);
          // Filling the field ends it as if Enter were pressed, unless the confirm setting is on.
          if (b->typed_out() && !set.confirm) f.exit_state = kGeEnter;
        }
      }
      break;
  }
  f.display(rt);
}

bool pre_validate(eval::Runtime& rt, GetField& f) {
  // When the WHEN condition holds, the field is entered. Otherwise kGeWhen tells read_modal to
  // pass over the field.
  if (holds(rt, f.when, Value::object(f.shared_from_this()))) return true;
  f.exit_state = kGeWhen;
  return false;
}

bool post_validate(eval::Runtime& rt, GetField& f) {
  // Esc always leaves and stores nothing.
  if (f.exit_state == kGeEscape) return true;
  EditBuffer* b = f.buffer();
  // A bad date keeps the field, with the cursor at home and nothing stored.
  if (b && b->bad_date()) {
    b->home();
    f.display(rt);
    return false;
  }
  // The changed buffer is stored before VALID runs, so VALID tests the new value even if it then
  // rejects it.
  if (b && b->changed()) {
    f.assign(rt);
    ui_state(rt).updated = true;
  }
  if (holds(rt, f.valid, Value::object(f.shared_from_this()))) return true;
  // The cursor stays; the field starts afresh from its (stored) value.
  f.update_buffer(rt);
  if (EditBuffer* nb = f.buffer()) {
    nb->home();
    // After a failed VALID, numeric fields and pictures containing 'K' get their clear flag set.
    nb->set_clear(nb->type() == 'N' || nb->picture().has('K'));
  }
  f.display(rt);
  return false;
}

// The loop continues while exit_state is kGeNoExit. A failed post_validate resets exit_state to
// kGeNoExit, so the field keeps the focus.
void read_field(eval::Runtime& rt, GetField& f) {
  sc::Keyboard& kb = sc::keyboard_of(rt);
  f.set_focus(rt);
  while (f.exit_state == kGeNoExit) {
    int key = kb.inkey(rt, 0);
    apply_key(rt, f, key);
    if (!f.has_focus()) f.set_focus(rt);  // a handler took the focus away
    // Esc skips post_validate, and because its exit state is not kGeNoExit the loop then ends.
    if (f.exit_state == kGeNoExit || f.exit_state == kGeEscape) continue;
    if (!post_validate(rt, f)) f.exit_state = kGeNoExit;
  }
  f.kill_focus(rt);
}

// Reads can nest inside key handlers or VALID code. The outer read's active field and updated flag
// are saved here and restored at the end.
bool read_modal(eval::Runtime& rt, const std::vector<std::shared_ptr<GetField>>& fields,
                size_t first) {
  UiState& st = ui_state(rt);
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  GetField* outer_active = st.active;
  bool outer_updated = st.updated;
  st.updated = false;
  st.kill_read = false;
  ++st.reads_running;
  int old_shape = scr.set_cursor_shape(cursor_shape_for(rt));
  if (st.format.is_block()) eval::call_block(rt, st.format, {});
  for (auto& f : fields) f->display(rt);

  const int n = static_cast<int>(fields.size());
  int pos = static_cast<int>(first);
  // A start index past the end starts at the first field.
  if (pos >= n) pos = 0;
  int last_exit = kGeDown;
  bool bump_top = false, bump_bot = false;
  // With an empty list the loop never runs, so the read reports Esc.
  int final_exit = kGeEscape;
  while (n > 0) {
    GetField& f = *fields[pos];
    st.active = &f;
    st.active_var = f.name;
    if (pre_validate(rt, f)) {
      // Entering any field clears both edge bumps.
      bump_top = bump_bot = false;
      read_field(rt, f);
    }
    int exit = f.exit_state;
    if (exit == kGeEscape || exit == kGeWrite) {
      final_exit = exit;
      break;
    }
    // A field whose WHEN failed is passed over in the direction of the previous move.
    if (exit == kGeWhen) exit = last_exit;
    int last_pos = pos;
    switch (exit) {
      case kGeUp:
        --pos;
        break;
      case kGeTop:
        pos = 0;
        bump_top = true;
        exit = kGeDown;
        break;
      case kGeBottom:
        pos = n - 1;
        bump_bot = true;
        exit = kGeUp;
        break;
      default:
        ++pos;
        break;  // Down, Enter
    }
    final_exit = exit;
    // Moving Up off the first field stays on that field and turns the direction to Down. For
    // example, if the first field's WHEN fails, the read goes forward instead.
    if (pos < 0) {
      // If both edges are bumped without entering any field, as when every WHEN fails, the read
      // ends instead of looping forever.
      if (st.read_exit || bump_bot) break;
      bump_top = true;
      pos = last_pos;
      exit = kGeDown;
    } else if (pos >= n) {
      // Past the last field, the read ends on Enter, when READEXIT is on, or after a top bump.
      // Otherwise it stays on the last field and turns Up.
      if (st.read_exit || exit == kGeEnter || bump_top) break;
      bump_bot = true;
      pos = last_pos;
      exit = kGeUp;
    }
    last_exit = exit;
  }

  int key = kb.last_key();
  int code = 0;
  switch (final_exit) {
    case kGeEscape:
      code = kReadEsc;
      break;
    case kGeWrite:
      // The write code depends on which key ended the read: PgUp, PgDn, or anything else as
      // Ctrl+W.
      code = key == sc::kKeyPgUp ? kReadPgUp : key == sc::kKeyPgDn ? kReadPgDn : kReadCtrlW;
      break;
    case kGeUp:
      code = kReadUp;
      break;
    case kGeDown:
      code = kReadDown;
      break;
    default:
      code = kReadEnter;
      break;
  }
  bool updated = st.updated;
  // When a field changed, 256 is added to the code. For example, Enter with changes gives 15 + 256
  // = 271.
  st.read_key = code + (updated ? 256 : 0);
  st.active = outer_active;
  st.kill_read = false;
  --st.reads_running;
  // In a nested read, the changes are merged into the outer read's flag so that read still sees
  // them. The outermost read keeps only its own result.
  st.updated = st.reads_running > 0 ? (updated || outer_updated) : updated;
  scr.set_cursor_shape(old_shape);
  return updated;
}

}  // namespace kvel::ui
