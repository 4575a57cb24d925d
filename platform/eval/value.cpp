#include "platform/eval/value.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <unordered_map>

namespace kvel::eval {

const Value Args::kNil;
const std::string Value::kEmptyString;
const std::shared_ptr<ArrayData> Value::kNoArray;
const std::shared_ptr<BlockData> Value::kNoBlock;
const std::shared_ptr<ObjectData> Value::kNoObject;

namespace {

// Characters of the integer part of n, sign included.
int int_chars(int64_t n) {
  int c = n < 0 ? 2 : 1;
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  while (u >= 10) {
    u /= 10;
    ++c;
  }
  return c;
}

// The newest tracker alive on this thread (the evaluator runs on one
// thread; a thread of its own keeps its own trackers).
thread_local ArrayTracker* newest_tracker = nullptr;

// Text holders let go are kept for the texts made next: nearly every step of
// an expression makes a text and drops one, and taking a holder from this
// list costs less than the allocator. A kept holder keeps its character
// buffer too (up to kKeptBytes), so a text built in a loop (an append, a
// concatenation stored back into its variable) reuses the buffer of the text
// it replaces instead of allocating one each step.
//
// New holders are carved from blocks of kPerBlock, in order: an array of
// many texts costs one allocation per block, not per text. A holder knows
// its place in its block (TextData::slot), and a block goes back to the
// allocator when the last of its holders does.
//
// Per thread, as the counts are; under the address sanitizer every holder
// is allocated alone and goes back to the allocator at once, so that a use
// after the end stays visible.
class TextPool {
 public:
  TextPool() { kept_.reserve(kKept); }
  ~TextPool() {
    // Values that end after the pool (statics at exit) free their holders
    // through their blocks alone.
    closed_ = true;
    for (TextData* t : kept_) destroy(t);
    kept_.clear();
    if (fill_ && fill_->live == 0) ::operator delete(static_cast<void*>(fill_));
    fill_ = nullptr;
  }
  TextData* make() {
    if (!kept_.empty()) {
      TextData* t = kept_.back();
      kept_.pop_back();
      return t;
    }
#if defined(__SANITIZE_ADDRESS__)
    return new TextData;
#else
    if (!fill_ || fill_->used == kPerBlock) {
      fill_ = static_cast<Block*>(::operator new(sizeof(Block)));
      fill_->live = 0;
      fill_->used = 0;
    }
    auto* t = new (fill_->holder(fill_->used)) TextData;
    t->slot = ++fill_->used;
    ++fill_->live;
    return t;
#endif
  }
  void free(TextData* t) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    destroy(t);
#else
    if (closed_ || kept_.size() >= kKept) {
      destroy(t);
      return;
    }
    if (t->text.capacity() > kKeptBytes) {
      std::string().swap(t->text);
    } else {
      t->text.clear();
    }
    t->refs = 1;
    kept_.push_back(t);  // never reallocates: the room for kKept is reserved
#endif
  }

 private:
  static constexpr uint32_t kPerBlock = 32;
  static constexpr size_t kKept = 512;
  static constexpr size_t kKeptBytes = 1024;

  struct Block {
    uint32_t live;  // holders made and not yet destroyed
    uint32_t used;  // holders made so far, in order
    alignas(TextData) unsigned char raw[kPerBlock * sizeof(TextData)];
    void* holder(uint32_t i) { return raw + i * sizeof(TextData); }
  };

  // Ends a holder; the last of its block frees the block (the block being
  // filled starts over instead).
  void destroy(TextData* t) noexcept {
    uint32_t slot = t->slot;
    if (slot == 0) {
      delete t;
      return;
    }
    t->~TextData();
    auto* b = reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(t) -
                                       (slot - 1) * sizeof(TextData) - offsetof(Block, raw));
    if (--b->live != 0) return;
    if (b == fill_) {
      b->used = 0;
    } else {
      ::operator delete(static_cast<void*>(b));
    }
  }

  std::vector<TextData*> kept_;
  Block* fill_ = nullptr;  // the block new holders come from
  bool closed_ = false;
};

