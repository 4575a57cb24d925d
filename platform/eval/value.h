// The value model of the expression language: NIL, logical, numeric, character
// (byte strings in code page 866, memo values included), date, array, code block
// and C++-defined objects. Values are cheap to copy: arrays, blocks and objects
// are shared by reference, as the language requires.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kvel::eval {

enum class Type : uint8_t { Nil, Logical, Number, String, Date, Array, Block, Object };

class Value;
class Runtime;
class Args;

// Array storage. Arrays are shared: assignment copies the reference. An array
// may contain itself; code that walks arrays must guard against cycles.
// Arrays made into values are known to the cycle collector (ArrayTracker).
template <class T>
struct RefData;
struct ArrayData {
  std::vector<Value> items;
  bool tracked = false;  // set when the cycle collector knows this array
  // The counted holder all values of this array share (nullptr while no
  // value holds it).
  RefData<ArrayData>* holder = nullptr;
};

// The arrays made into values, for the cycle collector. Each Runtime owns
// one; the one of the newest runtime alive on the thread is the current one
// and learns of every array made into a value. A tracker that ends hands the
// arrays still alive to the tracker current after it, so none is forgotten
// while a runtime lives.
class ArrayTracker {
 public:
  ArrayTracker();
  ~ArrayTracker();
  ArrayTracker(const ArrayTracker&) = delete;
  ArrayTracker& operator=(const ArrayTracker&) = delete;

  // Frees arrays that only keep each other alive (a := {}, AAdd(a, a)):
  // arrays referenced from anywhere but other arrays' elements survive, with
  // everything reachable from them. Runs when a Runtime ends; may run any
  // time. Returns the number of arrays it emptied.
  size_t collect();

 private:
  friend class Value;
  static void track(const std::shared_ptr<ArrayData>& a);
  void keep(std::shared_ptr<ArrayData> a);

  std::vector<std::weak_ptr<ArrayData>> all_;
  size_t compact_at_ = 1024;
  // The trackers alive on this thread, newest first.
  ArrayTracker* older_ = nullptr;
  ArrayTracker* newer_ = nullptr;
};

// A compiled code block. The evaluator fills in the body; C++ code may also
// make a block around a native callable (see eval.h).
class BlockData {
 public:
  virtual ~BlockData() = default;
  virtual Value call(Runtime& rt, Args args) = 0;
  // The source text as written, "{|a| a + 1}"; empty for native blocks.
  virtual std::string_view source() const = 0;
};

// Objects with messages, defined by C++ code: the data-entry field of a form,
// browse grids and columns, error objects, automation objects.
class ObjectData {
 public:
  virtual ~ObjectData() = default;
  // Class name as ValType/ClassName show it, for example "ERROR" or "GET".
  virtual std::string_view class_name() const = 0;
  // obj:name. Unknown names raise an error through rt (generic code 13).
  virtual Value get(Runtime& rt, std::string_view name) = 0;
  // obj:name := v.
  virtual void set(Runtime& rt, std::string_view name, const Value& v) = 0;
  // obj:name(args). The default treats a method call without arguments as get.
  virtual Value call(Runtime& rt, std::string_view name, Args args);
};

// The heap part of a text, an array, a block or an object: one reference
// count (the runtime is single-threaded, so it is a plain integer) shared by
// every value that holds it. Texts are copied on write: a value that must
// change a shared text gets its own copy first.
struct Counted {
  uint32_t refs = 1;
};
struct TextData : Counted {
  uint32_t slot = 0;  // its place in the text pool's block, 1-based; 0: allocated alone
  std::string text;
};
template <class T>
struct RefData : Counted {
  std::shared_ptr<T> ptr;
};

// Numbers keep what the language keeps for display: whether the value is an
// integer or a floating value, the width Str() uses when none is given, and
// the number of decimals.
//
// A value is 16 bytes: an 8-byte payload (integer, double, day number,
// logical, or a pointer to counted heap data) and the tag. Copying one is a
// copy of 16 bytes and at most one increment.
class Value {
 public:
  Value() {}  // NIL

