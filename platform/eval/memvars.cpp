/*
 * Keeps the language's memory variables. Each name is interned once, in upper case, as a `Symbol`,
 * and its `visible` stack holds the slots declared under it: publics at the bottom, privates
 * pushed on top, so the back is the one in scope. Each slot is owned by the list of the frame that
 * declared it or by `publics_`, and is deleted when released, when its frame closes, or at
 * destruction. `sync` is called after every change to a symbol's stack. Frame 0 exists from
 * construction and is never closed.
 */
#include "platform/eval/memvars.h"

#include "platform/eval/registry.h"

#include <algorithm>

namespace kvel::eval {

// Frame 0 lets `frames_[frame_]` hold privates declared before any `open_frame`.
Memvars::Memvars() { frames_.emplace_back(); }

Memvars::~Memvars() {
  for (auto& f : frames_) {
    for (auto& [s, slot] : f) delete slot;
  }
  for (auto& [s, slot] : publics_) delete slot;
}

// Names differing only in case share one symbol. Symbols are never removed and are held by
// `unique_ptr`, so the returned pointer stays valid for the object's life.
Symbol* Memvars::intern(std::string_view name) {
  std::string key = upper_name(name);
  auto it = symbols_.find(key);
  if (it != symbols_.end()) return it->second.get();
  auto sym = std::make_unique<Symbol>();
  sym->name = key;
  Symbol* p = sym.get();
  symbols_.emplace(std::move(key), std::move(sym));
  return p;
}

bool Memvars::is_public(std::string_view name) {
  Symbol* s = intern(name);
  // False for a public hidden by a private of the same name, since only the innermost slot is
  // checked.
  return !s->visible.empty() && s->visible.back()->is_public;
}

// Returns an existing public untouched; otherwise creates one holding .F..
Value& Memvars::declare_public(std::string_view name) {
  Symbol* s = intern(name);
  for (MemvarSlot* slot : s->visible) {
    if (slot->is_public) return slot->value;
  }
  return declare_public(name, Value::logical(false));
}

Value& Memvars::declare_public(std::string_view name, Value init) {
  Symbol* s = intern(name);
  for (MemvarSlot* slot : s->visible) {
    if (slot->is_public) {
      slot->value = std::move(init);
      return slot->value;
    }
  }
  auto* slot = new MemvarSlot{std::move(init), true, 0};
  // A public sits below every private of the same name: privates hide it.
  s->visible.insert(s->visible.begin(), slot);
  sync(s);
  publics_.emplace_back(s, slot);
  return slot->value;
}

// Declaring again in the same frame overwrites the slot. In a newer frame a new slot hides the old
// one until that frame closes.
Value& Memvars::declare_private(std::string_view name, Value init) {
  Symbol* s = intern(name);
  if (!s->visible.empty()) {
    MemvarSlot* top = s->visible.back();
    if (!top->is_public && top->frame == frame_) {
      top->value = std::move(init);
      return top->value;
    }
  }
  auto* slot = new MemvarSlot{std::move(init), false, frame_};
  s->visible.push_back(slot);
  sync(s);
  frames_[frame_].emplace_back(s, slot);
  return slot->value;
}

Value Memvars::get(std::string_view name) {
  Value* v = find(name);
  return v ? *v : Value();
}

Value& Memvars::assign(std::string_view name, Value v) {
  return assign(intern(name), std::move(v));
}

// Pre: the caller has already removed the slot from its owner list, since the slot is deleted
// here.
void Memvars::drop(Symbol* s, MemvarSlot* slot) {
  auto it = std::find(s->visible.begin(), s->visible.end(), slot);
  if (it != s->visible.end()) s->visible.erase(it);
  sync(s);
  delete slot;
}

// Removes only the innermost slot, so an older private or the public of the same name becomes
// visible again. A name with no slot is left as it is.
void Memvars::release(std::string_view name) {
  Symbol* s = intern(name);
  if (s->visible.empty()) return;
  MemvarSlot* slot = s->visible.back();
  auto& owner = slot->is_public ? publics_ : frames_[slot->frame];
  owner.erase(
      std::remove_if(owner.begin(), owner.end(), [&](const auto& e) { return e.second == slot; }),
      owner.end());
  drop(s, slot);
}

void Memvars::release_all_except(const std::vector<std::string>& keep) {
  std::vector<Symbol*> kept;
  for (const auto& k : keep) kept.push_back(intern(k));
  auto keep_it = [&](Symbol* s) { return std::find(kept.begin(), kept.end(), s) != kept.end(); };
  auto sweep = [&](std::vector<std::pair<Symbol*, MemvarSlot*>>& list) {
    std::vector<std::pair<Symbol*, MemvarSlot*>> rest;
    for (auto& e : list) {
      if (keep_it(e.first)) {
        rest.push_back(e);
      } else {
        drop(e.first, e.second);
      }
    }
    list.swap(rest);
  };
  sweep(publics_);
  for (auto& f : frames_) sweep(f);
}

size_t Memvars::open_frame() {
  frames_.emplace_back();
  frame_ = frames_.size() - 1;
  return frame_;
}

// Closes the given frame and every newer one, dropping each frame's slots in reverse order of
// declaration. With 4 frames, `close_frame(2)` drops frames 3 and 2 and leaves `frame_` at 1;
// frame 0 always stays.
void Memvars::close_frame(size_t frame) {
  while (frames_.size() > frame && frames_.size() > 1) {
    auto& f = frames_.back();
    for (auto it = f.rbegin(); it != f.rend(); ++it) drop(it->first, it->second);
    frames_.pop_back();
  }
  frame_ = frames_.size() - 1;
}

// Only names with at least one slot in scope, in sorted order.
std::vector<std::string> Memvars::names() const {
  std::vector<std::string> out;
  for (const auto& [k, s] : symbols_) {
    if (!s->visible.empty()) out.push_back(k);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kvel::eval
