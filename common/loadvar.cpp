// LOADVAR: the run-time variables and the stored callbacks of the description.
#include <string>

#include "common/color.h"
#include "common/cp866_text.h"
#include "common/keys.h"
#include "common/manager.h"
#include "common/procedure.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/rtl/dates.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/screen.h"
#include "platform/ui/text.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

// Month names padded with a space on each side, indexed by month minus one; BSAYDAT puts one
// between the day and the year, and MMES publishes them.
const char* const kGenitive[12] = {" января ",   " февраля ", " марта ",  " апреля ",
                                   " мая ",      " июня ",    " июля ",   " августа ",
                                   " сентября ", " октября ", " ноября ", " декабря "};
// The same padding, published as MMES1.
const char* const kNominative[12] = {" январь ",   " февраль ", " март ",   " апрель ",
                                     " май ",      " июнь ",    " июль ",   " август ",
                                     " сентябрь ", " октябрь ", " ноябрь ", " декабрь "};

// The number is truncated to int.
int int_arg(const Value& v) { return static_cast<int>(number_of(v)); }

Value bout(Runtime& rt, Args a) {
  // Arguments are row, column, text and a colour table number.
  sc::screen_of(rt).write(int_arg(a[0]), int_arg(a[1]), text_of(a[2]), colr_attr(rt, number_of(a[3])));
  return Value::string("");
}

// Arguments are top, left, bottom, right, frame, fill flag, colour number and shadow flag.
Value bbox(Runtime& rt, Args a) {
  sc::Screen& scr = sc::screen_of(rt);
  sc::Rect r{int_arg(a[0]), int_arg(a[1]), int_arg(a[2]), int_arg(a[3])};
  sc::Attr attr = colr_attr(rt, number_of(a[6]));
  // A fill of 1 first draws the box with an all-blank frame in the same attribute, before the real
  // frame is drawn.
  if (number_of(a[5]) == 1) scr.box(r, "         ", attr);
  // The frame may be a text or a style number; any other type draws no frame.
  if (a[4].is_string()) {
    scr.box(r, a[4].as_string(), attr);
  } else if (a[4].is_number()) {
    scr.box(r, int_arg(a[4]), attr);
  }
  if (number_of(a[7]) == 1) scr.shadow(r);
  return Value::string("");
}

Value bd05(Runtime& rt, Args) {
  sc::Keyboard& kb = sc::keyboard_of(rt);
  // The typeahead is emptied and holds only key 1, which inkey reads back at once.
  kb.clear();
  kb.put(1);
  kb.inkey(rt, -1);
  make_public(rt, pub::LMORE, Value::logical(false));
  set(rt, pub::RETCODE, Value::integer(0));
  return Value::integer(0);
}

// A nonzero code is put into the emptied typeahead and read back. Zero only sets the last key to
// 0.
Value bkey(Runtime& rt, Args a) {
  sc::Keyboard& kb = sc::keyboard_of(rt);
  long n = number_of(a[0]);
  kb.clear();
  if (n != 0) kb.put(static_cast<int>(n));
  if (n == 0) {
    kb.set_last_key(0);
  } else {
    kb.inkey(rt, -1);
  }
  return {};
}

Value bnort(Runtime& rt, Args a) {
  // All arguments are passed on unchanged; the result is "" whether or not FNORT exists.
  std::vector<Value> v;
  for (size_t i = 0; i < a.size(); ++i) v.push_back(a[i]);
  call_if_present(rt, "FNORT", v);
  return Value::string("");
}

Value bzero(Runtime& rt, Args a) {
  // A registered FZERO takes over with the same arguments.
  if (rt.registry().find("FZERO")) return eval::call_function(rt, "FZERO", a);
  // Until the table and text helpers are there: the same rules in short.
  std::string t;
  if (a[0].is_string()) {
    t = ui::trim(a[0].as_string());
  } else if (a[0].is_number()) {
    t = std::to_string(a[0].as_int());
  } else {
    return Value::string("");
  }
  // Without a width the text's own length is used, so nothing is padded.
  long w = a[1].is_number() ? number_of(a[1]) : static_cast<long>(t.size());
  // Only shorter texts are padded: 42 with width 5 gives "00042", and longer texts are kept whole.
  if (static_cast<long>(t.size()) < w) t.insert(0, static_cast<size_t>(w) - t.size(), '0');
  return Value::string(t);
}

