// The tree guard's model: pushing and popping open elements with the links
// every rule reads, and the list of active formatting elements with the
// adoption agency's effect on both.
#include "vyr_html/tree_guard_model.hpp"

#include <algorithm>

namespace vyr_html::detail::guard {

void Guard::push(std::uint32_t id, bool dropped, bool foreign, bool html_encoding) {
  const Entry* parent = stack_.empty() ? nullptr : &stack_.back();
  if (dropped) {
    // Invisible to the parser: every rule sees through it to its parent.
    Entry e = parent ? *parent : Entry{};
    e.id = id;
    e.dropped = true;
    e.tombstone = false;
    positions(id).push_back(static_cast<std::int32_t>(stack_.size()));
    stack_.push_back(e);
    return;
  }
  Entry e;
  e.id = id;
  if (parent) {
    e.scope = parent->scope;
    e.p_scope = parent->p_scope;
    e.li_target = parent->li_target;
    e.dd_target = parent->dd_target;
    e.li_scope = parent->li_scope;
    e.special = parent->special;
    e.table_scope = parent->table_scope;
    e.table_ctx = parent->table_ctx;
    e.section_ctx = parent->section_ctx;
    e.foreign_root = parent->foreign_root;
  }
  auto self = static_cast<std::int32_t>(stack_.size());
  {
    if (foreign) {
      e.foreign = true;
      bool root = !(parent && parent->foreign && !parent->integration);
      if (root) e.foreign_root = self;
      // A foreign element takes its parent's namespace; svg and math start
      // their own only from HTML.
      e.math = root ? id == GUMBO_TAG_MATH : parent->math;
      bool point = e.math ? (id == GUMBO_TAG_MI || id == GUMBO_TAG_MO || id == GUMBO_TAG_MN || id == GUMBO_TAG_MS ||
                             id == GUMBO_TAG_MTEXT || (id == GUMBO_TAG_ANNOTATION_XML && html_encoding))
                          : (id == GUMBO_TAG_FOREIGNOBJECT || id == GUMBO_TAG_DESC || id == GUMBO_TAG_TITLE);
      if (point) {
        e.integration = true;
        e.scope = self;
        e.p_scope = -1;
        e.li_scope = -1;
      }
      // Foreign elements count as ordinary ones for the HTML rules.
    } else {
      std::uint32_t f = flags(id);
      e.foreign_root = -1;
      if (f & kScope) e.scope = self, e.p_scope = -1, e.li_scope = -1;
      if (id == GUMBO_TAG_BUTTON) e.p_scope = -1;
      if (id == GUMBO_TAG_OL || id == GUMBO_TAG_UL) e.li_scope = -1;
      if (id == GUMBO_TAG_P) e.p_scope = self;
      if (id == GUMBO_TAG_LI) e.li_scope = self;
      if (f & kSpecial) {
        e.special = self;
        bool transparent = id == GUMBO_TAG_ADDRESS || id == GUMBO_TAG_DIV || id == GUMBO_TAG_P;
        if (!transparent) e.li_target = -1, e.dd_target = -1;
      }
      if (id == GUMBO_TAG_LI) e.li_target = self;
      if (id == GUMBO_TAG_DD || id == GUMBO_TAG_DT) e.dd_target = self;
      if (f & kTableScope) e.table_scope = self;
      if (f & kTableCtx) e.table_ctx = self;
      if (f & kSectionCtx) e.section_ctx = self;
      if (id == GUMBO_TAG_TEMPLATE) e.table_ctx = e.section_ctx = -1;
    }
    ++kept_;
    if (e.foreign) ++foreign_open_;
  }
  e.select_ctx = -1;
  if (!foreign && id == GUMBO_TAG_SELECT) e.select_ctx = self;
  if (!foreign && parent && (id == GUMBO_TAG_OPTION || id == GUMBO_TAG_OPTGROUP)) e.select_ctx = parent->select_ctx;
  positions(id).push_back(self);
  stack_.push_back(e);
  if (!foreign && has(id, kMarker)) afe_.push_back(Formatting{kMarkerId, 0, 0});
}

void Guard::pop_one() {
  Entry e = stack_.back();
  stack_.pop_back();
  if (!e.tombstone) positions_[e.id].pop_back();
  if (!e.dropped) {
    --kept_;
    if (e.foreign) --foreign_open_;
    if (!e.foreign && has(e.id, kMarker)) afe_clear_to_marker();
  }
}

void Guard::pop_to(std::size_t k) {
  while (stack_.size() > k) pop_one();
  while (!stack_.empty() && stack_.back().tombstone) pop_one();
}

void Guard::afe_clear_to_marker() {
  while (!afe_.empty()) {
    bool marker = afe_.back().id == kMarkerId;
    afe_.pop_back();
    if (marker) break;
  }
}

std::int32_t Guard::last_formatting(std::uint32_t id) const {
  for (std::size_t i = afe_.size(); i-- > 0;) {
    if (afe_[i].id == kMarkerId) return -1;
    if (afe_[i].id == id) return static_cast<std::int32_t>(i);
  }
  return -1;
}

Guard::FormattingPlan Guard::plan_formatting_end(std::uint32_t id) const {
  FormattingPlan p{stack_.size()};
  p.afe_index = last_formatting(id);
  if (p.afe_index < 0) return p;  // not listed: handled as any other end tag by the caller
  if (id >= positions_.size() || positions_[id].empty()) return p;  // listed but no longer open: only unlisted
  std::int32_t j = positions_[id].back();
  const Entry& top = stack_.back();
  if (stack_[static_cast<std::size_t>(j)].dropped) {
    p.afe_index = -1;
    return p;
  }
  if (top.scope > j) {  // open but out of scope: the parser leaves it alone
    p.afe_index = -1;
    return p;
  }
  if (top.special < j)
    p.k = static_cast<std::size_t>(j);
  else
    p.tomb = j;  // a special element above: the element moves, the depth stays
  return p;
}

void Guard::apply(const FormattingPlan& p, std::uint32_t id) {
  if (p.tomb >= 0) {
    stack_[static_cast<std::size_t>(p.tomb)].tombstone = true;
    positions_[id].pop_back();
  }
  if (p.afe_index >= 0) afe_.erase(afe_.begin() + p.afe_index);
  pop_to(p.k);
}

}  // namespace vyr_html::detail::guard