TextPool& text_pool() {
  thread_local TextPool pool;
  return pool;
}

}  // namespace

Value ObjectData::call(Runtime& rt, std::string_view name, Args args) { return get(rt, name); }

void Value::release() noexcept {
  switch (type_) {
    case Type::String:
      text_pool().free(str_);
      break;
    case Type::Array:
      arr_->ptr->holder = nullptr;
      delete arr_;
      break;
    case Type::Block:
      delete blk_;
      break;
    case Type::Object:
      delete obj_;
      break;
    default:
      break;
  }
}

std::string& Value::own_string() {
  if (type_ != Type::String) {
    TextData* t = text_pool().make();
    destroy();
    str_ = t;
    type_ = Type::String;
    memo_ = false;
  } else if (str_->refs > 1) {
    TextData* t = text_pool().make();
    t->text = str_->text;
    --str_->refs;
    str_ = t;
  }
  return str_->text;
}

Value Value::logical(bool b) {
  Value v;
  v.type_ = Type::Logical;
  v.b_ = b;
  return v;
}

int Value::integer_width_slow(int64_t n) {
  if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
    return n < -999999999 ? 20 : 10;
  return std::min(int_chars(n) + 1, 255);
}

Value Value::number(double d, int width, int dec) {
  Value v;
  v.type_ = Type::Number;
  v.d_ = d;
  v.dec_ = static_cast<uint8_t>(dec < 0 ? 0 : std::min(dec, 99));
  v.width_ =
      static_cast<uint8_t>(width <= 0 ? 10 + (v.dec_ ? v.dec_ + 1 : 0) : std::min(width, 255));
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.str_ = text_pool().make();
  v.str_->text = std::move(s);
  v.type_ = Type::String;
  return v;
}

Value Value::string(std::string_view s) {
  Value v;
  v.str_ = text_pool().make();
  v.type_ = Type::String;  // set first: a failed copy frees the holder
  v.str_->text.assign(s.data(), s.size());
  return v;
}

Value Value::memo(std::string s) {
  Value v = string(std::move(s));
  v.memo_ = true;
  return v;
}

Value Value::date(int32_t julian) {
  Value v;
  v.type_ = Type::Date;
  v.date_ = julian;
  return v;
}

Value Value::array(std::shared_ptr<ArrayData> a) {
  if (!a) a = std::make_shared<ArrayData>();
  ArrayTracker::track(a);
  Value v;
  if (a->holder) {
    v.arr_ = a->holder;
    ++v.arr_->refs;
  } else {
    v.arr_ = new RefData<ArrayData>;
    a->holder = v.arr_;
    v.arr_->ptr = std::move(a);
  }
  v.type_ = Type::Array;
  return v;
}

Value Value::new_array(size_t n) {
  auto a = std::make_shared<ArrayData>();
  a->items.resize(n);
  return array(std::move(a));
}

Value Value::block(std::shared_ptr<BlockData> b) {
  Value v;
  v.blk_ = new RefData<BlockData>;
  v.blk_->ptr = std::move(b);
  v.type_ = Type::Block;
  return v;
}

Value Value::object(std::shared_ptr<ObjectData> o) {
  Value v;
  v.obj_ = new RefData<ObjectData>;
  v.obj_->ptr = std::move(o);
  v.type_ = Type::Object;
  return v;
}

int64_t Value::double_to_int(double d) {
  if (!std::isfinite(d)) return 0;
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

bool Value::identical(const Value& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Nil:
      return true;
    case Type::Logical:
      return b_ == o.b_;
    case Type::Number:
      return is_int_ == o.is_int_ && width_ == o.width_ && dec_ == o.dec_ &&
             (is_int_ ? i_ == o.i_ : d_ == o.d_);
    case Type::String:
      return memo_ == o.memo_ && str_->text == o.str_->text;
    case Type::Date:
      return date_ == o.date_;
    case Type::Array:
      return arr_->ptr == o.arr_->ptr;
    case Type::Block:
      return blk_->ptr == o.blk_->ptr;
    case Type::Object:
      return obj_->ptr == o.obj_->ptr;
  }
  return false;
}