  static Value logical(bool b);
  // An integer with the default width of its size (10 for 32-bit values, 20
  // beyond), or an explicit width.
  static Value integer(int64_t n, int width = 0) {
    Value v;
    v.type_ = Type::Number;
    v.is_int_ = true;
    v.i_ = n;
    v.width_ = static_cast<uint8_t>(width > 0 ? (width < 255 ? width : 255) : integer_width(n));
    return v;
  }
  // A floating value with display width and decimals (width 0: the default,
  // 10 integer digits plus the decimals and the point).
  static Value number(double d, int width, int dec);
  static Value string(std::string s);
  static Value string(std::string_view s);  // copied straight into the text's holder
  static Value string(const char* s) { return string(std::string_view(s)); }
  static Value memo(std::string s);
  // A day number (the Julian day number); 0 is the empty date.
  static Value date(int32_t julian);
  static Value array(std::shared_ptr<ArrayData> a);
  static Value new_array(size_t n = 0);
  static Value block(std::shared_ptr<BlockData> b);
  static Value object(std::shared_ptr<ObjectData> o);

  Type type() const { return type_; }
  bool is_nil() const { return type_ == Type::Nil; }
  bool is_logical() const { return type_ == Type::Logical; }
  bool is_number() const { return type_ == Type::Number; }
  bool is_string() const { return type_ == Type::String; }
  bool is_date() const { return type_ == Type::Date; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_block() const { return type_ == Type::Block; }
  bool is_object() const { return type_ == Type::Object; }
  // Character values that came from a memo field: ValType gives "M".
  bool is_memo() const { return type_ == Type::String && memo_; }

  // Pre: the matching is_...() holds.
  bool as_logical() const { return b_; }
  double as_double() const { return is_int_ ? static_cast<double>(i_) : d_; }
  // Truncates a floating value toward zero.
  int64_t as_int() const { return is_int_ ? i_ : double_to_int(d_); }
  bool is_integer() const { return type_ == Type::Number && is_int_; }
  int width() const { return width_; }  // display width, 0 = default
  int decimals() const { return dec_; }
  const std::string& as_string() const { return type_ == Type::String ? str_->text : kEmptyString; }
  // The text to change in place; a value of another type becomes an empty
  // text first, and a text shared with other values is copied first.
  std::string& mutable_string() {
    if (type_ == Type::String && str_->refs == 1) return str_->text;  // the usual case: in place
    return own_string();
  }
  // Whether no other value shares this text (an append then needs no copy).
  bool unshared_string() const { return type_ == Type::String && str_->refs == 1; }
  // Whether both values hold the same heap data (the same text, array, ...).
  bool same_data(const Value& o) const { return heap() && o.type_ == type_ && o.str_ == str_; }
  int32_t as_date() const { return date_; }
  const std::shared_ptr<ArrayData>& as_array() const {
    return type_ == Type::Array ? arr_->ptr : kNoArray;
  }
  const std::shared_ptr<BlockData>& as_block() const {
    return type_ == Type::Block ? blk_->ptr : kNoBlock;
  }
  const std::shared_ptr<ObjectData>& as_object() const {
    return type_ == Type::Object ? obj_->ptr : kNoObject;
  }

  Value(const Value& o) noexcept {
    assign_bits(o);
    if (heap()) ++str_->refs;
  }
  Value(Value&& o) noexcept {
    assign_bits(o);
    o.type_ = Type::Nil;
  }
  // The source is taken first: it may live inside what this value frees
  // (v = v[1]).
  Value& operator=(const Value& o) noexcept {
    Value t(o);
    destroy();
    assign_bits(t);
    t.type_ = Type::Nil;
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    Value t(std::move(o));
    destroy();
    assign_bits(t);
    t.type_ = Type::Nil;
    return *this;
  }
  ~Value() { destroy(); }
  // Makes a number value an integer, as integer(n) does. Pre: is_number()
  // (nothing to free: the hot arithmetic paths store their result in place).
  void set_integer(int64_t n) {
    i_ = n;
    memo_ = false;
    is_int_ = true;
    width_ = static_cast<uint8_t>(integer_width(n));
    dec_ = 0;
  }
  // Drops what the value holds: it is NIL afterwards.
  void clear() noexcept { destroy(); }

  // Same value and same kind of storage: for tests and caches, not the
  // language's "==" (see the evaluator for that).
  bool identical(const Value& o) const;

  // One-letter ValType(): "U", "L", "N", "C", "M", "D", "A", "B", "O".
  char valtype() const;

 private:
  union {
    int64_t i_ = 0;
    double d_;
    int32_t date_;
    bool b_;
    TextData* str_;
    RefData<ArrayData>* arr_;
    RefData<BlockData>* blk_;
    RefData<ObjectData>* obj_;
  };
  Type type_ = Type::Nil;
  bool memo_ = false;
  bool is_int_ = false;
  uint8_t width_ = 0;
  uint8_t dec_ = 0;

  static const std::string kEmptyString;
  static const std::shared_ptr<ArrayData> kNoArray;
  static const std::shared_ptr<BlockData> kNoBlock;
  static const std::shared_ptr<ObjectData> kNoObject;

  // Without a width, a 32-bit integer shows in ten columns (twenty when it
  // has more than nine digits and a sign); a larger one in its digits and a
  // blank.
  static int integer_width(int64_t n) {
    if (n >= -999999999 && n <= 2147483647) return 10;
    return integer_width_slow(n);
  }
  static int integer_width_slow(int64_t n);
  std::string& own_string();  // mutable_string() when a holder must be made
  static int64_t double_to_int(double d);
  // Texts, arrays, blocks and objects live on the heap.
  bool heap() const {
    constexpr unsigned kHeapTypes = 1u << static_cast<int>(Type::String) |
                                    1u << static_cast<int>(Type::Array) |
                                    1u << static_cast<int>(Type::Block) |
                                    1u << static_cast<int>(Type::Object);
    return (kHeapTypes >> static_cast<int>(type_)) & 1u;
  }
  // The payload and the whole tag in two moves.
  void assign_bits(const Value& o) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&o), sizeof(Value));
  }
  void destroy() noexcept {
    if (heap() && --str_->refs == 0) release();
    type_ = Type::Nil;
  }
  void release() noexcept;  // frees the heap data of the last holder
};