Value bsaydat(Runtime& rt, Args a) {
  // A missing or empty date falls back to TEK_DATA, and if that is empty too the result is "".
  Value d = a[0].is_date() && a[0].as_date() != 0 ? a[0] : get(rt, pub::TEK_DATA);
  if (!d.is_date() || d.as_date() == 0) return Value::string("");
  rtl::CivilDate c = rtl::civil(d.as_date());
  std::string s = std::to_string(c.day) + ru(kGenitive[c.month - 1]) + std::to_string(c.year);
  // A NIL second argument ends the text with " г."; anything else appends a comma and the
  // weekday's name.
  if (a[1].is_nil()) return Value::string(s + ru(" г."));
  return Value::string(s + ", " + rtl::day_name(rtl::day_of_week(d.as_date())));
}

Value blockf04(Runtime& rt, Args a) {
  Value* m = rt.memvars().find("MZF04");
  long n = number_of(a[0]);
  // MZF04 gets four items per n, so 3 gives 12. A negative n, or a MZF04 that is not an array,
  // changes nothing.
  if (m && m->is_array() && n >= 0) m->as_array()->items.resize(static_cast<size_t>(4 * n));
  return {};
}

Value month_list(const char* const (&names)[12]) {
  Value v = Value::new_array(12);
  for (int i = 0; i < 12; ++i) v.as_array()->items[i] = Value::string(ru(names[i]));
  return v;
}

Value loadvar_fn(Runtime& rt, Args) {
  loadvar(rt);
  return {};
}

Value color_fn(Runtime& rt, Args) {
  color(rt);
  return {};
}

}  // namespace

void loadvar(Runtime& rt) {
  auto pub = [&rt](std::string_view name, Value v) { make_public(rt, name, std::move(v)); };
  pub("LONGPAGE", Value::integer(0));
  pub("SHORTPAGE", Value::integer(0));
  pub("KOLK", empty_list(15));
  pub("KVIR", empty_list(15));
  // Sixty items each, which is what BLOCKF04 gives for 15.
  for (const char* n : {"MKF04", "MPF04", "MNF04", "MZF04"}) pub(n, empty_list(60));
  pub("BLOCKF04", eval::native_block(blockf04, "{|n| BLOCKF04}"));
  pub("NETPATH", Value::string(""));
  pub("KOD_KEY", Value::integer(0));
  pub("KODER", Value::integer(1));
  pub("PRPOS", Value::integer(0));
  pub("INTPECH", Value::string(""));
  pub("UPRVIV", Value::string("FForma.out"));
  // Colour table entries 2 and 53, joined by a comma.
  pub("INDCOL", Value::string(colr(rt, 2) + "," + colr(rt, 53)));
  pub("F_GETIND", Value::string("getind"));
  pub("RETCODE", Value::integer(0));
  pub("FLAG_FUNC", Value::integer(0));
  pub("MMES", month_list(kGenitive));
  pub("MMES1", month_list(kNominative));
  pub("BOUT", eval::native_block(bout, "{|r, c, t, n| BOUT}"));
  pub("BBOX", eval::native_block(bbox, "{|t, l, b, r, f, fill, n, sh| BBOX}"));
  pub("BD05", eval::native_block(bd05, "{|x| BD05}"));
  pub("BKEY", eval::native_block(bkey, "{|n| BKEY}"));
  pub("BNORT", eval::native_block(bnort, "{|k, c, t, f| FNORT(k, c, t, f)}"));
  // fbrk comes from the manager and sets the stack's transition.
  pub("BBRK", eval::native_block(fbrk, "{|p, c, e, a| FBRK(p, c, e, a)}"));
  pub("BZERO", eval::native_block(bzero, "{|v, w| FZERO(v, w)}"));
  pub("BSAYDAT", eval::native_block(bsaydat, "{|d, f| BSAYDAT}"));
}

void register_color(eval::Registry& reg) {
  reg.function("COLOR", color_fn);      // the colour table COLR
  reg.function("LOADVAR", loadvar_fn);  // the run-time variables and callbacks
}

}  // namespace kvel::common