char Value::valtype() const {
  switch (type_) {
    case Type::Nil:
      return 'U';
    case Type::Logical:
      return 'L';
    case Type::Number:
      return 'N';
    case Type::String:
      return memo_ ? 'M' : 'C';
    case Type::Date:
      return 'D';
    case Type::Array:
      return 'A';
    case Type::Block:
      return 'B';
    case Type::Object:
      return 'O';
  }
  return 'U';
}


void Args::assign(size_t i, Value v) {
  if (i >= n_) return;
  if (refs_ && refs_[i]) *refs_[i] = v;
  v_[i] = std::move(v);
}

ArrayTracker::ArrayTracker() : older_(newest_tracker) {
  if (older_) older_->newer_ = this;
  newest_tracker = this;
}

ArrayTracker::~ArrayTracker() {
  if (newer_) newer_->older_ = older_;
  if (older_) older_->newer_ = newer_;
  if (newest_tracker == this) newest_tracker = older_;
  ArrayTracker* heir = newest_tracker;
  for (const auto& w : all_) {
    auto a = w.lock();
    if (!a) continue;
    if (heir) {
      heir->keep(std::move(a));
    } else {
      a->tracked = false;  // a tracker made later learns of it again
    }
  }
}

void ArrayTracker::track(const std::shared_ptr<ArrayData>& a) {
  if (!a || a->tracked || !newest_tracker) return;
  a->tracked = true;
  newest_tracker->keep(a);
}

void ArrayTracker::keep(std::shared_ptr<ArrayData> a) {
  if (all_.size() >= compact_at_) {
    std::erase_if(all_, [](const std::weak_ptr<ArrayData>& w) { return w.expired(); });
    compact_at_ = std::max<size_t>(1024, all_.size() * 2);
  }
  all_.push_back(std::move(a));
}

// Trial deletion: an array whose owners are all elements of tracked arrays
// is reachable only through arrays; if no array that has an outside owner
// reaches it, it is garbage, and emptying it breaks the cycle. Arrays another
// tracker knows count as outside owners, so a collection is always safe.
size_t ArrayTracker::collect() {
  std::vector<std::shared_ptr<ArrayData>> live;
  live.reserve(all_.size());
  for (const auto& w : all_) {
    if (auto a = w.lock()) live.push_back(std::move(a));
  }
  all_.clear();
  std::unordered_map<const ArrayData*, long> inner;
  inner.reserve(live.size());
  for (const auto& a : live) inner.emplace(a.get(), 0);
  for (const auto& a : live) {
    for (const Value& v : a->items) {
      if (v.is_array()) {
        auto it = inner.find(v.as_array().get());
        if (it != inner.end()) ++it->second;
      }
    }
  }
  std::unordered_map<const ArrayData*, bool> reached;
  std::vector<const ArrayData*> work;
  for (const auto& a : live) {
    // One owner is `live` itself; values hold the array through its holder.
    long owners = a.use_count() - 1;
    if (a->holder) owners += static_cast<long>(a->holder->refs) - 1;
    if (owners > inner[a.get()]) work.push_back(a.get());
  }
  while (!work.empty()) {
    const ArrayData* a = work.back();
    work.pop_back();
    if (reached[a]) continue;
    reached[a] = true;
    for (const Value& v : a->items) {
      if (v.is_array() && inner.count(v.as_array().get()) && !reached[v.as_array().get()]) {
        work.push_back(v.as_array().get());
      }
    }
  }
  size_t freed = 0;
  std::vector<Value> garbage;
  for (const auto& a : live) {
    if (reached[a.get()]) {
      all_.push_back(a);
    } else {
      for (Value& v : a->items) garbage.push_back(std::move(v));
      a->items.clear();
      ++freed;
    }
  }
  garbage.clear();
  live.clear();
  return freed;
}

}  // namespace kvel::eval