static_assert(sizeof(Value) == 16, "a value is an 8-byte payload and its tag");

// The arguments of a call: a view of values, some of which may be references
// to the caller's variables (passed as @name). Arguments past the end read as
// NIL; a missing argument in the middle (f(a,,c)) is NIL too.
class Args {
 public:
  Args() = default;
  Args(Value* values, size_t n, Value** refs = nullptr) : v_(values), refs_(refs), n_(n) {}

  size_t size() const { return n_; }
  const Value& operator[](size_t i) const { return i < n_ ? v_[i] : kNil; }
  bool is_ref(size_t i) const { return refs_ && i < n_ && refs_[i] != nullptr; }
  // Writes through a reference argument; without one only the local copy changes.
  void assign(size_t i, Value v);
  // The arguments from position `from` on (Eval passes its own on to the block).
  Args tail(size_t from) const {
    if (from >= n_) return Args();
    return Args(v_ + from, n_ - from, refs_ ? refs_ + from : nullptr);
  }

  // Arguments the evaluator computed for this call alone (the values of its
  // operand stack, dropped when the call returns): a function may take one
  // over to build its result in place instead of copying it.
  static Args temporaries(Value* values, size_t n) {
    Args a(values, n);
    a.owned_ = true;
    return a;
  }
  // Argument i when it is such a temporary and a text no other value
  // shares; nullptr otherwise. A function that changes it returns it (moved)
  // as its result. The arguments tail() passes on are never spare: only the
  // function the evaluator called owns them.
  Value* spare(size_t i) const;

 private:
  static const Value kNil;
  Value* v_ = nullptr;
  Value** refs_ = nullptr;
  size_t n_ = 0;
  bool owned_ = false;
};

inline Value* Args::spare(size_t i) const {
  if (!owned_ || i >= n_ || (refs_ && refs_[i])) return nullptr;
  return v_[i].unshared_string() ? &v_[i] : nullptr;
}

}  // namespace kvel::eval
